/*
 * Keeps repeated refusals from flooding the log: an address's first refusal is written at once,
 * later ones are counted and written as one summary when its period ends, or sooner if the map is
 * full. Both refused and the optional background thread move due counts out of the shared map
 * under entries_mutex_, then write them after releasing it. The thread is started by a refusal and
 * joined by the destructor, with flusher_mutex_ guarding the stop flag.
 */
#include "webhook/refusal_log.hpp"

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "base/text.hpp"

namespace {

// How often a refusal also looks at the other addresses' minutes.
constexpr std::chrono::seconds SWEEP_EVERY{1};

} // namespace

RefusalLog::RefusalLog(ConsoleLog& console, AppLogger& logger, WallClock clock, bool flusher,
                       std::size_t max_addresses, RefusalWording wording)
    : console_(console)
    , logger_(logger)
    , clock_(std::move(clock))
    , flusher_wanted_(flusher)
    , max_addresses_(max_addresses > 0 ? max_addresses : 1)
    , wording_(std::move(wording))
{
}

RefusalLog::~RefusalLog()
{
    {
        // Set under the mutex the flusher waits with, so the change cannot slip between its test
        // of stopping_ and its sleep and miss the wake-up.
        std::lock_guard lock(flusher_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable())
        flusher_.join();
}

void RefusalLog::refused(const std::string& address, int wait_seconds)
{
    try {
        // The exchange lets just one caller start the thread, even when several refuse at once.
        if (flusher_wanted_ && !flusher_started_.exchange(true))
            start_flusher();
        const auto now = clock_();
        std::vector<Summary> due;
        bool first = false;
        {
            std::lock_guard lock(entries_mutex_);
            auto it = entries_.find(address);
            if (it != entries_.end() && now - it->second.since >= SUMMARY_PERIOD) {
                if (it->second.unwritten > 0) {
                    due.push_back({address, it->second.unwritten});
                    // The increment below adds the present refusal to the new period: with 5
                    // unwritten, the summary says 5 and the entry goes on with 1.
                    it->second = Entry{now, 0};
                } else {
                    // A whole period without repeats ends the entry, so this refusal counts as a
                    // first one again and gets its own line.
                    entries_.erase(it);
                    it = entries_.end();
                }
            }
            if (it != entries_.end()) {
                ++it->second.unwritten;
            } else {
                if (entries_.size() >= max_addresses_) {
                    collect_due(now, due);
                    if (entries_.size() >= max_addresses_) {
                        // Still full: write what is pending and start afresh.
                        for (const auto& [who, entry] : entries_)
                            if (entry.unwritten > 0)
                                due.push_back({who, entry.unwritten});
                        entries_.clear();
                    }
                }
                entries_.emplace(address, Entry{now, 0});
                first = true;
            }
            // The second test catches a clock set back, which would otherwise hold off the sweep
            // until time caught up.
            if (now >= next_sweep_ || next_sweep_ - now > SWEEP_EVERY) {
                collect_due(now, due);
                next_sweep_ = now + SWEEP_EVERY;
            }
        }
        write_summaries(due);
        if (first) {
            const auto ip = text::escape_outside(address);
            logger_.webhook_event(wording_.event,
                                  "IP: " + ip + ", Wait: " + std::to_string(wait_seconds) + "s");
            console_.log_message("⚠️ " + get_text(wording_.text_key) + " - IP: " + ip,
                                 "WARNING");
        }
    } catch (...) {
    }
}

void RefusalLog::flush_due()
{
    try {
        std::vector<Summary> due;
        {
            std::lock_guard lock(entries_mutex_);
            const auto now = clock_();
            collect_due(now, due);
            next_sweep_ = now + SWEEP_EVERY;
        }
        write_summaries(due);
    } catch (...) {
    }
}

std::size_t RefusalLog::tracked_addresses() const
{
    std::lock_guard lock(entries_mutex_);
    return entries_.size();
}

// The caller must hold entries_mutex_ and write the collected summaries after releasing it.
void RefusalLog::collect_due(TimePoint now, std::vector<Summary>& out)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now - it->second.since < SUMMARY_PERIOD) {
            ++it;
        } else if (it->second.unwritten > 0) {
            out.push_back({it->first, it->second.unwritten});
            // Keeping the entry for another period means an address still being refused yields
            // further summaries, not new first lines.
            it->second = Entry{now, 0};
            ++it;
        } else {
            it = entries_.erase(it);
        }
    }
}

void RefusalLog::write_summaries(const std::vector<Summary>& summaries)
{
    for (const auto& s : summaries) {
        const auto line = std::to_string(s.count) + " more requests refused from " +
                          text::escape_outside(s.address) + " in the last minute";
        console_.log_message("⚠️ " + line, "WARNING");
        logger_.webhook_event(wording_.event + "_SUMMARY", line);
    }
}

void RefusalLog::start_flusher()
{
    // Shares the mutex with the destructor, so no thread is started once stopping_ is set.
    std::lock_guard lock(flusher_mutex_);
    if (stopping_)
        return;
    try {
        flusher_ = std::thread([this] {
            std::unique_lock lock(flusher_mutex_);
            while (!wake_.wait_for(lock, SWEEP_EVERY, [this] { return stopping_; })) {
                // Released while flushing so that the destructor can set stopping_ without waiting
                // for the log writes.
                lock.unlock();
                flush_due();
                lock.lock();
            }
        });
    } catch (...) {
        // Without the thread, summaries still come with the next refusal.
    }
}
