// MetaTrader 5's position and order functions (mql/mql5_builtins.hpp) and the standard class
// CTrade (mql/Trade/Trade.mqh) over the fake terminal: positions apart from active orders,
// hedging or netting, and a trade desk that writes every call down and answers with the
// return codes a test chooses, leaving its result as CTrade keeps it.

#include "fake_platform.hpp"
#include "mql/Trade/Trade.mqh"

namespace {

FakeTerminal& t() { return fake_terminal(); }

std::vector<FakeOrder*> positions()
{
    std::vector<FakeOrder*> out;
    for (auto* o : fake_platform::listed_orders())
        if (!o->pending)
            out.push_back(o);
    return out;
}

std::vector<FakeOrder*> active_orders()
{
    std::vector<FakeOrder*> out;
    for (auto& o : t().orders)
        if (!o.hidden && (o.pending || o.in_flight))
            out.push_back(&o);
    return out;
}

FakeOrder* listed(const std::vector<FakeOrder*>& list, unsigned long ticket)
{
    for (auto* o : list)
        if (o->ticket == ticket)
            return o;
    return nullptr;
}

FakeOrder* position() { return listed(positions(), t().selected_ticket); }
FakeOrder* active_order() { return listed(active_orders(), t().selected_order_ticket); }

// The next answer of the desk, kept as CTrade's result; true when done.
bool answer(unsigned long order, double price, double volume)
{
    const int code = t().take_code();
    t().result_retcode = static_cast<unsigned>(code);
    t().result_order = order;
    t().result_price = price;
    t().result_volume = volume;
    return fake_platform::done(code);
}

std::string common(double volume, const string& symbol, double price, double sl, double tp)
{
    return " " + mql_to_latin1(symbol) + " " + num(volume) + " price=" + num(price) +
           " sl=" + num(sl) + " tp=" + num(tp);
}

std::string desk_settings()
{
    return " magic=" + std::to_string(t().trade_magic) +
           " deviation=" + std::to_string(t().trade_deviation);
}

bool market(bool buy, double volume, const string& symbol, double sl, double tp,
            const string& comment)
{
    t().requests.push_back(std::string(buy ? "Buy" : "Sell") + common(volume, symbol, 0.0, sl, tp) +
                           " comment=" + mql_to_latin1(comment) + desk_settings());
    const auto name = mql_to_latin1(symbol);
    const auto* s = t().symbol(name);
    const double fill = !s ? 0.0 : buy ? s->ask + t().fill_shift : s->bid - t().fill_shift;
    const unsigned long ticket = t().next_ticket++;
    if (!answer(ticket, fill, volume))
        return false;
    if (!t().hedging)
        for (auto& o : t().orders)
            if (!o.pending && o.symbol == name && o.buy == buy) {
                o.price = (o.price * o.lots + fill * volume) / (o.lots + volume);
                o.lots += volume;
                return true;
            }
    FakeOrder o{ticket,
                name,
                mql_to_latin1(comment),
                static_cast<long>(t().trade_magic),
                false,
                buy,
                volume,
                fill,
                sl,
                tp};
    o.hidden = t().hide_new_positions;
    t().orders.push_back(o);
    return true;
}

bool pending(const char* what, bool buy, double volume, double price, const string& symbol,
             double sl, double tp, const string& comment)
{
    t().requests.push_back(what + common(volume, symbol, price, sl, tp) +
                           " comment=" + mql_to_latin1(comment) + desk_settings());
    const unsigned long ticket = t().next_ticket++;
    if (!answer(ticket, 0.0, volume))
        return false;
    t().orders.push_back(FakeOrder{ticket, mql_to_latin1(symbol), mql_to_latin1(comment),
                                   static_cast<long>(t().trade_magic), true, buy, volume, price, sl,
                                   tp});
    return true;
}

} // namespace

int PositionsTotal() { return static_cast<int>(positions().size()); }

ulong PositionGetTicket(int index)
{
    const auto list = positions();
    if (index < 0 || index >= static_cast<int>(list.size()))
        return 0;
    t().selected_ticket = list[static_cast<std::size_t>(index)]->ticket;
    return t().selected_ticket;
}

bool PositionSelect(const string& symbol)
{
    for (auto* o : positions())
        if (o->symbol == mql_to_latin1(symbol)) {
            t().selected_ticket = o->ticket;
            return true;
        }
    return false;
}

bool PositionSelectByTicket(ulong ticket)
{
    if (!listed(positions(), ticket))
        return false;
    t().selected_ticket = ticket;
    return true;
}

long PositionGetInteger(ENUM_POSITION_PROPERTY_INTEGER property_id)
{
    const auto* o = position();
    if (!o)
        return 0;
    switch (property_id) {
    case POSITION_TICKET:
        return static_cast<long>(o->ticket);
    case POSITION_TYPE:
        return o->buy ? 0 : 1;
    case POSITION_MAGIC:
        return o->magic;
    }
    return 0;
}

