#include "webhook/rate_limiter.hpp"

#include <chrono>
#include <cmath>

double RateLimiter::wall_clock_seconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

RateLimiter::RateLimiter(int max_requests, int window, int block_time, Clock clock)
    : max_requests_(max_requests)
    , window_(window)
    , block_time_(block_time)
    , clock_(std::move(clock))
{
}

void RateLimiter::drop_old(std::deque<double>& times, double now) const
{
    while (!times.empty() && !(now - times.front() < window_))
        times.pop_front();
}

Admission RateLimiter::is_allowed(const std::string& client)
{
    std::lock_guard guard(lock_);
    const double now = clock_();
    if (const auto block = blocked_.find(client); block != blocked_.end()) {
        if (now < block->second)
            return {false, static_cast<int>(std::trunc(block->second - now))};
        blocked_.erase(block);
    }
    auto& times = requests_[client];
    drop_old(times, now);
    if (static_cast<int>(times.size()) >= max_requests_) {
        blocked_[client] = now + block_time_;
        return {false, block_time_};
    }
    times.push_back(now);
    return {true, 0};
}

RateLimitStats RateLimiter::get_stats(const std::string& client)
{
    std::lock_guard guard(lock_);
    const double now = clock_();
    RateLimitStats stats;
    stats.max_requests = max_requests_;
    stats.window_seconds = window_;
    if (const auto it = requests_.find(client); it != requests_.end()) {
        drop_old(it->second, now);
        stats.requests_in_window = static_cast<int>(it->second.size());
    }
    if (const auto block = blocked_.find(client); block != blocked_.end()) {
        stats.is_blocked = block->second > now;
        const double remaining = std::trunc(block->second - now);
        stats.block_remaining = remaining > 0 ? static_cast<int>(remaining) : 0;
    }
    return stats;
}

RateLimiter& rate_limiter()
{
    static RateLimiter limiter;
    return limiter;
}
