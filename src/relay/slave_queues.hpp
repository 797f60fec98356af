#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

// One alert on its way to one slave.
struct QueuedAlert
{
    std::shared_ptr<const std::string> message; // one text shared by every slave's copy
    std::string via;                            // X-Velquor-Via to send; empty for none
};

// How many alerts go to each slave at once and how many wait behind them, so that a slave
// that hangs ties up a bounded number of sockets and bytes and none of the other slaves.
// Slaves are told apart by relay address. Not thread-safe: the relay locks around it.
class SlaveQueues
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // At most one report of dropped alerts per slave in this time.
    static constexpr std::chrono::minutes REPORT_INTERVAL{1};

    SlaveQueues(std::size_t max_in_flight, std::size_t max_waiting);

    enum class Admission
    {
        Send, // counted in flight: the caller sends it now
        Wait, // queued: finished() hands it out later
        Drop
    };
    struct Decision
    {
        Admission admission = Admission::Send;
        // Non-zero: report now that this many alerts were dropped, this one included,
        // since the slave's last report.
        std::size_t report_dropped = 0;
    };

    Decision offer(const std::string& slave, const QueuedAlert& alert, TimePoint now);
    // One request to the slave ended. Returns the next waiting alert, already counted in
    // flight, for the caller to send.
    std::optional<QueuedAlert> finished(const std::string& slave, TimePoint now);
    // Alerts in flight or waiting, all slaves together.
    std::size_t pending() const { return pending_; }

private:
    struct Slave
    {
        std::size_t in_flight = 0;
        std::deque<QueuedAlert> waiting;
        std::size_t unreported = 0; // dropped since last_report
        std::optional<TimePoint> last_report;
    };

    std::size_t max_in_flight_;
    std::size_t max_waiting_;
    std::map<std::string, Slave> slaves_;
    std::size_t pending_ = 0;
};
