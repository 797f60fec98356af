#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

// Lets a number of threads go at once, as std::latch does. GCC 12's std::latch waits through
// std::atomic wait, whose fallback where there is no futex (MinGW's, under Wine) can sleep
// through the last arrival (GCC bug 104928); a mutex and a condition variable cannot.
class StartGate
{
public:
    explicit StartGate(std::size_t count)
        : waiting_(count)
    {
    }

    void arrive_and_wait()
    {
        std::unique_lock lock(count_mutex_);
        if (--waiting_ == 0) {
            all_arrived_.notify_all();
            return;
        }
        all_arrived_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex count_mutex_; // guards waiting_
    std::condition_variable all_arrived_;
    std::size_t waiting_;
};
