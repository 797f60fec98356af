#pragma once

// What the fake trade desks of both platforms share (fake_mt4.cpp, fake_mt5.cpp).

#include <vector>

#include "fake_terminal.hpp"

namespace fake_platform {

inline bool done(int code) { return code == 0 || (code >= 10008 && code <= 10010); }

// Market and pending orders as MetaTrader 4 lists them, positions as MetaTrader 5 does.
inline std::vector<FakeOrder*> listed_orders()
{
    std::vector<FakeOrder*> out;
    for (auto& o : fake_terminal().orders)
        if (!o.hidden && !o.in_flight)
            out.push_back(&o);
    return out;
}

inline void remove(unsigned long ticket)
{
    auto& orders = fake_terminal().orders;
    for (auto it = orders.begin(); it != orders.end(); ++it)
        if (it->ticket == ticket) {
            orders.erase(it);
            return;
        }
}

} // namespace fake_platform
