#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "load_client.hpp"

namespace bench {

// Hostile callers, served on a thread of their own until destruction:
//  - stalled connections: each sends the first lines of a request and then nothing, and is
//    opened again a second after the server drops it, as a persistent attacker would;
//  - a /ping flood: keep-alive connections that each ask for /ping once a period.
// Each kind comes from its own source addresses, `per_address` connections to an address,
// so that a per-address connection share sees many modest callers, not one greedy one.
class HostileLoad
{
public:
    explicit HostileLoad(tcp::endpoint server, SourceAddresses& sources);
    ~HostileLoad();
    HostileLoad(const HostileLoad&) = delete;
    HostileLoad& operator=(const HostileLoad&) = delete;

    // Opens `count` stalled connections; returns once each has been connected or has failed
    // once, or after `limit`.
    void open_stalled(int count, int per_address, std::chrono::milliseconds limit);
    void start_ping_flood(int connections, int per_address, std::chrono::milliseconds period);

    struct Figures
    {
        int stalled_open = 0;     // connected and not (yet) dropped by the server
        long stalled_dropped = 0; // times the server closed a stalled connection
        long stalled_failed = 0;  // connects that failed or timed out
        long pings_ok = 0;
        long pings_failed = 0; // no reply or not 200
    };
    Figures figures() const;

private:
    boost::asio::awaitable<void> open_all_stalled(int count, int per_address);
    boost::asio::awaitable<void> stall(boost::asio::ip::address_v4 source);
    boost::asio::awaitable<void> ping(boost::asio::ip::address_v4 source,
                                      std::chrono::milliseconds period,
                                      std::chrono::milliseconds offset);

    const tcp::endpoint server_;
    SourceAddresses& sources_;
    boost::asio::io_context ioc_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;

    std::atomic<int> stalled_settled_{0}; // first attempts finished, either way
    std::atomic<int> stalled_connecting_{0};
    std::atomic<int> stalled_open_{0};
    std::atomic<long> stalled_dropped_{0};
    std::atomic<long> stalled_failed_{0};
    std::atomic<long> pings_ok_{0};
    std::atomic<long> pings_failed_{0};
};

} // namespace bench
