#pragma once

#include <chrono>

// Times a piece of work on the calling thread and tells whether the thread waited in it (for
// the disk, say) rather than merely lost its core to other threads: on a busy machine a
// preempted write takes as long as one that waited for the device, but only the second is
// the disk's doing.
class WaitMeter
{
public:
    WaitMeter();

    // Microseconds since construction when the thread waited meanwhile, else 0. Where the
    // system does not count a thread's waits, the time alone.
    long waited_us() const;

private:
    std::chrono::steady_clock::time_point start_;
    long waits_at_start_;
};
