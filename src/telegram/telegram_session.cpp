#include "telegram/telegram_session.hpp"

#include <charconv>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "base/localisation.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "telegram/async_bridge.hpp"
#include "telegram/session_key.hpp"
#include "telegram/td_client.hpp"
#include "telegram/td_errors.hpp"
#include "telegram/td_json_library.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* ORANGE = "#FF9800";
constexpr const char* BLUE = "#2196F3";
constexpr const char* RED = "#f44336";
constexpr const char* GREEN = "#4CAF50";
constexpr const char* GREY = "#999";

// Compared as strings with the state reported by the client, so the spelling must match TDLib's
// type names exactly.
constexpr const char* WAIT_PARAMETERS = "authorizationStateWaitTdlibParameters";
constexpr const char* WAIT_CODE = "authorizationStateWaitCode";
constexpr const char* WAIT_PASSWORD = "authorizationStateWaitPassword";
constexpr const char* READY = "authorizationStateReady";
constexpr const char* CLOSED = "authorizationStateClosed";

LoginResult result(LoginOutcome outcome, std::optional<StatusLine> status = std::nullopt)
{
    return {outcome, std::move(status)};
}

// Cuts by code points and not by bytes, so a long message is not split inside a UTF-8 character.
StatusLine failure_line(const std::string& message)
{
    return {"❌ " + text::first_code_points(message, 40), RED};
}

LoginResult connected_result(const json& user)
{
    return result(LoginOutcome::LoggedIn,
                  StatusLine{"🟢 Connected  •  " + account_display(user), GREEN});
}

void call(const TelegramSession::Done& done, const LoginResult& r)
{
    if (done)
        done(r);
}

// The login fields hold their placeholder as real text, so an untouched field arrives as that text
// and must count as empty.
bool is_placeholder_or_empty(std::string_view trimmed, std::string_view placeholder)
{
    return trimmed.empty() || trimmed == placeholder;
}

