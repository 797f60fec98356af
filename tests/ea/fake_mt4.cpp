// MetaTrader 4's trade functions (mql/mql4_builtins.hpp) over the fake terminal: one list of
// market and pending orders, the one selected order, and a trade desk that writes every call
// down and answers with the terminal's error numbers (0: done).

#include "fake_platform.hpp"
#include "mql/mql4_builtins.hpp"

namespace {

FakeOrder* selected() { return fake_terminal().order(fake_terminal().selected_ticket); }

int type_of(const FakeOrder& o)
{
    if (!o.pending)
        return o.buy ? OP_BUY : OP_SELL;
    return o.buy ? OP_BUYLIMIT : OP_SELLLIMIT;
}

// The next answer of the desk: true when done, else the error is the terminal's last.
bool desk_done()
{
    auto& t = fake_terminal();
    const int code = t.take_code();
    if (fake_platform::done(code))
        return true;
    t.last_error = code;
    return false;
}

} // namespace

int OrdersTotal() { return static_cast<int>(fake_platform::listed_orders().size()); }

bool OrderSelect(int index, int select, int)
{
    auto& t = fake_terminal();
    if (select == SELECT_BY_TICKET) {
        const auto* o = t.order(static_cast<unsigned long>(index));
        t.selected_ticket = o ? o->ticket : 0;
        return o != nullptr;
    }
    const auto listed = fake_platform::listed_orders();
    if (index < 0 || index >= static_cast<int>(listed.size()))
        return false;
    t.selected_ticket = listed[static_cast<std::size_t>(index)]->ticket;
    return true;
}

int OrderTicket() { return selected() ? static_cast<int>(selected()->ticket) : 0; }
string OrderSymbol() { return selected() ? mql_from_latin1(selected()->symbol) : string(); }
string OrderComment() { return selected() ? mql_from_latin1(selected()->comment) : string(); }
int OrderMagicNumber() { return selected() ? static_cast<int>(selected()->magic) : 0; }
double OrderLots() { return selected() ? selected()->lots : 0.0; }
int OrderType() { return selected() ? type_of(*selected()) : -1; }
double OrderOpenPrice() { return selected() ? selected()->price : 0.0; }

bool OrderClose(int ticket, double lots, double price, int slippage, color)
{
    auto& t = fake_terminal();
    t.requests.push_back("OrderClose " + std::to_string(ticket) + " " + num(lots) +
                         " price=" + num(price) + " slippage=" + std::to_string(slippage));
    if (!desk_done())
        return false;
    fake_platform::remove(static_cast<unsigned long>(ticket));
    return true;
}

bool OrderDelete(int ticket, color)
{
    fake_terminal().requests.push_back("OrderDelete " + std::to_string(ticket));
    if (!desk_done())
        return false;
    fake_platform::remove(static_cast<unsigned long>(ticket));
    return true;
}

int OrderSend(const string& symbol, int cmd, double volume, double price, int slippage,
              double stoploss, double takeprofit, const string& comment, int magic, datetime, color)
{
    auto& t = fake_terminal();
    t.requests.push_back("OrderSend " + mql_to_latin1(symbol) + " cmd=" + std::to_string(cmd) +
                         " " + num(volume) + " price=" + num(price) +
                         " slippage=" + std::to_string(slippage) + " sl=" + num(stoploss) +
                         " tp=" + num(takeprofit) + " comment=" + mql_to_latin1(comment) +
                         " magic=" + std::to_string(magic));
    if (!desk_done())
        return -1;
    const bool pending = cmd != OP_BUY && cmd != OP_SELL;
    const bool buy = cmd == OP_BUY || cmd == OP_BUYLIMIT || cmd == OP_BUYSTOP;
    FakeOrder o{t.next_ticket++,
                mql_to_latin1(symbol),
                mql_to_latin1(comment),
                magic,
                pending,
                buy,
                volume,
                price + (pending ? 0.0
                         : buy   ? t.fill_shift
                                 : -t.fill_shift),
                stoploss,
                takeprofit};
    t.orders.push_back(o);
    return static_cast<int>(o.ticket);
}

bool OrderModify(int ticket, double price, double stoploss, double takeprofit, datetime, color)
{
    auto& t = fake_terminal();
    t.requests.push_back("OrderModify " + std::to_string(ticket) + " price=" + num(price) +
                         " sl=" + num(stoploss) + " tp=" + num(takeprofit));
    auto* o = t.order(static_cast<unsigned long>(ticket));
    if (!o || !desk_done())
        return false;
    o->sl = stoploss;
    o->tp = takeprofit;
    return true;
}

bool RefreshRates() { return true; }
