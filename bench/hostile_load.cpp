/*
 * Runs two kinds of unfriendly client as coroutines on one background io_context thread. The
 * public methods spawn coroutines there, and these report back through atomic counters, which
 * open_stalled() polls and figures() copies. Both kinds loop with no exit of their own, so they
 * run until the destructor stops the context. Source addresses come from a shared SourceAddresses,
 * which the caller's thread and the background thread both draw from.
 */
#include "hostile_load.hpp"

#include <array>
#include <exception>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Headers without the blank line that ends them: the server waits for the rest.
constexpr std::string_view HALF_REQUEST = "POST /webhook HTTP/1.1\r\n"
                                          "Host: 127.0.0.1\r\n"
                                          "Content-Type: text/plain\r\n";

constexpr std::chrono::milliseconds CONNECT_TIMEOUT{5000};
constexpr std::chrono::milliseconds REOPEN_PAUSE{1000};
constexpr int CONNECTS_IN_FLIGHT = 256; // keeps the listen backlog from overflowing

// Takes the exception that ended one coroutine and drops it, so that the other callers keep
// running.
void ignore_failure(std::exception_ptr) {}

asio::awaitable<void> pause_for(std::chrono::milliseconds pause)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(as_tuple_awaitable);
}

} // namespace

// The work guard keeps run() from returning while no coroutine has been spawned yet, so it must be
// set up before the thread starts.
HostileLoad::HostileLoad(tcp::endpoint server, SourceAddresses& sources)
    : server_(server)
    , sources_(sources)
    , work_(asio::make_work_guard(ioc_))
    , thread_([this] {
        try {
            ioc_.run();
        } catch (const std::exception&) {
            // An allocation failure: the hostile callers stop, the figures say so.
        }
    })
{
}

HostileLoad::~HostileLoad()
{
    // Stopping drops every pending operation; the connections close with their coroutines.
    ioc_.stop();
    thread_.join();
}

void HostileLoad::open_stalled(int count, int per_address, std::chrono::milliseconds limit)
{
    // The counter runs on over calls, so only its growth from here counts. Past the limit the
    // remaining connections go on opening in the background.
    const int settled_before = stalled_settled_;
    asio::co_spawn(ioc_, open_all_stalled(count, per_address), ignore_failure);
    const auto end = Clock::now() + limit;
    while (stalled_settled_ - settled_before < count && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

asio::awaitable<void> HostileLoad::open_all_stalled(int count, int per_address)
{
    asio::ip::address_v4 source;
    for (int i = 0; i < count; ++i) {
        while (stalled_connecting_ >= CONNECTS_IN_FLIGHT)
            co_await pause_for(std::chrono::milliseconds(1));
        // With per_address 3, i = 0, 3 and 6 take a new address. As i = 0 does so, source is set
        // before its first use; per_address must not be 0.
        if (i % per_address == 0)
            source = sources_.next();
        ++stalled_connecting_;
        asio::co_spawn(ioc_, stall(source), ignore_failure);
    }
}

asio::awaitable<void> HostileLoad::stall(asio::ip::address_v4 source)
{
    bool first = true;
    for (;;) {
        beast::tcp_stream stream(ioc_);
        beast::error_code ec;
        stream.socket().open(tcp::v4(), ec);
        if (!ec)
            stream.socket().bind(tcp::endpoint(source, 0), ec);
        bool connected = false;
        if (!ec) {
            stream.expires_after(CONNECT_TIMEOUT);
            auto [connect_error] = co_await stream.async_connect(server_, as_tuple_awaitable);
            if (!connect_error) {
                auto [write_error, written] = co_await asio::async_write(
                    stream, asio::buffer(HALF_REQUEST.data(), HALF_REQUEST.size()),
                    as_tuple_awaitable);
                connected = !write_error;
            }
        }
        // Only the first attempt frees a place for open_all_stalled() and counts as settled;
        // counting the reopenings would count one connection several times.
        if (first) {
            first = false;
            --stalled_connecting_;
            ++stalled_settled_;
        }
        if (!connected) {
            ++stalled_failed_;
        } else {
            ++stalled_open_;
            // Without this the connect deadline would still apply to the read below and end it
            // after 5 s, which would look like a drop by the server.
            stream.expires_never();
            std::array<char, 512> sink;
            for (;;) {
                auto [read_error, n] =
                    co_await stream.async_read_some(asio::buffer(sink), as_tuple_awaitable);
                if (read_error)
                    break;
            }
            --stalled_open_;
            ++stalled_dropped_;
        }
        stream.close();
        co_await pause_for(REOPEN_PAUSE);
    }
}

void HostileLoad::start_ping_flood(int connections, int per_address,
                                   std::chrono::milliseconds period)
{
    asio::ip::address_v4 source;
    for (int i = 0; i < connections; ++i) {
        if (i % per_address == 0)
            source = sources_.next();
        // Spread over the period so the pings do not arrive in one wave.
        const auto offset = period * i / connections;
        // A period of 1000 ms and 4 connections give offsets of 0, 250, 500 and 750 ms.
        asio::co_spawn(ioc_, ping(source, period, offset), ignore_failure);
    }
}

asio::awaitable<void> HostileLoad::ping(asio::ip::address_v4 source,
                                        std::chrono::milliseconds period,
                                        std::chrono::milliseconds offset)
{
    ClientConnection connection(co_await asio::this_coro::executor, source);
    const auto request = make_request(RequestSpec{http::verb::get, "/ping", "", 200});
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = Clock::now() + offset;
    for (;;) {
        timer.expires_at(next);
        co_await timer.async_wait(as_tuple_awaitable);
        // Moved on before anything can fail, so a failed connect waits for the next turn instead
        // of retrying at once. Turns stay on a fixed grid; after a slow reply the overdue ones
        // follow without a pause.
        next += period;
        if (!connection.is_open() && !co_await connection.connect(server_, CONNECT_TIMEOUT)) {
            ++pings_failed_;
            continue;
        }
        const int status = co_await connection.exchange(request, CONNECT_TIMEOUT);
        ++(status == 200 ? pings_ok_ : pings_failed_);
    }
}

// Each counter is read on its own, so while the load runs the figures need not belong to one
// instant.
HostileLoad::Figures HostileLoad::figures() const
{
    return {stalled_open_, stalled_dropped_, stalled_failed_, pings_ok_, pings_failed_};
}

} // namespace bench
