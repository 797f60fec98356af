/*
 * Sends HTTP requests from chosen loopback addresses and counts the replies, in two styles.
 * run_paced() releases requests on a fixed timetable whether or not earlier ones are done, on one
 * thread, so PacedRun keeps plain members. run_closed() lets a set of callers send one request
 * after another on several threads, so ClosedRun counts in atomics. Both use ClientConnection,
 * where connect() must succeed before exchange(), and a status of 0 stands for no reply. Both
 * block until their io_context has no work left and then build the result.
 */
#include "load_client.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

asio::ip::address_v4 SourceAddresses::next()
{
    for (;;) {
        const std::uint32_t n = ++next_;
        const auto last = n & 255u;
        if (last != 0 && last != 255) // keep clear of anything that looks like a broadcast
            return asio::ip::address_v4(n);
    }
}

http::request<http::string_body> make_request(const RequestSpec& spec)
{
    http::request<http::string_body> request{spec.method, spec.target, 11};
    request.set(http::field::host, "127.0.0.1");
    if (!spec.body.empty())
        request.set(http::field::content_type, "text/plain");
    request.keep_alive(true);
    request.body() = spec.body;
    // Sets Content-Length from the body, so it must come after the body is in place.
    request.prepare_payload();
    return request;
}

ClientConnection::ClientConnection(asio::any_io_executor executor, asio::ip::address_v4 source)
    : stream_(std::move(executor))
    , source_(source)
{
}

asio::awaitable<bool> ClientConnection::connect(tcp::endpoint server,
                                                std::chrono::milliseconds timeout)
{
    beast::error_code ec;
    auto& socket = stream_.socket();
    // The socket is opened by hand because bind() needs an open one; without the bind the system
    // would pick the source address. Port 0 leaves the port to the system.
    socket.open(tcp::v4(), ec);
    if (!ec)
        socket.bind(tcp::endpoint(source_, 0), ec);
    if (ec) {
        close();
        co_return false;
    }
    stream_.expires_after(timeout);
    auto [connect_error] = co_await stream_.async_connect(server, as_tuple_awaitable);
    if (connect_error) {
        close();
        co_return false;
    }
    socket.set_option(tcp::no_delay(true), ec);
    open_ = true;
    co_return true;
}

asio::awaitable<int> ClientConnection::exchange(const http::request<http::string_body>& request,
                                                std::chrono::milliseconds timeout)
{
    // Set once for both, so the write and the read share a single deadline.
    stream_.expires_after(timeout);
    auto [write_error, written] = co_await http::async_write(stream_, request, as_tuple_awaitable);
    if (write_error) {
        close();
        co_return 0;
    }
    http::response<http::string_body> response;
    auto [read_error, read] =
        co_await http::async_read(stream_, buffer_, response, as_tuple_awaitable);
    if (read_error) {
        close();
        co_return 0;
    }
    if (!response.keep_alive())
        close();
    co_return response.result_int();
}

// May be called on a connection that is already closed, as a failed shutdown is ignored. Clearing
// the buffer keeps leftover bytes from being read as the start of the next reply after a
// reconnect.
void ClientConnection::close()
{
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    buffer_.clear();
    open_ = false;
}

namespace {

constexpr double UNANSWERED = std::numeric_limits<double>::infinity();

// Everything of one open-loop run; touched only by its one io_context thread.
class PacedRun
{
public:
    // The default 1000 requests a second for 3 s give a total_ of 3000. Each latency starts as
    // infinity, so a request that never gets the expected status keeps it and sorts last.
    PacedRun(asio::io_context& ioc, tcp::endpoint server, const PacedPlan& plan,
             SourceAddresses& sources)
        : ioc_(ioc)
        , server_(server)
        , plan_(plan)
        , sources_(sources)
        , request_(make_request(plan.request))
        , total_(static_cast<int>(std::lround(plan.rate * plan.seconds)))
        , latency_(static_cast<std::size_t>(total_), UNANSWERED)
    {
    }