// Accepts a whole decimal number above zero, with blanks around it allowed. " 42 " gives 42; "42a"
// is refused because parsing stops before the end, "0" and "-5" by the range check, and a number
// too large for int by the error code.
std::optional<int> positive_int(const std::string& text)
{
    int value = 0;
    const auto t = text::trim(text);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

// Prefers the first active username, then the editable one, then the full name. Missing fields or
// fields of another type are skipped, so the result may be empty. With first name "A" and no last
// name, the joined "A " is trimmed to "A".
std::string account_display(const json& user)
{
    std::string username;
    if (const auto u = user.find("usernames"); u != user.end() && u->is_object()) {
        const auto active = u->find("active_usernames");
        if (active != u->end() && active->is_array() && !active->empty() &&
            active->front().is_string())
            username = active->front().get<std::string>();
        else if (const auto e = u->find("editable_username"); e != u->end() && e->is_string())
            username = e->get<std::string>();
    }
    if (!username.empty())
        return "@" + username;
    const auto field = [&](const char* name) {
        const auto it = user.find(name);
        return it != user.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return std::string(text::trim(field("first_name") + " " + field("last_name")));
}

// The coroutines of the session; all run on the loop.
struct TelegramSession::Flows
{
    // The client, created and given its parameters when needed; the error otherwise.
    static asio::awaitable<std::optional<TdError>> ensure_client(TelegramSession& s)
    {
        if (s.client_ && s.client_->authorization_state() == CLOSED)
            s.client_.reset(); // closed by TDLib (session revoked elsewhere): start afresh
        if (!s.client_) {
            // The library is mapped at the first client, not at start.
            std::string error;
            if (!s.library_->ensure_loaded(&error))
                co_return TdError{0, "Telegram client library not available (" + error + ")"};
        }
        if (!s.client_)
            s.client_ = TdClient::create(*s.library_, *s.receiver_, s.bridge_->loop(),
                                         s.settings_.timings.request_deadline);
        auto client = s.client_;
        if (client->authorization_state().empty()) {
            // A client stays silent until its first request.
            json state_request = {{"@type", "getAuthorizationState"}};
            auto state = co_await client->request(std::move(state_request));
            if (!state.ok())
                co_return state.error;
        }
        if (client->authorization_state() == WAIT_PARAMETERS) {
            // TDLib keeps no parameters: they go with every start.
            const auto api_id = positive_int(s.settings_.api_id);
            if (!api_id || text::trim(s.settings_.api_hash).empty())
                co_return TdError{0, "Telegram API id and hash are not configured"};
            std::string key, error;
            if (!prepare_session_folder(s.session_dir(), &key, &error))
                co_return TdError{0, error};
            auto answer = co_await client->request(parameters(s, *api_id, key));
            if (!answer.ok())
                co_return answer.error;
            if (!co_await client->wait_for_state(
                    [](const std::string& st) { return st != WAIT_PARAMETERS; },
                    client->deadline()))
                co_return TdError{TD_TIMEOUT_CODE, TD_TIMEOUT_TEXT};
        }
        co_return std::nullopt;
    }

    // Builds the request from the trimmed settings. The database path goes through path_utf8
    // because JSON text is UTF-8.
    static json parameters(TelegramSession& s, int api_id, const std::string& key)
    {
        return {{"@type", "setTdlibParameters"},
                {"use_test_dc", false},
                {"database_directory", path_utf8(s.session_dir())},
                {"files_directory", ""},
                {"database_encryption_key", key},
                {"use_file_database", true},
                {"use_chat_info_database", true},
                {"use_message_database", true},
                {"use_secret_chats", false},
                {"api_id", api_id},
                {"api_hash", std::string(text::trim(s.settings_.api_hash))},
                {"system_language_code", current_language()},
                {"device_model", "Desktop"},
                {"system_version", ""},
                {"application_version", VELQUOR_VERSION}};
    }

    // Keeps the callback in one place: whichever way send_code_steps returns, done is called once
    // with its result. The phone is taken by value because the coroutine outlives the caller's
    // string.
    static asio::awaitable<void> send_code(TelegramSession& s, std::string phone, Done done)
    {
        LoginResult r = co_await send_code_steps(s, std::move(phone));
        call(done, r);
    }

    // Asks TDLib to send a code and turns its answer into an outcome and a status line. Known
    // failures get a short text of their own; others show TDLib's message, shortened.
    static asio::awaitable<LoginResult> send_code_steps(TelegramSession& s, std::string phone)
    {
        if (auto error = co_await ensure_client(s))
            co_return result(LoginOutcome::Failed, failure_line(error->message));
        json phone_request = {{"@type", "setAuthenticationPhoneNumber"},
                              {"phone_number", phone},
                              {"settings", nullptr}};
        auto answer = co_await s.client_->request(std::move(phone_request));
        if (answer.ok())
            co_return result(LoginOutcome::CodeSent,
                             StatusLine{"📨 " + get_text("tg_otp_sent"), BLUE});
        const auto failure = classify_td_error(*answer.error);
        if (failure.kind == TdFailure::InvalidPhone)
            co_return result(LoginOutcome::InvalidPhone, StatusLine{"❌ Invalid phone!", RED});
        // The wait comes from the classified error: 30 seconds shows as "Flood wait 30s".
        if (failure.kind == TdFailure::FloodWait)
            co_return result(
                LoginOutcome::FloodWait,
                StatusLine{"❌ Flood wait " + std::to_string(failure.seconds) + "s", RED});
        co_return result(LoginOutcome::Failed, failure_line(answer.error->message));
    }

    static asio::awaitable<void> verify(TelegramSession& s, std::string code, std::string password,
                                        Done done)
    {
        LoginResult r = co_await verify_steps(s, std::move(code), std::move(password));
        call(done, r);
    }

    // Continues from the state the client is in, so a repeated Verify resumes where the previous
    // one ended instead of starting again with the code.
    static asio::awaitable<LoginResult> verify_steps(TelegramSession& s, std::string code,
                                                     std::string password)
    {
        if (auto error = co_await ensure_client(s))
            co_return result(LoginOutcome::Failed, failure_line(error->message));
        auto client = s.client_;
        const std::string state = client->authorization_state();
        // Already logged in: the code is not sent, and only the account is read.
        if (state == READY)
            co_return co_await on_login(s, client, true);
        // The code was accepted earlier and the password is still missing, so the code would be
        // out of place now.
        if (state == WAIT_PASSWORD)
            co_return co_await password_step(s, client, password);

        // Any other state lets TDLib judge the code ("... unexpected" before Send).
        json code_request = {{"@type", "checkAuthenticationCode"}, {"code", code}};
        auto answer = co_await client->request(std::move(code_request));
        if (!answer.ok()) {
            if (classify_td_error(*answer.error).kind == TdFailure::InvalidCode)
                co_return result(LoginOutcome::WrongCode,
                                 StatusLine{"❌ " + get_text("tg_wrong_otp"), RED});
            co_return result(LoginOutcome::Failed, failure_line(answer.error->message));
        }
        // An accepted code leads either to a finished login or to the password stage, and the
        // state update tells which. Other states on the way are ignored until the deadline.
        const auto next = co_await client->wait_for_state(
            [](const std::string& st) { return st == READY || st == WAIT_PASSWORD; },
            client->deadline());
        if (!next)
            co_return result(LoginOutcome::Failed, failure_line(TD_TIMEOUT_TEXT));
        if (*next == WAIT_PASSWORD)
            co_return co_await password_step(s, client, password);
        co_return co_await on_login(s, client, true);
    }

    static asio::awaitable<LoginResult>
    password_step(TelegramSession& s, std::shared_ptr<TdClient> client, std::string password)
    {
        // Not sent to TDLib. The client stays in the password state, so the next Verify comes
        // straight back here with whatever was typed.
        if (password.empty())
            co_return result(LoginOutcome::NeedPassword,
                             StatusLine{"⚠️ " + get_text("tg_need_2fa"), ORANGE});
        json password_request = {{"@type", "checkAuthenticationPassword"}, {"password", password}};
        auto answer = co_await client->request(std::move(password_request));
        if (!answer.ok()) {
            if (classify_td_error(*answer.error).kind == TdFailure::WrongPassword)
                co_return result(LoginOutcome::WrongPassword,
                                 StatusLine{"❌ " + get_text("tg_wrong_2fa"), RED});
            co_return result(LoginOutcome::Failed); // shows nothing
        }
        // The password was accepted, but the login counts only once TDLib reports the ready state.
        if (!co_await client->wait_for_state([](const std::string& st) { return st == READY; },
                                             client->deadline()))
            co_return result(LoginOutcome::Failed);
        // The false flag makes a failure to read the account silent, as with the other
        // unclassified failures of this step.
        co_return co_await on_login(s, client, false);
    }

    // _tg_on_login
    static asio::awaitable<LoginResult>
    on_login(TelegramSession& s, std::shared_ptr<TdClient> client, bool from_code_step)
    {
        s.connected_ = true; // first, so it stays when reading the account fails
        json me_request = {{"@type", "getMe"}};
        auto me = co_await client->request(std::move(me_request));
        // The outcome is still LoggedIn, but the method returns here and the login hooks do not
        // run. The error text is shown only when coming from the code step.
        if (!me.ok())
            co_return from_code_step
                ? result(LoginOutcome::LoggedIn, failure_line(me.error->message))
                : result(LoginOutcome::LoggedIn);
        auto r = connected_result(me.value);
        // Run on the loop before the result is handed to done, so their work is finished when the
        // caller hears of the login.
        for (const auto& hook : s.after_login_)
            hook();
        co_return r;
    }

    // Resumes a stored login without asking for anything. An error from ensure_client is not
    // reported: it ends as NotAuthorised without a status, like a session that is not logged in.
    static asio::awaitable<void> reconnect(TelegramSession& s, Done done)
    {
        std::error_code ec;
        // With neither a client nor a session folder there is nothing to resume, and going on
        // would create the folder. The error_code overload keeps a file system error from
        // throwing.
        if (!s.client_ && !fs::exists(s.session_dir(), ec)) {
            call(done, result(LoginOutcome::NotAuthorised)); // never logged in here
            co_return;
        }
        LoginResult r = result(LoginOutcome::NotAuthorised);
        // The empty optional means success, hence the negation. client_ is read only after that,
        // because ensure_client may have just created it.
        if (!co_await ensure_client(s) && s.client_->authorization_state() == READY) {
            s.connected_ = true;
            json me_request = {{"@type", "getMe"}};
            auto me = co_await s.client_->request(std::move(me_request));
            r = me.ok() ? connected_result(me.value) : result(LoginOutcome::LoggedIn);
            // Run even when reading the account failed, since the session is connected either way.
            // These are separate from the login hooks, which a reconnect does not run.
            for (const auto& hook : s.after_reconnect_)
                hook();
        }
        call(done, r);
    }

    // Logs out at TDLib if it can, then forgets the client and deletes the local session in any
    // case. The result is LoggedOut even if TDLib did not confirm.
    static asio::awaitable<void> logout(TelegramSession& s, Done done)
    {
        if (auto client = s.client_) {
            // Applies to each of the four waits below separately, not to their sum.
            const auto limit = s.settings_.timings.close_deadline;
            const auto closed = [](const std::string& st) { return st == CLOSED; };
            if (client->authorization_state() != CLOSED) {
                json logout_request = {{"@type", "logOut"}};
                co_await client->request(std::move(logout_request), limit);
                // The answer to logOut is ignored; only the closed state counts. If it does not
                // come in time, a plain close is tried so that TDLib lets go of its files.
                if (!co_await client->wait_for_state(closed, limit)) {
                    json close_request = {{"@type", "close"}};
                    co_await client->request(std::move(close_request), limit);
                    co_await client->wait_for_state(closed, limit);
                }
            }
        }
        // The local copy has gone out of scope with the block above, so this releases the
        // session's own reference before the folder is deleted.
        s.client_.reset();
        s.connected_ = false;
        for (const auto& hook : s.after_logout_)
            hook();
        std::error_code ec;
        const auto dir = s.session_dir();
        auto file = dir;
        // Appends to the name without a separator: for a folder "a/b" this gives "a/b.session",
        // beside the folder and not inside it.
        file += ".session";
        // Errors are collected in ec and not looked at, so one failed removal does not prevent the
        // next. A path that does not exist is no error here.
        fs::remove_all(dir, ec);
        fs::remove_all(file, ec);
        fs::remove(session_key_file(dir), ec);
        call(done, result(LoginOutcome::LoggedOut,
                          StatusLine{"⚪ " + get_text("tg_not_connected"), GREY}));
    }

    // Closes the client but keeps the stored login, so a later reconnect can resume it. Neither
    // client_ nor connected_ is changed, and the closed state is not awaited.
    static asio::awaitable<void> disconnect(TelegramSession& s)
    {
        if (auto client = s.client_) {
            json close_request = {{"@type", "close"}};
            co_await client->request(std::move(close_request), s.settings_.timings.close_deadline);
        }
    }
};

// library_ is kept only when all three pointers are given, so a non-null library_ implies a usable
// bridge and receiver.
TelegramSession::TelegramSession(const TdJsonLibrary* library, AsyncBridge* bridge,
                                 TdReceiver* receiver, SessionSettings settings)
    : library_(library && bridge && receiver ? library : nullptr)
    , bridge_(bridge)
    , receiver_(receiver)
    , settings_(std::move(settings))
{
}

TelegramSession::~TelegramSession() = default;

fs::path TelegramSession::session_dir() const { return settings_.working_dir / TELEGRAM_SESSION; }

// Returns the interim status line when the request was started. Nothing is returned for an empty
// field, the placeholder or an unavailable session, and done is then not called.
std::optional<StatusLine> TelegramSession::tg_send_code(std::string_view phone_field, Done done)
{
    const auto phone = text::trim(phone_field);
    if (!available() || is_placeholder_or_empty(phone, get_text("tg_phone")))
        return std::nullopt;
    // The view points into the caller's text, so the coroutine gets its own string.
    bridge_->run(Flows::send_code(*this, std::string(phone), std::move(done)));
    return StatusLine{"📨 Sending OTP...", ORANGE};
}

// Returns whether the check was started; if not, done is not called. A code is required even when
// only the password is still missing.
bool TelegramSession::tg_verify_code(std::string_view code_field, std::string_view password_field,
                                     Done done)
{
    const auto code = text::trim(code_field);
    if (!available() || is_placeholder_or_empty(code, "OTP"))
        return false;
    auto password = std::string(text::trim(password_field));
    // The password field's placeholder counts as no password, which leads to NeedPassword if the
    // account asks for one.
    if (password == "2FA")
        password.clear();
    bridge_->run(Flows::verify(*this, std::string(code), std::move(password), std::move(done)));
    return true;
}

// When Telegram is unavailable, done is dropped without a call, so callers must not wait for it.
void TelegramSession::tg_reconnect(Done done)
{
    if (available())
        bridge_->run(Flows::reconnect(*this, std::move(done)));
}

void TelegramSession::tg_logout_account(Done done)
{
    if (available())
        bridge_->run(Flows::logout(*this, std::move(done)));
}

void TelegramSession::disconnect()
{
    // Without a login there is nothing to close here. The call only queues the request and returns
    // at once.
    if (available() && tg_connected())
        bridge_->run(Flows::disconnect(*this));
}
