#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class AsyncBridge;
class TdClient;
class TdJsonLibrary;
class TdReceiver;

inline constexpr const char* TELEGRAM_SESSION = "zorq_telegram_session";

// Limits and pauses of the Telegram work; tests shorten them.
struct TelegramTimings
{
    // Longest wait for one answer. TDLib itself waits out flood waits of up to 60 s before
    // it answers, so this stays above that.
    std::chrono::milliseconds request_deadline{90'000};
    // Longest wait for log-out and close to finish.
    std::chrono::milliseconds close_deadline{15'000};
    std::chrono::milliseconds forward_gap{500};   // after each forwarded message
    std::chrono::milliseconds manual_gap{1000};   // after each message of Send to Selected
    std::chrono::milliseconds flood_second{1000}; // one second of a flood wait
};

struct StatusLine
{
    std::string text;
    std::string color;
    bool operator==(const StatusLine&) const = default;
};

enum class LoginOutcome
{
    CodeSent,
    LoggedIn,
    NeedPassword,
    InvalidPhone,
    FloodWait,
    WrongCode,
    WrongPassword,
    NotAuthorised, // reconnect found no usable session
    LoggedOut,
    Failed,
};

// What an operation ends with: the outcome and the status line to show, if any.
struct LoginResult
{
    LoginOutcome outcome = LoginOutcome::Failed;
    std::optional<StatusLine> status;
};

struct SessionSettings
{
    std::filesystem::path working_dir = "."; // holds the session folder
    std::string api_id;                      // deployment settings
    std::string api_hash;
    TelegramTimings timings;
};

// The account's Telegram session: login with phone, code and two-step password, reconnect
// from the stored session, log-out. Operations are called on the UI thread, return at once
// and finish on the bridge's loop, where they call their Done. Without the library every
// operation does nothing.
class TelegramSession
{
public:
    using Done = std::function<void(const LoginResult&)>;

    // library, bridge and receiver are null when the Telegram library is unavailable.
    TelegramSession(const TdJsonLibrary* library, AsyncBridge* bridge, TdReceiver* receiver,
                    SessionSettings settings);
    ~TelegramSession();
    TelegramSession(const TelegramSession&) = delete;
    TelegramSession& operator=(const TelegramSession&) = delete;

    bool available() const { return library_ != nullptr; }
    // Any thread.
    bool tg_connected() const { return connected_.load(); }

    // Hooks, added before the first operation; called on the loop in the order added.
    void add_after_login(std::function<void()> fn) { after_login_.push_back(std::move(fn)); }
    void add_after_reconnect(std::function<void()> fn)
    {
        after_reconnect_.push_back(std::move(fn));
    }
    void add_after_logout(std::function<void()> fn) { after_logout_.push_back(std::move(fn)); }

    // Send: nothing when the field is empty or shows its placeholder; else the status to
    // show at once ("Sending OTP...").
    std::optional<StatusLine> tg_send_code(std::string_view phone_field, Done done);
    // Verify: false when the code field is empty or shows "OTP". Acts on TDLib's current
    // authorization state: waiting for the code, it sends the code and then the password
    // when asked for; waiting for the password, it sends only the password.
    bool tg_verify_code(std::string_view code_field, std::string_view password_field, Done done);
    // Without a session folder (and no client), concludes "not authorised" without starting a
    // client.
    void tg_reconnect(Done done = {});
    // The caller has asked the user. Ends the session at Telegram, closes the client and
    // deletes the session folder and file.
    void tg_logout_account(Done done = {});
    // At exit: closes the client when logged in, without waiting.
    void disconnect();

    // Loop thread only: the client, or null.
    std::shared_ptr<TdClient> client() const { return client_; }
    // After the loop has stopped: lets the client go while its io_context still exists.
    void drop_client() { client_.reset(); }

    std::filesystem::path session_dir() const;
    const TelegramTimings& timings() const { return settings_.timings; }

private:
    struct Flows;
    friend struct Flows;

    const TdJsonLibrary* library_;
    AsyncBridge* bridge_;
    TdReceiver* receiver_;
    SessionSettings settings_;
    std::vector<std::function<void()>> after_login_;
    std::vector<std::function<void()>> after_reconnect_;
    std::vector<std::function<void()>> after_logout_;
    std::atomic<bool> connected_{false};
    std::shared_ptr<TdClient> client_; // loop thread only
};

// "@username", else "first last" trimmed, from a TDLib user object.
std::string account_display(const nlohmann::json& user);