    asio::awaitable<void> schedule()
    {
        start_ = Clock::now();
        last_reply_ = start_;
        asio::steady_timer timer(ioc_);
        for (int i = 0; i < total_; ++i) {
            // The timer waits for absolute times, so a late wake-up does not push back later
            // requests: those already due are released at once.
            timer.expires_at(due(i));
            co_await timer.async_wait(as_tuple_awaitable);
            waiting_.push_back(i);
            dispatch();
        }
    }

    PacedResult result()
    {
        PacedResult r = result_;
        // Sorting loses which request each value belonged to, so this is for after the run, when
        // record() no longer writes by index.
        std::sort(latency_.begin(), latency_.end());
        r.latency_ms = latency_;
        const double elapsed = std::chrono::duration<double>(last_reply_ - start_).count();
        r.reached_per_s = elapsed > 0 ? r.answered / elapsed : 0;
        return r;
    }

private:
    Clock::time_point due(int i) const
    {
        // Worked out from i and not from the previous due time, so rounding does not add up: at
        // 1000 a second, request 250 is due 250 ms after the start.
        return start_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(i / static_cast<double>(plan_.rate)));
    }

    // Hands due requests to idle or new connections while there are any. A request that has
    // waited longer than the time-out for a connection is given up, as a caller would.
    void dispatch()
    {
        while (!waiting_.empty()) {
            if (Clock::now() - due(waiting_.front()) > plan_.timeout) {
                record(waiting_.front(), 0);
                waiting_.pop_front();
                continue;
            }
            std::unique_ptr<ClientConnection> connection;
            if (!idle_.empty()) {
                connection = std::move(idle_.back());
                idle_.pop_back();
            } else if (open_ < plan_.max_connections) {
                connection =
                    std::make_unique<ClientConnection>(ioc_.get_executor(), sources_.next());
                // Counted before connecting, so open_ includes connections still being made and
                // the cap holds.
                ++open_;
            } else {
                return; // the next connection to come free takes it
            }
            const int i = waiting_.front();
            waiting_.pop_front();
            asio::co_spawn(ioc_, serve(std::move(connection), i), [this](std::exception_ptr e) {
                if (e) {
                    // Only allocation failures get here: count the connection as gone.
                    --open_;
                    ++result_.no_reply;
                    dispatch();
                }
            });
        }
    }

    asio::awaitable<void> serve(std::unique_ptr<ClientConnection> connection, int i)
    {
        int status = 0;
        if (connection->is_open() || co_await connection->connect(server_, plan_.timeout))
            status = co_await connection->exchange(request_, plan_.timeout);
        record(i, status);
        ++connection->used;
        // Kept for reuse only while open and under its quota. Otherwise its place is freed first,
        // so that dispatch() below can open a new connection for a waiting request.
        if (connection->is_open() && connection->used < plan_.requests_per_connection) {
            idle_.push_back(std::move(connection));
        } else {
            connection->close();
            --open_;
        }
        dispatch();
    }

    void record(int i, int status)
    {
        // Latency runs from the due time, so waiting for a connection is included. Due at 250 ms
        // and answered at 262 ms gives 12 ms, even if it was sent at 260.
        const auto now = Clock::now();
        if (status == plan_.request.expected_status) {
            ++result_.answered;
            latency_[static_cast<std::size_t>(i)] =
                std::chrono::duration<double, std::milli>(now - due(i)).count();
            last_reply_ = std::max(last_reply_, now);
        } else if (status == 0) {
            ++result_.no_reply;
        } else {
            ++result_.other_status;
        }
    }

    asio::io_context& ioc_;
    const tcp::endpoint server_;
    const PacedPlan& plan_;
    SourceAddresses& sources_;
    const http::request<http::string_body> request_;
    const int total_;

    Clock::time_point start_;
    Clock::time_point last_reply_;
    std::deque<int> waiting_; // due, without a connection yet
    std::vector<std::unique_ptr<ClientConnection>> idle_;
    int open_ = 0;
    std::vector<double> latency_;
    PacedResult result_;
};

} // namespace

