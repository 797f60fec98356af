#include "base/take_turns.hpp"

TakeTurns::TakeTurns(std::size_t run_for_others)
    : run_for_others_(run_for_others)
{
}

namespace {

void run_quietly(const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
    }
}

} // namespace

void TakeTurns::run(const std::function<void()>& work)
{
    Waiter me;
    me.work = &work;
    bool queued = false;
    {
        std::lock_guard lock(queue_mutex_);
        queued = busy_;
        if (queued)
            queue_.push_back(&me);
        else
            busy_ = true;
    }
    if (queued) {
        me.done.acquire();
        if (!me.your_turn)
            return; // another thread ran it
    }
    run_quietly(work);

    std::size_t others = 0;
    for (;;) {
        Waiter* next = nullptr;
        bool hand_over = false;
        {
            std::lock_guard lock(queue_mutex_);
            if (queue_.empty()) {
                busy_ = false;
                return;
            }
            next = queue_.front();
            queue_.pop_front();
            hand_over = others >= run_for_others_;
            next->your_turn = hand_over;
        }
        if (!hand_over)
            run_quietly(*next->work);
        // The waiter may be gone as soon as it is released.
        next->done.release();
        if (hand_over)
            return;
        ++others;
    }
}

std::size_t TakeTurns::waiting() const
{
    std::lock_guard lock(queue_mutex_);
    return queue_.size();
}
