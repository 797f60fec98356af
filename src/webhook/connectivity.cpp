/*
 * Tests whether a TCP connection to the outside opens, finds the local address used for outgoing
 * traffic, and classifies an address text as local or not. The first two take their target from a
 * ProbeAddress and each runs on its own short-lived io_context in the calling thread, so calls
 * share no state. Network failures come back as false or an empty optional rather than as
 * exceptions.
 */
#include "webhook/connectivity.hpp"

#include <charconv>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/text.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

std::optional<ProbeAddress> ProbeAddress::parse(std::string_view text)
{
    ProbeAddress probe;
    const auto colon = text.rfind(':');
    std::string_view host = text;
    if (colon != std::string_view::npos) {
        host = text.substr(0, colon);
        const auto port_text = text.substr(colon + 1);
        unsigned value = 0;
        const auto [ptr, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (ec != std::errc() || ptr != port_text.data() + port_text.size() || value == 0 ||
            value > 65535)
            return std::nullopt;
        probe.tcp_port = static_cast<std::uint16_t>(value);
    }
    // Only a dotted IPv4 literal passes; a host name is refused, so the probe itself never needs a
    // DNS lookup.
    boost::system::error_code ec;
    asio::ip::make_address_v4(std::string(host), ec);
    if (ec)
        return std::nullopt;
    probe.host = std::string(host);
    return probe;
}

bool check_internet_connection(const ProbeAddress& probe, std::chrono::milliseconds timeout)
{
    try {
        asio::io_context ioc;
        tcp::socket socket(ioc);
        const tcp::endpoint target(asio::ip::make_address(probe.host), probe.tcp_port);
        bool connected = false;
        asio::steady_timer timer(ioc, timeout);
        // Connect and timer race. A finished connect cancels the timer so that run() need not wait
        // out the timeout; an expired timer closes the socket, which aborts the connect and leaves
        // connected false.
        socket.async_connect(target, [&](const boost::system::error_code& ec) {
            connected = !ec;
            timer.cancel();
        });
        timer.async_wait([&](const boost::system::error_code& ec) {
            // A cancelled wait arrives with an error and must leave the socket alone.
            if (!ec)
                socket.close();
        });
        // Returns once both handlers have run, so their references to these locals stay valid.
        ioc.run();
        boost::system::error_code ignored;
        socket.close(ignored);
        return connected;
    } catch (...) {
        return false;
    }
}

std::optional<std::string> outward_address(const ProbeAddress& probe, std::string* error)
{
    try {
        asio::io_context ioc;
        udp::socket socket(ioc);
        // Connecting opens the socket and makes the system choose a source address, which
        // local_endpoint() then reports.
        socket.connect(udp::endpoint(asio::ip::make_address(probe.host), probe.udp_port));
        const auto address = socket.local_endpoint().address().to_string();
        socket.close();
        return address;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
}

bool is_local_ip(std::string_view address)
{
    const auto pieces = text::split(address, '.');
    if (pieces.size() != 4)
        return true;
    const auto number = [](std::string_view s) -> std::optional<long> {
        // Whole-number reading as int(): surrounding white space and a sign are allowed.
        s = text::trim(s);
        bool negative = false;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
            negative = s[0] == '-';
            s.remove_prefix(1);
        }
        long value = 0;
        const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        if (s.empty() || ec != std::errc() || ptr != s.data() + s.size())
            return std::nullopt;
        return negative ? -value : value;
    };
    const auto first = number(pieces[0]);
    const auto second = number(pieces[1]);
    if (!first || !second)
        return true;
    return *first == 10 || (*first == 172 && *second >= 16 && *second <= 31) ||
           (*first == 192 && *second == 168) || *first == 127;
}