PacedResult run_paced(tcp::endpoint server, const PacedPlan& plan, SourceAddresses& sources)
{
    asio::io_context ioc(1);
    PacedRun run(ioc, server, plan, sources);
    asio::co_spawn(ioc, run.schedule(), [](std::exception_ptr e) {
        if (e)
            std::fprintf(stderr, "webhook_load: the schedule stopped early\n");
    });
    // Returns when the schedule and the requests it started are done; idle connections have no
    // operation pending and do not hold it up.
    ioc.run();
    return run.result();
}

namespace {

class ClosedRun
{
public:
    ClosedRun(tcp::endpoint server, const ClosedPlan& plan, SourceAddresses& sources)
        : server_(server)
        , plan_(plan)
        , sources_(sources)
        , request_(make_request(plan.request))
        , end_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(plan.seconds)))
    {
    }

    asio::awaitable<void> caller()
    {
        const auto executor = co_await asio::this_coro::executor;
        std::unique_ptr<ClientConnection> connection;
        while (take_turn()) {
            // After a failed connect the connection object is still there but not open, so the
            // next turn replaces it, with another address unless plan_.source is set.
            if (!connection || !connection->is_open() ||
                (plan_.requests_per_connection > 0 &&
                 connection->used >= plan_.requests_per_connection)) {
                if (connection)
                    connection->close();
                connection = std::make_unique<ClientConnection>(
                    executor, plan_.source ? *plan_.source : sources_.next());
                if (!co_await connection->connect(server_, plan_.timeout)) {
                    ++no_reply_;
                    continue;
                }
            }
            const int status = co_await connection->exchange(request_, plan_.timeout);
            ++connection->used;
            ++(status == plan_.request.expected_status ? answered_
               : status == 0                           ? no_reply_
                                                       : other_status_);
        }
        if (connection)
            connection->close();
    }

    ClosedResult result(double elapsed) const
    {
        ClosedResult r;
        r.answered = answered_;
        r.other_status = other_status_;
        r.no_reply = no_reply_;
        r.per_second = elapsed > 0 ? (r.answered + r.other_status) / elapsed : 0;
        return r;
    }

private:
    bool take_turn()
    {
        // A positive total takes precedence over the time limit. With a total of 3 the counter
        // hands out 0, 1 and 2, and the fourth call stops its caller. A failed connect uses up a
        // turn as well.
        if (plan_.total > 0)
            return issued_++ < plan_.total;
        return Clock::now() < end_;
    }

    const tcp::endpoint server_;
    const ClosedPlan& plan_;
    SourceAddresses& sources_;
    const http::request<http::string_body> request_;
    const Clock::time_point end_;
    std::atomic<long> issued_{0};
    std::atomic<long> answered_{0};
    std::atomic<long> other_status_{0};
    std::atomic<long> no_reply_{0};
};

} // namespace

ClosedResult run_closed(tcp::endpoint server, const ClosedPlan& plan, SourceAddresses& sources)
{
    asio::io_context ioc(plan.threads);
    ClosedRun run(server, plan, sources);
    for (int i = 0; i < plan.workers; ++i)
        asio::co_spawn(ioc, run.caller(), [](std::exception_ptr e) {
            if (e)
                std::fprintf(stderr, "webhook_load: a caller stopped early\n");
        });
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread runs the context too: 2 threads means one extra. The
    // callers are spawned before this, as run() returns at once when there is no work.
    for (int t = 1; t < plan.threads; ++t)
        threads.emplace_back([&ioc] { ioc.run(); });
    ioc.run();
    for (auto& t : threads)
        t.join();
    return run.result(std::chrono::duration<double>(Clock::now() - start).count());
}

double quantile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return UNANSWERED;
    // Nearest rank: for 10 values p = 0.99 gives ceil(9.9) = 10 and so index 9, the largest; p = 0
    // falls to index 0.
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, index == 0 ? 0 : index - 1)];
}

std::string format_ms(double ms)
{
    if (std::isinf(ms))
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

} // namespace bench
