// Starts the real server path on a public outward address. The address exists only inside
// a private network namespace (unshare), so nothing leaves this machine.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/network_namespace.hpp"
#include "support/temp_dir.hpp"
#include "webhook/rate_limiter.hpp"

namespace {

// Comes from a block reserved for documentation, so it counts as public without belonging to a
// real host.
constexpr const char* PUBLIC_ADDRESS = "203.0.113.10";

// Builds an IPv4 socket address; the port is converted to network byte order, as bind and connect
// require.
sockaddr_in endpoint(const char* address, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// Returns the listening descriptor, or -1 when bind or listen fails. The caller must keep the
// descriptor open for as long as the port should answer.
int listen_on(const char* address, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto a = endpoint(address, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0)
        return -1;
    return fd;
}

// The reply to GET path, or "" when the connection is refused.
std::string http_get(const char* address, std::uint16_t port, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto a = endpoint(address, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return {};
    }
    // "Connection: close" asks the server to close after its reply. The read loop below depends on
    // this, since it runs until end of stream and does not look at a content length.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

// Takes the place of the user interface. Error dialogs and local-IP notices end up in one string,
// so an empty string means that the start raised neither.
class RecordingView : public ServerLifecycleView
{
public:
    std::string errors;
    // Answering yes keeps a port question from stopping a start with nobody there to reply.
    bool confirm_port_80(const std::string&, const std::string&) override { return true; }
    void show_error(const std::string& title, const std::string& text) override
    {
        errors += title + ": " + text + "\n";
    }
    void set_port(int) override {}
    void set_webhook_url(const std::string&) override {}
    void show_local_ip_status(const std::string& text) override { errors += text + "\n"; }
    void server_started(int, const std::string&) override {}
    void server_stopped() override {}
    void connectivity_changed(bool, int) override {}
};

// Runs in the forked child, inside its own network namespace.
int run_inside_namespace()
{
    // Must be listening before the start, because the server's connectivity probe below is aimed
    // at this address and port.
    const int probe = listen_on(PUBLIC_ADDRESS, 53);
    CHILD_CHECK(probe >= 0);

    TempDir dir;
    std::ostringstream out;
    ConsoleLog console(out);
    AppLogger logger;
    logger.setup(dir / "zorq_connector.log", &out);
    RateLimiter limiter;
    HubSettings settings;
    settings.folders.working_dir = dir.path();
    // Reports no APPDATA folder, so the caller's real one is not used.
    settings.folders.appdata = [] { return std::optional<std::filesystem::path>(); };
    settings.lifecycle.probe = ProbeAddress{PUBLIC_ADDRESS, 53, 80};
    settings.lifecycle.allow_private = false; // the public branch must not need it
    settings.lifecycle.is_admin = true;
    settings.lifecycle.monitor_interval = std::chrono::milliseconds(50);
    auto* hub = new SignalHub(settings, limiter, console, logger); // outlives detached threads
    RecordingView view;

    CHILD_CHECK(hub->lifecycle().start_server("8080", view));
    CHILD_CHECK(view.errors.empty());
    // The URL must carry the outward address, not loopback or a wildcard.
    CHILD_CHECK(hub->lifecycle().webhook_url() == "http://203.0.113.10:8080/webhook");
    const auto ping = http_get(PUBLIC_ADDRESS, 8080, "/ping");
    CHILD_CHECK(ping.find(" 200 ") != std::string::npos);
    CHILD_CHECK(out.str().find("Server started: http://203.0.113.10:8080/webhook") !=
                std::string::npos);

    hub->lifecycle().stop_server(view);
    // An empty reply here means the connection was refused, so stopping really released the
    // listener.
    CHILD_CHECK(http_get(PUBLIC_ADDRESS, 8080, "/ping").empty());
    // Starts the same hub again on another port, to show that a stop leaves it reusable.
    CHILD_CHECK(hub->lifecycle().start_server("8081", view));
    CHILD_CHECK(http_get(PUBLIC_ADDRESS, 8081, "/ping").find(" 200 ") != std::string::npos);
    hub->lifecycle().stop_server(view);
    return 0;
}

TEST(PublicAddressStart, RealServerStartsInsideANetworkNamespace)
{
    const auto run = run_in_network_namespace({PUBLIC_ADDRESS}, run_inside_namespace);
    // scripts/test fails the run for either skip where `unshare -n` works.
    if (const auto why = namespace_skip_reason(run))
        GTEST_SKIP() << *why;
    // Reached only when there was no reason to skip, so any result but Passed is a real failure.
    EXPECT_EQ(run, NamespaceRun::Passed);
}

} // namespace
