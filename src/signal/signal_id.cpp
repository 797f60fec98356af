/*
 * Takes the later of clock and last identifier plus one by compare-and-swap: last 1000, clock 990
 * gives 1001.
 */
#include "signal/signal_id.hpp"

#include <algorithm>

SignalIdGenerator::SignalIdGenerator(WallClock clock)
    : clock_(std::move(clock))
{
}

std::int64_t SignalIdGenerator::next_value()
{
    // The clock is read once; a lost exchange reloads last, so the retry counts on from the newer
    // identifier.
    const auto now = epoch_milliseconds(clock_());
    auto last = last_.load();
    std::int64_t id = 0;
    do
        id = std::max(now, last + 1);
    while (!last_.compare_exchange_weak(last, id));
    return id;
}
