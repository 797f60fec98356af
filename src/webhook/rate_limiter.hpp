#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

inline constexpr int RATE_LIMIT_REQUESTS = 60;
inline constexpr int RATE_LIMIT_WINDOW = 60;      // seconds
inline constexpr int RATE_LIMIT_BLOCK_TIME = 300; // seconds

struct Admission
{
    bool allowed = false;
    int wait_seconds = 0;
};

struct RateLimitStats
{
    int requests_in_window = 0;
    int max_requests = 0;
    int window_seconds = 0;
    bool is_blocked = false;
    int block_remaining = 0;
};

// Per-address sliding-window limit with a block once the limit is exceeded.
// One lock guards all state; every operation holds it throughout. Any thread.
class RateLimiter
{
public:
    // Wall-clock seconds with fractions; injectable so tests need not sleep.
    using Clock = std::function<double()>;
    static double wall_clock_seconds();

    explicit RateLimiter(int max_requests = RATE_LIMIT_REQUESTS, int window = RATE_LIMIT_WINDOW,
                         int block_time = RATE_LIMIT_BLOCK_TIME, Clock clock = wall_clock_seconds);

    Admission is_allowed(const std::string& client);
    RateLimitStats get_stats(const std::string& client);

    int max_requests() const { return max_requests_; }
    int window() const { return window_; }
    int block_time() const { return block_time_; }

private:
    void drop_old(std::deque<double>& times, double now) const;

    const int max_requests_;
    const int window_;
    const int block_time_;
    const Clock clock_;

    std::mutex lock_; // guards requests_ and blocked_
    std::unordered_map<std::string, std::deque<double>> requests_;
    std::unordered_map<std::string, double> blocked_; // address -> end of its block
};

// The one process-wide limiter.
RateLimiter& rate_limiter();
