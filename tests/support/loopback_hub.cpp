/*
 * Sets up logging and the work folder, then starts a hub on request and records the port its
 * server got. Tests take settings from hub_settings(), may change them, and pass them to
 * start_hub().
 */
#include "support/loopback_hub.hpp"

#include <stdexcept>

namespace fs = std::filesystem;

LoopbackHub::LoopbackHub()
{
    logger_.setup(dir_ / "zorq_connector.log", &log_console_);
    fs::create_directories(dir_ / "work");
}

HubSettings LoopbackHub::hub_settings()
{
    HubSettings settings;
    // The callback captures this, so the settings must not be used after the fixture is gone.
    settings.folders = SignalFolders{dir_ / "work", [this] { return dir_.path() / "appdata"; }};
    return settings;
}

void LoopbackHub::start_hub(const HubSettings& settings, const std::string& address,
                            std::shared_ptr<TlsServerContext> tls, WallClock clock)
{
    // A new hub is built before the assignment destroys an earlier one, so both exist for a
    // moment.
    hub_ = std::make_unique<SignalHub>(settings, limiter_, console_, logger_, std::move(clock));
    std::string error;
    if (!hub_->http_server().start(address, 0, &error, std::move(tls)))
        throw std::runtime_error(error);
    port_ = hub_->http_server().port();
}

std::string LoopbackHub::everything_written() const
{
    return console_out_.str() + log_console_.str() + read_file(dir_ / "zorq_connector.log");
}
