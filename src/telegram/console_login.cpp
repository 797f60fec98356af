/*
 * Leads a user through the Telegram login on a console. It tries to reconnect first and asks for
 * the phone number, code and password only as far as the outcomes demand. Each step starts an
 * asynchronous session operation and blocks in await_result until the callback delivers a
 * LoginResult, which decides the next step. Three refused codes or passwords end the login with
 * exit code 1.
 */
#include "telegram/console_login.hpp"

#include <future>
#include <iostream>

#include "base/text.hpp"
#include "telegram/session_key.hpp"
#include "telegram/telegram_service.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

constexpr int ATTEMPTS = 3;

// Runs one session operation and waits for its end.
template <typename Start> LoginResult await_result(TelegramService& service, Start start)
{
    // Shared with the callback, which may still fire after the wait below has given up; the
    // promise must outlive this call then.
    auto promise = std::make_shared<std::promise<LoginResult>>();
    auto result = promise->get_future();
    const bool started = start([promise](const LoginResult& r) { promise->set_value(r); });
    if (!started)
        return {LoginOutcome::Failed, std::nullopt};
    // Each step has its own deadline; this only guards against a loop that stopped.
    const auto limit = service.session().timings().request_deadline * 8;
    // The calling thread blocks here, so this must not run on the thread that delivers the
    // callback. A request deadline of 10 s gives a limit of 80 s.
    if (result.wait_for(limit) != std::future_status::ready)
        return {LoginOutcome::Failed, StatusLine{"❌ Telegram did not answer in time", ""}};
    return result.get();
}

void show(std::ostream& out, const LoginResult& r)
{
    if (r.status)
        out << r.status->text << "\n";
}

std::string ask(std::istream& in, std::ostream& out, const char* prompt)
{
    out << prompt << std::flush;
    std::string line;
    std::getline(in, line);
    return std::string(text::trim(line));
}

int logged_in(TelegramService& service, std::ostream& out, const LoginResult& r)
{
    show(out, r);
    out << "✅ Telegram session stored in " << path_utf8(service.session().session_dir()) << "\n";
    return 0;
}

} // namespace

std::string read_console_secret(std::istream& in, std::ostream& out)
{
    std::string line;
#ifdef _WIN32
    HANDLE console = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // Echo is switched off only for the process's real console; a redirected or substituted stream
    // is read as it is.
    const bool hide = &in == &std::cin && ::GetConsoleMode(console, &mode);
    if (hide)
        ::SetConsoleMode(console, mode & ~ENABLE_ECHO_INPUT);
    std::getline(in, line);
    if (hide) {
        ::SetConsoleMode(console, mode);
        out << "\n";
    }
#else
    termios saved{};
    const bool hide =
        &in == &std::cin && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        // Only the echo bit changes; line editing stays on, and TCSAFLUSH drops whatever was typed
        // before the prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::getline(in, line);
    if (hide) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed either, so the line is ended here.
        out << "\n";
    }
#endif
    return std::string(text::trim(line));
}

int telegram_console_login(TelegramService& service, std::istream& in, std::ostream& out,
                           SecretReader read_secret)
{
    if (!service.available()) {
        out << "❌ Telegram client library not available (" << service.unavailable_reason() << ")\n";
        return 1;
    }
    auto& session = service.session();
    const auto resumed = await_result(service, [&](auto done) {
        session.tg_reconnect(std::move(done));
        return true;
    });
    if (resumed.outcome == LoginOutcome::LoggedIn) {
        show(out, resumed);
        out << "✅ Already logged in; log out from the window to change the account.\n";
        return 0;
    }

    const auto phone = ask(in, out, "Phone number (international form, e.g. +15551234567): ");
    service.inputs().set_phone_field(phone);
    const auto sent = await_result(service, [&](auto done) {
        // No value means that nothing was started: await_result then returns Failed without a
        // status, which selects the message about the missing number below.
        return session.tg_send_code(phone, std::move(done)).has_value();
    });
    if (sent.outcome != LoginOutcome::CodeSent) {
        show(out, sent);
        if (!sent.status)
            out << "❌ No phone number given\n";
        return 1;
    }
    show(out, sent);

    std::string code;
    LoginResult r;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        code = ask(in, out, "Login code: ");
        r = await_result(
            service, [&](auto done) { return session.tg_verify_code(code, "", std::move(done)); });
        if (r.outcome == LoginOutcome::LoggedIn)
            return logged_in(service, out, r);
        // Only a wrong code earns another try. Ended input stops the loop too, as further reads
        // would give nothing but empty codes.
        if (r.outcome != LoginOutcome::WrongCode || !in)
            break;
        show(out, r);
    }
    if (r.outcome != LoginOutcome::NeedPassword) {
        show(out, r);
        return 1;
    }
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        out << "Two-step password: " << std::flush;
        const auto password = read_secret(in, out);
        r = await_result(service, [&](auto done) {
            // The password goes out together with the code accepted above, so code has to survive
            // the first loop.
            return session.tg_verify_code(code, password, std::move(done));
        });
        if (r.outcome == LoginOutcome::LoggedIn)
            return logged_in(service, out, r);
        show(out, r);
        // NeedPassword counts as a refused try here, so the user is asked again just as after a
        // wrong password.
        if ((r.outcome != LoginOutcome::WrongPassword && r.outcome != LoginOutcome::NeedPassword) ||
            !in)
            break;
    }
    return 1;
}
