#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/local_time.hpp"

class AppLogger;
class ConsoleLog;

// How one kind of refusal is written: the log event and the localised text key of the
// console line.
struct RefusalWording
{
    std::string event = "RATE_LIMITED";
    std::string text_key = "request_blocked";
};

// Rate-limit refusals on the console and in the log without a flood: the first refusal from
// an address is written in full, the rest of its minute only counted, and one summary line
// per address per minute says how many went unwritten. An address quiet for a whole minute
// is forgotten, and at most max_addresses are remembered at once. Any thread.
class RefusalLog
{
public:
    static constexpr std::chrono::seconds SUMMARY_PERIOD{60};
    static constexpr std::size_t MAX_ADDRESSES = 10'000;

    // With a flusher, a thread of its own (started at the first refusal) writes the
    // summaries that fall due while no further refusal comes; without, flush_due does.
    RefusalLog(ConsoleLog& console, AppLogger& logger, WallClock clock = system_now,
               bool flusher = true, std::size_t max_addresses = MAX_ADDRESSES,
               RefusalWording wording = {});
    ~RefusalLog();
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;

    // One refused request; wait_seconds is what the caller was told. Never throws.
    void refused(const std::string& address, int wait_seconds);
    // Writes the summaries whose minute is over and forgets the quiet addresses.
    void flush_due();
    std::size_t tracked_addresses() const;

private:
    using TimePoint = std::chrono::system_clock::time_point;
    struct Entry
    {
        TimePoint since;         // start of the address's current minute
        long long unwritten = 0; // refusals counted but not written in that minute
    };
    struct Summary
    {
        std::string address;
        long long count;
    };

    // Under entries_mutex_: moves the due summaries out and drops the quiet entries.
    void collect_due(TimePoint now, std::vector<Summary>& out);
    void write_summaries(const std::vector<Summary>& summaries);
    void start_flusher();

    ConsoleLog& console_;
    AppLogger& logger_;
    const WallClock clock_;
    const bool flusher_wanted_;
    const std::size_t max_addresses_;
    const RefusalWording wording_;

    mutable std::mutex entries_mutex_; // guards entries_ and next_sweep_
    std::unordered_map<std::string, Entry> entries_;
    TimePoint next_sweep_{};

    std::atomic<bool> flusher_started_{false};
    std::mutex flusher_mutex_; // guards flusher_ and stopping_
    std::condition_variable wake_;
    std::thread flusher_;
    bool stopping_ = false;
};
