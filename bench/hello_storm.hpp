#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace bench {

// Callers that open a connection, send the first bytes of a ClientHello and say nothing
// more, each waiting until the server closes it: `rate` new connections a second, from
// `addresses` loopback addresses counted up from `first` in turn, on a thread of their own
// until destruction (which closes whatever is still open).
class HelloStorm
{
public:
    HelloStorm(boost::asio::ip::tcp::endpoint server, boost::asio::ip::address_v4 first,
               int addresses, int rate);
    ~HelloStorm();
    HelloStorm(const HelloStorm&) = delete;
    HelloStorm& operator=(const HelloStorm&) = delete;

    struct Figures
    {
        long connects = 0;         // connected and hello sent (or refused while sending)
        long connect_failures = 0; // no connection within the time-out
        long closed_by_server = 0; // the server ended them
        int open = 0;              // open now
    };
    Figures figures() const;

private:
    boost::asio::awaitable<void> spawn_all();
    boost::asio::awaitable<void> caller(boost::asio::ip::address_v4 source);

    const boost::asio::ip::tcp::endpoint server_;
    const boost::asio::ip::address_v4 first_;
    const int addresses_;
    const int rate_;
    boost::asio::io_context ioc_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;

    std::atomic<long> connects_{0};
    std::atomic<long> connect_failures_{0};
    std::atomic<long> closed_by_server_{0};
    std::atomic<int> open_{0};
    std::atomic<int> connecting_{0};
    std::thread thread_; // last: it runs on everything above
};

} // namespace bench
