#include "window_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLayout>

#include "support/probe_listener.hpp"

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

CountingProbe::CountingProbe()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    ++accepted_;
                    ::close(c);
                }
            }
        }
    });
}

CountingProbe::~CountingProbe()
{
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::uint16_t free_port() { return closed_port(); }

bool can_connect(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

WindowUnderTest make_window(const WindowConfig& config)
{
    static TempDir dir;
    static AppLogger logger;
    static bool logger_ready = false;
    static std::ostringstream log_echo;
    if (!logger_ready) {
        logger.setup(dir / "zorq_connector.log", &log_echo);
        logger_ready = true;
    }
    static RateLimiter limiter;

    WindowUnderTest w;
    w.console_out = new std::ostringstream;
    auto* console = new ConsoleLog(*w.console_out);
    HubSettings settings;
    settings.folders.working_dir = dir.path();
    settings.folders.appdata = [] { return std::optional<std::filesystem::path>(); };
    settings.lifecycle.is_admin = config.is_admin;
    settings.lifecycle.probe = config.probe;
    settings.lifecycle.allow_private = config.allow_private;
    settings.lifecycle.check_timeout = std::chrono::milliseconds(1000);
    settings.lifecycle.monitor_interval = std::chrono::milliseconds(50);
    settings.lifecycle.refusal = config.deployment_problem;
    settings.access_problem = config.access_problem;
    w.hub = new SignalHub(settings, limiter, *console, logger);

    MainWindowOptions options;
    options.logo_dir = config.logo_dir.empty() ? dir.path() : config.logo_dir;
    options.language_file =
        config.language_file.empty() ? dir / "zorq_language.json" : config.language_file;
    options.is_admin = config.is_admin;
    options.enabled_terminals = [hub = w.hub] {
        return static_cast<int>(hub->terminals().enabled_count());
    };
    w.window = new MainWindow(options, *console, logger);
    w.boxes = new RecordingBoxes;
    w.window->set_message_boxes(w.boxes);
    w.server = new ServerCard(
        w.hub->lifecycle(), config.is_admin, *w.boxes,
        [win = w.window] { win->show_instructions(); }, w.window->webhook_slot());
    w.window->webhook_slot()->layout()->addWidget(w.server);
    w.server->set_status_line([win = w.window](const QString& text, const QString& color) {
        win->show_status(text, color);
    });
    return w;
}
