#pragma once

#include <condition_variable>
#include <mutex>

// Counts the calls made outside a lock into something that a teardown is about to drop,
// so the teardown can wait for them to end. The owner's mutex guards the count.
class CallsInFlight
{
public:
    explicit CallsInFlight(std::mutex& guard)
        : guard_(guard)
    {
    }
    CallsInFlight(const CallsInFlight&) = delete;
    CallsInFlight& operator=(const CallsInFlight&) = delete;

    // One counted call; it ends when the ticket goes, which takes the guard itself.
    class Ticket
    {
    public:
        Ticket(Ticket&& other) noexcept
            : calls_(other.calls_)
        {
            other.calls_ = nullptr;
        }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket()
        {
            if (calls_)
                calls_->leave();
        }

    private:
        friend class CallsInFlight;
        explicit Ticket(CallsInFlight* calls)
            : calls_(calls)
        {
        }
        CallsInFlight* calls_;
    };

    // Call with the guard held.
    [[nodiscard]] Ticket enter_locked()
    {
        ++count_;
        return Ticket(this);
    }

    // Call with the guard held through `lock`; returns once no counted call is running.
    void wait_until_idle(std::unique_lock<std::mutex>& lock)
    {
        idle_.wait(lock, [this] { return count_ == 0; });
    }

private:
    void leave()
    {
        {
            std::lock_guard lock(guard_);
            --count_;
        }
        idle_.notify_all();
    }

    std::mutex& guard_;
    std::condition_variable idle_;
    int count_ = 0; // guarded by guard_
};