double PositionGetDouble(ENUM_POSITION_PROPERTY_DOUBLE property_id)
{
    const auto* o = position();
    if (!o)
        return 0.0;
    return property_id == POSITION_VOLUME ? o->lots : o->price;
}

string PositionGetString(ENUM_POSITION_PROPERTY_STRING property_id)
{
    const auto* o = position();
    if (!o)
        return string();
    return mql_from_latin1(property_id == POSITION_SYMBOL ? o->symbol : o->comment);
}

int OrdersTotal() { return static_cast<int>(active_orders().size()); }

ulong OrderGetTicket(int index)
{
    const auto list = active_orders();
    if (index < 0 || index >= static_cast<int>(list.size()))
        return 0;
    t().selected_order_ticket = list[static_cast<std::size_t>(index)]->ticket;
    return t().selected_order_ticket;
}

long OrderGetInteger(ENUM_ORDER_PROPERTY_INTEGER property_id)
{
    const auto* o = active_order();
    if (!o)
        return 0;
    if (property_id == ORDER_MAGIC)
        return o->magic;
    if (o->in_flight)
        return o->buy ? ORDER_TYPE_BUY : ORDER_TYPE_SELL;
    return o->buy ? ORDER_TYPE_BUY_LIMIT : ORDER_TYPE_SELL_LIMIT;
}

double OrderGetDouble(ENUM_ORDER_PROPERTY_DOUBLE)
{
    const auto* o = active_order();
    return o ? o->lots : 0.0;
}

string OrderGetString(ENUM_ORDER_PROPERTY_STRING property_id)
{
    const auto* o = active_order();
    if (!o)
        return string();
    return mql_from_latin1(property_id == ORDER_SYMBOL ? o->symbol : o->comment);
}

// ---- CTrade ----

void CTrade::SetExpertMagicNumber(const ulong magic) { t().trade_magic = magic; }
void CTrade::SetDeviationInPoints(const ulong deviation) { t().trade_deviation = deviation; }
bool CTrade::SetTypeFillingBySymbol(const string&) { return true; }

bool CTrade::Buy(const double volume, const string& symbol, double, const double sl,
                 const double tp, const string& comment)
{
    return market(true, volume, symbol, sl, tp, comment);
}

bool CTrade::Sell(const double volume, const string& symbol, double, const double sl,
                  const double tp, const string& comment)
{
    return market(false, volume, symbol, sl, tp, comment);
}

bool CTrade::BuyLimit(const double volume, const double price, const string& symbol,
                      const double sl, const double tp, const ENUM_ORDER_TYPE_TIME, const datetime,
                      const string& comment)
{
    return pending("BuyLimit", true, volume, price, symbol, sl, tp, comment);
}

bool CTrade::BuyStop(const double volume, const double price, const string& symbol, const double sl,
                     const double tp, const ENUM_ORDER_TYPE_TIME, const datetime,
                     const string& comment)
{
    return pending("BuyStop", true, volume, price, symbol, sl, tp, comment);
}

bool CTrade::SellLimit(const double volume, const double price, const string& symbol,
                       const double sl, const double tp, const ENUM_ORDER_TYPE_TIME, const datetime,
                       const string& comment)
{
    return pending("SellLimit", false, volume, price, symbol, sl, tp, comment);
}

bool CTrade::SellStop(const double volume, const double price, const string& symbol,
                      const double sl, const double tp, const ENUM_ORDER_TYPE_TIME, const datetime,
                      const string& comment)
{
    return pending("SellStop", false, volume, price, symbol, sl, tp, comment);
}

// As the standard class: false, and the last result left as it was, when the position is
// not listed.
bool CTrade::PositionClose(const ulong ticket, const ulong deviation)
{
    auto* o = listed(positions(), ticket);
    if (!o)
        return false;
    t().requests.push_back("PositionClose " + std::to_string(ticket) +
                           " deviation=" + std::to_string(deviation));
    if (!answer(t().next_ticket++, o->price, o->lots))
        return false;
    fake_platform::remove(ticket);
    return true;
}

bool CTrade::PositionModify(const ulong ticket, const double sl, const double tp)
{
    auto* o = listed(positions(), ticket);
    if (!o)
        return false;
    t().requests.push_back("PositionModify " + std::to_string(ticket) + " sl=" + num(sl) +
                           " tp=" + num(tp));
    if (!answer(0, 0.0, 0.0))
        return false;
    o->sl = sl;
    o->tp = tp;
    return true;
}

bool CTrade::OrderDelete(const ulong ticket)
{
    t().requests.push_back("OrderDelete " + std::to_string(ticket));
    if (!answer(ticket, 0.0, 0.0))
        return false;
    fake_platform::remove(ticket);
    return true;
}

uint CTrade::ResultRetcode() const { return fake_terminal().result_retcode; }
string CTrade::ResultRetcodeDescription() const { return string(); }
ulong CTrade::ResultOrder() const { return fake_terminal().result_order; }
double CTrade::ResultVolume() const { return fake_terminal().result_volume; }
double CTrade::ResultPrice() const { return fake_terminal().result_price; }
