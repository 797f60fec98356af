/*
 * busy_ marks that some thread holds the turn. A caller that finds it clear sets it, and it stays
 * set when the turn is handed over, so a woken caller goes straight to its work. Each Waiter lives
 * on its caller's stack, and the running thread may use it only until wake returns.
 */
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

void TakeTurns::Waiter::wait()
{
    std::unique_lock lock(mutex);
    // The predicate covers a wake that came before the wait, and spurious wake-ups.
    woken_up.wait(lock, [this] { return woken; });
}

void TakeTurns::Waiter::wake(bool turn)
{
    // Notified under the lock: the waiter cannot return, and its variables cannot go, before
    // this is done with them.
    std::lock_guard lock(mutex);
    woken = true;
    your_turn = turn;
    woken_up.notify_one();
}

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
        me.wait();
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
                // Cleared under the same lock as the empty check; otherwise a caller could queue
                // up in between and sleep with nobody left to run its work.
                busy_ = false;
                return;
            }
            next = queue_.front();
            queue_.pop_front();
            // With run_for_others at 8, eight queued pieces run here and the ninth waiter is woken
            // to run its own and carry on.
            hand_over = others >= run_for_others_;
        }
        if (!hand_over)
            run_quietly(*next->work);
        next->wake(hand_over);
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
