#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"
#include "webhook/rate_limiter.hpp"

// The real hub with its webhook server on a loopback port, for fixtures that drive it over
// HTTP: a fresh folder with the work folder and a stand-in APPDATA, the console and the log
// caught in memory, the log file in the folder. Fixtures derive from it next to
// testing::Test. The hub goes first, before anything it uses.
class LoopbackHub
{
protected:
    LoopbackHub();

    // Folders inside dir_: "work" as the working folder, "appdata" as APPDATA.
    HubSettings hub_settings();
    // Builds the hub (replacing any earlier one) and starts its server on `address`, any free
    // port; throws when the server does not start.
    void start_hub(const HubSettings& settings, const std::string& address = "127.0.0.1",
                   std::shared_ptr<TlsServerContext> tls = nullptr, WallClock clock = system_now);
    // Console, the log's console copy and the log file, one after the other.
    std::string everything_written() const;

    TempDir dir_;
    std::ostringstream console_out_, log_console_;
    ConsoleLog console_{console_out_};
    AppLogger logger_;
    RateLimiter limiter_;
    std::unique_ptr<SignalHub> hub_;
    std::uint16_t port_ = 0;
};
