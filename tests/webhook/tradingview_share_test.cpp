// TradingView's own sender addresses, carried by the loopback device of a private network
// namespace (unshare), so that nothing leaves this machine: they are free of the
// per-address share and have room kept for them under the total, yet rate-limited.
#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/network_namespace.hpp"
#include "support/temp_dir.hpp"
#include "webhook/rate_limiter.hpp"
#include "webhook/tradingview_addresses.hpp"

namespace {

constexpr std::uint16_t PORT = 8080;

// A connected socket from `source` to the server, or -1.
int connect_from(const std::string& source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(PORT);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection that sends half a request and then nothing.
int stall_from(const std::string& source)
{
    const int fd = connect_from(source);
    if (fd >= 0)
        (void)!::write(fd, "POST /webhook HTTP/1.1\r\nHost: x\r\n", 33);
    return fd;
}

// The status code of the reply to one request, or 0 when none came.
int status_of(const std::string& source, const std::string& method, const std::string& path,
              const std::string& body = {})
{
    const int fd = connect_from(source);
    if (fd < 0)
        return 0;
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: x\r\n" +
                                "Content-Type: text/plain\r\nConnection: close\r\n" +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    (void)!::write(fd, request.data(), request.size());
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

int run_inside_namespace()
{
    TempDir dir;
    std::ostringstream out;
    ConsoleLog console(out);
    AppLogger logger;
    logger.setup(dir / "zorq_connector.log", &out);
    RateLimiter limiter;
    HubSettings settings;
    settings.folders.working_dir = dir.path();
    settings.folders.appdata = [] { return std::optional<std::filesystem::path>(); };
    // The default share (32) and reservation (64), under a total small enough to fill.
    settings.http_limits.max_connections = 200;
    auto* hub = new SignalHub(settings, limiter, console, logger); // outlives detached threads
    std::string error;
    CHILD_CHECK(hub->http_server().start("0.0.0.0", PORT, &error));

    const std::string first(TRADINGVIEW_ADDRESSES[0]);
    std::vector<int> held;
    for (int i = 0; i < 40; ++i)
        held.push_back(stall_from(first));
    CHILD_CHECK(status_of(first, "POST", "/webhook", "Close@1") == 200);

    for (int i = 0; i < 32; ++i)
        held.push_back(stall_from("127.0.0.2"));
    CHILD_CHECK(status_of("127.0.0.2", "GET", "/ping") == 503);

    // 40 + 32 open; others may fill up to 200 - 64.
    for (int i = 0; i < 32; ++i)
        held.push_back(stall_from("127.0.0.3"));
    for (int i = 0; i < 32; ++i)
        held.push_back(stall_from("127.0.0.4"));
    CHILD_CHECK(status_of("127.0.0.5", "GET", "/ping") == 503);
    for (const auto address : TRADINGVIEW_ADDRESSES)
        CHILD_CHECK(status_of(std::string(address), "GET", "/ping") == 200);
    for (const int fd : held)
        CHILD_CHECK(fd >= 0);

    // The rate limit holds for them all the same: 60 a minute.
    const std::string second(TRADINGVIEW_ADDRESSES[1]);
    for (int i = 0; i < 60; ++i)
        CHILD_CHECK(status_of(second, "POST", "/webhook", "Close@" + std::to_string(i)) == 200);
    CHILD_CHECK(status_of(second, "POST", "/webhook", "Close@61") == 429);
    return 0;
}

TEST(TradingViewAddresses, FreeOfTheShareWithRoomKeptButRateLimited)
{
    const auto run = run_in_network_namespace(tradingview_address_list(), run_inside_namespace);
    if (const auto why = namespace_skip_reason(run))
        GTEST_SKIP() << *why;
    EXPECT_EQ(run, NamespaceRun::Passed);
}

} // namespace
