#pragma once

// The client side of the webhook load benchmark: fresh loopback source addresses, one HTTP
// exchange with a deadline, and an open-loop schedule that times each request from the
// moment it was due (so a slow server cannot hide its queue by slowing the client down).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>

namespace bench {

using Clock = std::chrono::steady_clock;
using tcp = boost::asio::ip::tcp;

// Hands out loopback addresses 127.a.b.c, each once (Linux routes all of 127/8 to lo), so
// every caller starts under the per-address limits. Any thread.
class SourceAddresses
{
public:
    boost::asio::ip::address_v4 next();

private:
    std::atomic<std::uint32_t> next_{(127u << 24) | (1u << 16)};
};

// A request as the benchmark sends it, with the status that counts as answered.
struct RequestSpec
{
    boost::beast::http::verb method = boost::beast::http::verb::post;
    std::string target = "/webhook";
    std::string body;
    int expected_status = 200;
};

boost::beast::http::request<boost::beast::http::string_body> make_request(const RequestSpec& spec);

// One client connection from a fixed source address, bound before connecting.
class ClientConnection
{
public:
    ClientConnection(boost::asio::any_io_executor executor, boost::asio::ip::address_v4 source);

    // False when the connection could not be made in time.
    boost::asio::awaitable<bool> connect(tcp::endpoint server, std::chrono::milliseconds timeout);
    // The reply's status; 0 when none came (closed, reset, time-out). The connection is
    // closed unless the reply keeps it alive.
    boost::asio::awaitable<int>
    exchange(const boost::beast::http::request<boost::beast::http::string_body>& request,
             std::chrono::milliseconds timeout);
    bool is_open() const { return open_; }
    void close();

    int used = 0; // requests sent on it

private:
    boost::beast::tcp_stream stream_;
    boost::asio::ip::address_v4 source_;
    boost::beast::flat_buffer buffer_;
    bool open_ = false;
};

// Open-loop load: `rate` requests a second for `seconds`, request i due at start + i/rate
// whatever became of the earlier ones. A due request takes an idle connection, or opens one
// (from a fresh address) while fewer than `max_connections` are open, or waits for one; its
// latency runs from the moment it was due. One that waits longer than `timeout` for a
// connection, or for its reply, counts as unanswered. A connection is retired after
// `requests_per_connection` requests (1: a fresh connection and address per request).
struct PacedPlan
{
    RequestSpec request;
    int rate = 1000;
    double seconds = 3;
    int max_connections = 256;
    int requests_per_connection = 50;
    std::chrono::milliseconds timeout{10'000};
};

struct PacedResult
{
    std::vector<double> latency_ms; // one per request, sorted; infinity when unanswered
    long answered = 0;              // with the expected status
    long other_status = 0;
    long no_reply = 0;
    double reached_per_s = 0; // answered requests over the time from start to the last reply
};

PacedResult run_paced(tcp::endpoint server, const PacedPlan& plan, SourceAddresses& sources);

// Closed-loop load for throughput: `workers` callers, each sending its next request as soon
// as the last one is answered, on `threads` client threads, until `seconds` have passed or
// `total` requests have been sent (whichever is given). Each caller opens a connection from a
// fresh address every `requests_per_connection` requests (0: never), or always from `source`
// when that is set.
struct ClosedPlan
{
    RequestSpec request;
    int workers = 8;
    int threads = 2;
    double seconds = 0;
    long total = 0;
    int requests_per_connection = 0;
    std::optional<boost::asio::ip::address_v4> source;
    std::chrono::milliseconds timeout{10'000};
};

struct ClosedResult
{
    double per_second = 0; // replies of any kind
    long answered = 0;     // with the expected status
    long other_status = 0;
    long no_reply = 0;
};

ClosedResult run_closed(tcp::endpoint server, const ClosedPlan& plan, SourceAddresses& sources);

// The p-th quantile (0..1) of sorted values; infinity stays infinity.
double quantile(const std::vector<double>& sorted, double p);
// "12.345", or "inf" for a request that never got its answer.
std::string format_ms(double ms);

} // namespace bench
