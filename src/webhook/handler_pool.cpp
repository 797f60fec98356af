#include "webhook/handler_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

struct HandlerPool::State
{
    State(std::size_t max, std::chrono::milliseconds idle)
        : max_threads(max == 0 ? 1 : max)
        , idle_exit(idle)
    {
    }

    void work();

    const std::size_t max_threads;
    const std::chrono::milliseconds idle_exit;

    std::mutex mutex; // guards jobs, threads and idle
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0; // threads waiting for a job
};

void HandlerPool::State::work()
{
    std::unique_lock lock(mutex);
    for (;;) {
        if (jobs.empty()) {
            ++idle;
            const bool woken = wake.wait_for(lock, idle_exit, [this] { return !jobs.empty(); });
            --idle;
            if (!woken) {
                --threads;
                return;
            }
        }
        auto job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        job = nullptr; // its captures go outside the lock
        lock.lock();
    }
}

HandlerPool::HandlerPool(std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : state_(std::make_shared<State>(max_threads, idle_exit))
{
}

bool HandlerPool::post(std::function<void()> job)
{
    auto& s = *state_;
    bool wake = false;
    {
        std::lock_guard lock(s.mutex);
        s.jobs.push_back(std::move(job));
        if (s.jobs.size() > s.idle && s.threads < s.max_threads) {
            try {
                std::thread([state = state_] { state->work(); }).detach();
                ++s.threads;
            } catch (const std::system_error&) {
                // Out of threads: the job waits for a running one, if there is any.
                if (s.threads == 0) {
                    s.jobs.pop_back();
                    return false;
                }
            }
        }
        wake = s.idle > 0;
    }
    // Outside the lock, so that the woken thread does not at once wait for it.
    if (wake)
        s.wake.notify_one();
    return true;
}

std::size_t HandlerPool::threads() const
{
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}
