#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "telegram/group_directory.hpp"
#include "telegram/telegram_config.hpp"
#include "telegram/telegram_forwarder.hpp"
#include "telegram/telegram_inputs.hpp"
#include "telegram/telegram_session.hpp"

class AsyncBridge;
class ConsoleLog;
class TdJsonLibrary;
class TdReceiver;

struct TelegramServiceSettings
{
    // The TDLib JSON library (TdJsonLibrary::locate); nothing: Telegram is unavailable.
    std::optional<std::filesystem::path> library;
    std::filesystem::path working_dir = "."; // settings file and session folder
    std::string api_id;                      // deployment settings
    std::string api_hash;
    TelegramTimings timings;
};

// The Telegram subsystem: the library, the loop, the settings, the session, the group
// directory and the forwarder, wired together. The application owns one; views take the
// parts they show.
class TelegramService
{
public:
    // Takes the library without loading it (none leaves Telegram unavailable: see
    // unavailable_reason) and reads the settings file.
    TelegramService(TelegramServiceSettings settings, ConsoleLog& console);
    // Stops the loop, then lets go of the client and the library's receiver.
    ~TelegramService();
    TelegramService(const TelegramService&) = delete;
    TelegramService& operator=(const TelegramService&) = delete;

    bool available() const { return library_ != nullptr; }
    const std::string& unavailable_reason() const { return unavailable_reason_; }

    TelegramConfig& config() { return config_; }
    TelegramInputs& inputs() { return inputs_; }
    TelegramSession& session() { return *session_; }
    GroupDirectory& directory() { return *directory_; }
    TelegramForwarder& forwarder() { return *forwarder_; }
    // The loop; null when Telegram is unavailable.
    AsyncBridge* bridge() { return bridge_.get(); }

    // Rewrites the settings file from the live values. UI thread or loop. A failure is said on
    // the console and its text returned.
    std::optional<std::string> _save_tg_config();

    // Headless start: takes the saved switch and template, then reconnects. After any
    // successful reconnect with the switch on, the directory is loaded, so forwarding works
    // after a restart without pressing Load Groups. Without an authorised session it says
    // how to log in when the saved switch is on or scanning is wanted.
    void start_headless(bool scanning = false);

    // At exit: closes a logged-in client and stops the loop, waiting for neither.
    void shutdown();

    // A forwarder for the webhook pipeline that passes alerts to forwarder(); the service
    // must outlive it.
    std::unique_ptr<AlertForwarder> alert_forwarder();

private:
    ConsoleLog& console_;
    TelegramServiceSettings settings_;
    std::string unavailable_reason_;
    std::unique_ptr<TdJsonLibrary> library_;
    std::unique_ptr<AsyncBridge> bridge_;
    std::unique_ptr<TdReceiver> receiver_;
    TelegramConfig config_;
    TelegramInputs inputs_;
    std::unique_ptr<TelegramSession> session_;
    std::unique_ptr<GroupDirectory> directory_;
    std::unique_ptr<TelegramForwarder> forwarder_;
};
