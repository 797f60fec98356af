/*
 * Turns clock readings into local-time text and epoch counts. Both text functions go through
 * local_tm; the microsecond form adds its own fraction because strftime knows only whole seconds.
 */
#include "base/local_time.hpp"

#include <cstdio>
#include <ctime>

namespace {

std::tm local_tm(std::time_t t)
{
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

} // namespace

std::string format_local(std::chrono::system_clock::time_point t, const char* format)
{
    const auto tm = local_tm(std::chrono::system_clock::to_time_t(t));
    char buf[128];
    // strftime returns 0 when the text does not fit in buf, so an oversized result comes back
    // empty.
    const auto n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string iso_local_microseconds(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    // floor keeps the remainder in 0..999999 before 1970 too: -0.25 s becomes second -1 and 750000
    // micros.
    const auto seconds = floor<std::chrono::seconds>(t);
    const auto micros = duration_cast<microseconds>(t - seconds).count();
    auto out = format_local(seconds, "%Y-%m-%dT%H:%M:%S");
    if (micros != 0) {
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        out += frac;
    }
    return out;
}

std::int64_t epoch_milliseconds(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
