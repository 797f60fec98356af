#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/local_time.hpp"

// Hands out signal identifiers: the current time in milliseconds since 1970, or one more
// than the last identifier handed out when the clock has not moved past it. Two signals in
// one millisecond, or a clock set back, never share an identifier. Any thread.
class SignalIdGenerator
{
public:
    explicit SignalIdGenerator(WallClock clock = system_now);

    std::int64_t next_value();
    std::string next() { return std::to_string(next_value()); }

private:
    WallClock clock_;
    std::atomic<std::int64_t> last_{0};
};
