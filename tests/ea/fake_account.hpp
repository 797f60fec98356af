#pragma once

// The platform trade functions of Types.mqh over the fake terminal, as the two programs
// define them over MetaTrader: a test includes this after Types.mqh and before
// Engine.mqh. Every call is written down in fake_terminal().requests and answered with the
// next chosen return code.

#include <string>

#include "fake_terminal.hpp"

namespace fake_account {

inline bool done(int code) { return code == 10008 || code == 10009 || code == 10010; }

inline std::string kind_name(int kind) { return mql_to_latin1(VqKindName(kind)); }

} // namespace fake_account

inline int VqOrdersTotal() { return static_cast<int>(fake_terminal().orders.size()); }

inline bool VqSelectOrder(const int index, VqOrder& order)
{
    auto& orders = fake_terminal().orders;
    if (index < 0 || index >= static_cast<int>(orders.size()))
        return false;
    const auto& o = orders[static_cast<std::size_t>(index)];
    order.ticket = o.ticket;
    order.symbol = mql_from_latin1(o.symbol);
    order.comment = mql_from_latin1(o.comment);
    order.magic = o.magic;
    order.pending = o.pending;
    order.lots = o.lots;
    order.type = o.buy ? 0 : 1;
    return true;
}

inline bool VqCloseOrder(VqOrder& order, const int slippage, VqTradeReply& reply)
{
    auto& t = fake_terminal();
    t.requests.push_back(std::string(order.pending ? "delete " : "close ") +
                         std::to_string(order.ticket) + " slippage=" + std::to_string(slippage));
    reply.code = t.take_code();
    reply.ok = fake_account::done(reply.code);
    reply.ticket = order.ticket;
    if (reply.ok)
        for (auto it = t.orders.begin(); it != t.orders.end(); ++it)
            if (it->ticket == order.ticket) {
                t.orders.erase(it);
                break;
            }
    return reply.ok;
}

inline bool VqSendOrder(VqOpenRequest& request, VqTradeReply& reply)
{
    auto& t = fake_terminal();
    const auto symbol = mql_to_latin1(request.symbol);
    t.requests.push_back("open " + fake_account::kind_name(request.kind) + " " + symbol + " " +
                         num(request.volume) + " price=" + num(request.price) +
                         " sl=" + num(request.sl) + " tp=" + num(request.tp) +
                         " magic=" + std::to_string(request.magic) +
                         " slippage=" + std::to_string(request.slippage) +
                         " comment=" + mql_to_latin1(request.comment));
    reply.code = t.take_code();
    reply.ok = fake_account::done(reply.code);
    if (!reply.ok)
        return false;
    const auto* s = t.symbol(symbol);
    const bool buy = VqIsBuyKind(request.kind);
    const bool pending = VqIsPendingKind(request.kind);
    double price = request.price;
    if (!pending && s)
        price = (buy ? s->ask : s->bid) + (buy ? t.fill_shift : -t.fill_shift);
    // 10010: the server filled half.
    const double volume = reply.code == 10010 ? request.volume / 2 : request.volume;
    FakeOrder order{t.next_ticket++, symbol,  mql_to_latin1(request.comment),
                    request.magic,   pending, buy,
                    volume,          price,   request.sl,
                    request.tp};
    t.orders.push_back(order);
    reply.ticket = order.ticket;
    reply.price = price;
    reply.volume = volume;
    return true;
}

inline bool VqSetStops(const ulong ticket, const string symbol, const double sl, const double tp,
                       VqTradeReply& reply)
{
    auto& t = fake_terminal();
    t.requests.push_back("stops " + std::to_string(ticket) + " " + mql_to_latin1(symbol) +
                         " sl=" + num(sl) + " tp=" + num(tp));
    reply.code = t.take_code();
    reply.ok = fake_account::done(reply.code);
    if (reply.ok)
        for (auto& o : t.orders)
            if (o.ticket == ticket) {
                o.sl = sl;
                o.tp = tp;
            }
    return reply.ok;
}
