/*
 * Admits or refuses requests by counting each client's accepted ones in a sliding window, and
 * answers a full window with a timed block. Both is_allowed and get_stats take the lock, read the
 * clock once, let sweep_if_due prune the shared map, then work on the one client's entry. The
 * sweep takes no lock itself, so its caller must hold it.
 */
#include "webhook/rate_limiter.hpp"

#include <algorithm>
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

// Relies on times being oldest first. With a window of 60, a request exactly 60 seconds old is
// dropped.
void RateLimiter::drop_old(std::vector<double>& times, double now) const
{
    const auto first_kept =
        std::find_if(times.begin(), times.end(), [&](double t) { return now - t < window_; });
    times.erase(times.begin(), first_kept);
}

void RateLimiter::sweep_if_due(double now)
{
    // A clock set back by more than a window must not postpone the sweep for as long.
    if (now < next_sweep_ && next_sweep_ - now <= window_)
        return;
    next_sweep_ = now + window_;
    for (auto it = clients_.begin(); it != clients_.end();) {
        auto& client = it->second;
        drop_old(client.times, now);
        // With the defaults, times runs empty early in a 300-second block, so testing it alone
        // would lift the block too soon.
        if (client.times.empty() && !(client.blocked && now < client.block_end))
            it = clients_.erase(it);
        else
            ++it;
    }
}

Admission RateLimiter::is_allowed(const std::string& client)
{
    std::lock_guard guard(lock_);
    const double now = clock_();
    sweep_if_due(now);
    auto it = clients_.find(client);
    if (it != clients_.end() && it->second.blocked) {
        // Returning here leaves times and block_end alone, so attempts during a block neither
        // count nor extend it.
        if (now < it->second.block_end)
            return {false, static_cast<int>(std::trunc(it->second.block_end - now))};
        it->second.blocked = false;
    }
    if (it == clients_.end())
        it = clients_.emplace(client, Client{}).first;
    auto& entry = it->second;
    drop_old(entry.times, now);
    // With the defaults, the 61st request within 60 seconds starts the block and is not recorded
    // itself.
    if (static_cast<int>(entry.times.size()) >= max_requests_) {
        entry.blocked = true;
        entry.block_end = now + block_time_;
        return {false, block_time_};
    }
    entry.times.push_back(now);
    return {true, 0};
}

RateLimitStats RateLimiter::get_stats(const std::string& client)
{
    std::lock_guard guard(lock_);
    const double now = clock_();
    sweep_if_due(now);
    RateLimitStats stats;
    stats.max_requests = max_requests_;
    stats.window_seconds = window_;
    if (const auto it = clients_.find(client); it != clients_.end()) {
        auto& entry = it->second;
        drop_old(entry.times, now);
        stats.requests_in_window = static_cast<int>(entry.times.size());
        // The flag can outlive the block, as only is_allowed clears it, so block_end decides.
        if (entry.blocked) {
            stats.is_blocked = entry.block_end > now;
            const double remaining = std::trunc(entry.block_end - now);
            stats.block_remaining = remaining > 0 ? static_cast<int>(remaining) : 0;
        }
    }
    return stats;
}

std::size_t RateLimiter::tracked_addresses()
{
    std::lock_guard guard(lock_);
    return clients_.size();
}

RateLimiter& rate_limiter()
{
    static RateLimiter limiter;
    return limiter;
}
