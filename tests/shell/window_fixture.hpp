#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QString>

#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "shell/main_window.hpp"
#include "support/recording_boxes.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_wait.hpp"
#include "webhook/rate_limiter.hpp"
#include "webhook/server_card.hpp"

// A probe stand-in on 127.0.0.1 that also counts the connections it accepted.
class CountingProbe
{
public:
    CountingProbe();
    ~CountingProbe();
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A loopback port that nothing listens on at the moment.
std::uint16_t free_port();
// True when a TCP connection to 127.0.0.1:port opens.
bool can_connect(std::uint16_t port);

// A hub and its window with the webhook card in place, wired as the program wires them.
// Never destroyed, as in the program (see app/main.cpp).
struct WindowUnderTest
{
    SignalHub* hub = nullptr;
    MainWindow* window = nullptr;
    ServerCard* server = nullptr;
    RecordingBoxes* boxes = nullptr;
    std::ostringstream* console_out = nullptr;
};

struct WindowConfig
{
    bool is_admin = true;
    // Never the public default: a closed loopback port unless a test sets its listener.
    ProbeAddress probe{"127.0.0.1", 1, 80};
    bool allow_private = true;
    std::filesystem::path logo_dir{};
    std::filesystem::path language_file{};
    // A settings file that guards access and could not be read.
    std::optional<std::string> deployment_problem{};
    std::optional<std::string> access_problem{};
};

WindowUnderTest make_window(const WindowConfig& config);
