/*
 * Decides for each alert whether it is sent, waits or is dropped. The caller asks offer() first
 * and calls finished() once for each request that ended, which hands over the next alert in
 * arrival order.
 */
#include "relay/slave_queues.hpp"

SlaveQueues::SlaveQueues(std::size_t max_in_flight, std::size_t max_waiting)
    : max_in_flight_(max_in_flight)
    , max_waiting_(max_waiting)
{
}

SlaveQueues::Decision SlaveQueues::offer(const std::string& slave, const QueuedAlert& alert,
                                         TimePoint now)
{
    auto& s = slaves_[slave];
    Decision decision;
    if (s.in_flight < max_in_flight_) {
        ++s.in_flight;
        ++pending_;
        decision.admission = Admission::Send;
    } else if (s.waiting.size() < max_waiting_) {
        s.waiting.push_back(alert);
        ++pending_;
        decision.admission = Admission::Wait;
    } else {
        decision.admission = Admission::Drop;
        ++s.unreported;
        // The first drop is reported at once. If four more follow within the minute, they only add
        // up, and a sixth after it reports 5.
        if (!s.last_report || now - *s.last_report >= REPORT_INTERVAL) {
            decision.report_dropped = s.unreported;
            s.unreported = 0;
            s.last_report = now;
        }
    }
    return decision;
}

std::optional<QueuedAlert> SlaveQueues::finished(const std::string& slave, TimePoint now)
{
    const auto it = slaves_.find(slave);
    if (it == slaves_.end() || it->second.in_flight == 0)
        return std::nullopt;
    auto& s = it->second;
    // Exactly one alert has left. A waiting one was counted in offer(), so moving it into flight
    // changes neither pending_ nor in_flight.
    --pending_;
    if (!s.waiting.empty()) {
        auto next = std::move(s.waiting.front());
        s.waiting.pop_front();
        return next; // its place in flight is the one just freed
    }
    --s.in_flight;
    // An idle slave is forgotten, unless it still has drops to report or a recent report.
    if (s.in_flight == 0 && s.unreported == 0 &&
        (!s.last_report || now - *s.last_report >= REPORT_INTERVAL))
        slaves_.erase(it);
    return std::nullopt;
}
