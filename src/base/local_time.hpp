#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::system_clock::time_point system_now()
{
    return std::chrono::system_clock::now();
}

// strftime over the local time of `t`, e.g. "%H:%M:%S".
std::string format_local(std::chrono::system_clock::time_point t, const char* format);

// "2024-06-10T14:05:09.123456" in local time; the fraction is left out when it is zero.
std::string iso_local_microseconds(std::chrono::system_clock::time_point t);

std::int64_t epoch_milliseconds(std::chrono::system_clock::time_point t);
