#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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

// Per-address sliding-window limit with a block once the limit is exceeded. An address whose
// window is empty and whose block has ended reads as one never seen, so once per window the
// limiter forgets such addresses: memory follows the recent callers, not every caller ever.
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
    // Addresses remembered now.
    std::size_t tracked_addresses();

private:
    struct Client
    {
        std::vector<double> times; // accepted requests in the window, oldest first
        double block_end = 0;      // meaningful while blocked
        bool blocked = false;
    };

    void drop_old(std::vector<double>& times, double now) const;
    // Forgets the addresses with nothing left to remember, at most once per window.
    void sweep_if_due(double now);

    const int max_requests_;
    const int window_;
    const int block_time_;
    const Clock clock_;

    std::mutex lock_; // guards clients_ and next_sweep_
    std::unordered_map<std::string, Client> clients_;
    double next_sweep_ = 0;
};

// The one process-wide limiter.
RateLimiter& rate_limiter();
