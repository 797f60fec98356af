#include "base/thread_waits.hpp"

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace {

// Times the calling thread gave up its core of its own accord; -1 when not counted here.
long voluntary_waits()
{
#if defined(__linux__)
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0)
        return usage.ru_nvcsw;
#endif
    return -1;
}

} // namespace

WaitMeter::WaitMeter()
    : start_(std::chrono::steady_clock::now())
    , waits_at_start_(voluntary_waits())
{
}

WaitReading WaitMeter::read() const
{
    WaitReading reading;
    reading.elapsed_us = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - start_)
                                               .count());
    reading.waited = waits_at_start_ < 0 || voluntary_waits() > waits_at_start_;
    return reading;
}
