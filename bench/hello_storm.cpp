#include "hello_storm.hpp"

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
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view HELLO_START{"\x16\x03\x01\x02\x00\x01", 6};
constexpr std::chrono::milliseconds CONNECT_TIMEOUT{5000};
// Longer than any handshake deadline of the server: it, not the caller, ends the wait.
constexpr std::chrono::seconds HOLD_LIMIT{30};
constexpr std::chrono::milliseconds TICK{10};
constexpr int CONNECTS_IN_FLIGHT = 512; // keeps the listen backlog from overflowing

void ignore_failure(std::exception_ptr) {}

} // namespace

HelloStorm::HelloStorm(tcp::endpoint server, asio::ip::address_v4 first, int addresses, int rate)
    : server_(server)
    , first_(first)
    , addresses_(addresses > 0 ? addresses : 1)
    , rate_(rate > 0 ? rate : 1)
    , work_(asio::make_work_guard(ioc_))
    , thread_([this] {
        asio::co_spawn(ioc_, spawn_all(), ignore_failure);
        try {
            ioc_.run();
        } catch (const std::exception&) {
            // An allocation failure: the storm stops, the figures say so.
        }
    })
{
}

HelloStorm::~HelloStorm()
{
    // Stopping drops every pending operation; the sockets close with their coroutines.
    ioc_.stop();
    thread_.join();
}

asio::awaitable<void> HelloStorm::spawn_all()
{
    asio::steady_timer timer(ioc_);
    const auto start = Clock::now();
    long spawned = 0;
    for (;;) {
        // Caught up with the schedule at every tick, whatever the timer's lateness.
        const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto due = static_cast<long>(elapsed * rate_);
        for (; spawned < due && connecting_ < CONNECTS_IN_FLIGHT; ++spawned) {
            const auto source = asio::ip::address_v4(first_.to_uint() +
                                                     static_cast<unsigned>(spawned % addresses_));
            ++connecting_;
            asio::co_spawn(ioc_, caller(source), ignore_failure);
        }
        timer.expires_after(TICK);
        co_await timer.async_wait(as_tuple_awaitable);
    }
}

asio::awaitable<void> HelloStorm::caller(asio::ip::address_v4 source)
{
    beast::tcp_stream stream(ioc_);
    beast::error_code ec;
    stream.socket().open(tcp::v4(), ec);
    if (!ec)
        stream.socket().bind(tcp::endpoint(source, 0), ec);
    bool connected = false;
    if (!ec) {
        stream.expires_after(CONNECT_TIMEOUT);
        auto [connect_error] = co_await stream.async_connect(server_, as_tuple_awaitable);
        connected = !connect_error;
        ec = connect_error;
    }
    --connecting_;
    // A server that resets at accept can do so before the connect has been reported.
    if (ec == asio::error::connection_reset) {
        ++connects_;
        ++closed_by_server_;
        co_return;
    }
    if (!connected) {
        ++connect_failures_;
        co_return;
    }
    ++connects_;
    ++open_;
    stream.expires_after(HOLD_LIMIT);
    // A server that closes at accept may have done so before the hello goes out.
    auto [write_error, written] = co_await asio::async_write(
        stream, asio::buffer(HELLO_START.data(), HELLO_START.size()), as_tuple_awaitable);
    bool by_server = write_error && write_error != beast::error::timeout;
    if (!write_error) {
        std::array<char, 512> sink;
        for (;;) {
            auto [read_error, n] =
                co_await stream.async_read_some(asio::buffer(sink), as_tuple_awaitable);
            if (read_error) {
                by_server = read_error != beast::error::timeout;
                break;
            }
        }
    }
    --open_;
    if (by_server)
        ++closed_by_server_;
}

HelloStorm::Figures HelloStorm::figures() const
{
    return {connects_, connect_failures_, closed_by_server_, open_};
}

} // namespace bench
