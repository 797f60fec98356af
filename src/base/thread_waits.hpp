#pragma once

#include <chrono>

// What a WaitMeter saw: how long the work took, and whether its thread waited in it.
struct WaitReading
{
    long elapsed_us = 0;
    bool waited = false;

    // The time when the thread waited meanwhile, else 0: only then was it the system's doing.
    long waited_us() const { return waited ? elapsed_us : 0; }
};

// Times a piece of work on the calling thread and tells whether the thread waited in it (for
// the disk, say) rather than merely lost its core to other threads: on a busy machine a
// preempted write takes as long as one that waited for the device, but only the second is
// the disk's doing. It tells them apart by the thread's voluntary context switches (Linux's
// getrusage(RUSAGE_THREAD) ru_nvcsw): blocking in the kernel adds one, preemption only adds
// involuntary ones.
class WaitMeter
{
public:
    WaitMeter();

    // Where the system does not count a thread's waits, every reading says it waited.
    WaitReading read() const;
    // Microseconds since construction when the thread waited meanwhile, else 0.
    long waited_us() const { return read().waited_us(); }

private:
    std::chrono::steady_clock::time_point start_;
    long waits_at_start_;
};
