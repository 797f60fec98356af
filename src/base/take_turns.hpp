#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

// Flat combining (Hendler, Incze, Shavit and Tarjan, 2010): runs work from many threads one
// piece at a time, in the order it arrives, without handing a lock from thread to thread for
// each piece. The thread that finds nobody at work becomes the combiner: it runs its own
// piece and then the pieces that queued up behind it, while their callers sleep until theirs
// is done. On a busy machine a lock handed on wakes the next thread and sits idle until it
// runs; here the work goes on back to back. After `run_for_others` pieces of others the
// combiner hands the turn to the oldest waiting caller (bounded combining), so nobody's own
// call is held up for long. The signal writer uses it; docs/ARCHITECTURE.md says why and
// which benchmark to rerun before changing it.
class TakeTurns
{
public:
    explicit TakeTurns(std::size_t run_for_others = 8);
    TakeTurns(const TakeTurns&) = delete;
    TakeTurns& operator=(const TakeTurns&) = delete;

    // Returns once `work` has run, on this thread or another. `work` must not throw (what it
    // throws is dropped).
    void run(const std::function<void()>& work);

    // Callers whose work waits its turn.
    std::size_t waiting() const;

private:
    // A caller whose work waits its turn: a publication record of flat combining. Parked on a
    // mutex and a condition variable of its own: std::binary_semaphore in GCC 12's library
    // can miss a wake-up (GCC bug 104928).
    struct Waiter
    {
        void wait();
        void wake(bool your_turn); // the waiter may be gone once this returns

        const std::function<void()>* work = nullptr;
        std::mutex mutex; // guards woken and your_turn
        std::condition_variable woken_up;
        bool woken = false;
        bool your_turn = false; // woken to run its own work and the queue's
    };

    const std::size_t run_for_others_;

    // guards queue_ and busy_
    mutable std::mutex queue_mutex_;
    std::deque<Waiter*> queue_;
    bool busy_ = false; // a thread is running work
};
