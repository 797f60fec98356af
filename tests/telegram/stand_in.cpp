#include "telegram/stand_in.hpp"

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <gtest/gtest.h>

using nlohmann::json;
using namespace std::chrono_literals;

std::filesystem::path StandIn::path() { return TDJSON_STAND_IN_PATH; }

StandIn::StandIn()
{
#ifdef _WIN32
    // The same module the client under test loads: one script and one request log.
    HMODULE handle = ::LoadLibraryW(path().wstring().c_str());
    if (!handle)
        throw std::runtime_error("cannot load the stand-in: error " +
                                 std::to_string(::GetLastError()));
    control_ = reinterpret_cast<Control>(
        reinterpret_cast<void*>(::GetProcAddress(handle, "tdjson_stand_in_control")));
#else
    void* handle = ::dlopen(path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw std::runtime_error(std::string("cannot load the stand-in: ") + ::dlerror());
    control_ = reinterpret_cast<Control>(::dlsym(handle, "tdjson_stand_in_control"));
#endif
    reset(json::object());
}

json StandIn::control(const json& command) { return json::parse(control_(command.dump().c_str())); }

void StandIn::reset(const json& script) { control({{"reset", script}}); }

std::vector<std::string> StandIn::request_types()
{
    std::vector<std::string> types;
    for (const auto& r : control({{"get", "requests"}}))
        types.push_back(r["request"].value("@type", ""));
    return types;
}

json StandIn::requests_of(const std::string& type)
{
    json out = json::array();
    for (const auto& r : control({{"get", "requests"}}))
        if (r["request"].value("@type", "") == type)
            out.push_back(r["request"]);
    return out;
}

SharedLog::SharedLog()
    : std::ostream(&buffer_)
{
}

std::string SharedLog::text() const { return buffer_.text(); }

std::string SharedLog::Buffer::text() const
{
    std::lock_guard lock(text_mutex_);
    return text_;
}

int SharedLog::Buffer::overflow(int c)
{
    if (c != traits_type::eof()) {
        std::lock_guard lock(text_mutex_);
        text_ += static_cast<char>(c);
    }
    return c;
}

std::streamsize SharedLog::Buffer::xsputn(const char* s, std::streamsize n)
{
    std::lock_guard lock(text_mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
}

json test_account(const std::string& password)
{
    return {{"phone", "+15550001111"}, {"code", "24680"},    {"password", password}, {"id", 777000},
            {"first_name", "Ann"},     {"last_name", "Lee"}, {"username", "annlee"}};
}

TelegramFixture::TelegramFixture(const std::filesystem::path& working_dir)
{
    settings.library = StandIn::path();
    settings.working_dir = working_dir;
    settings.api_id = "12345";
    settings.api_hash = "0123456789abcdef0123456789abcdef";
    settings.timings.request_deadline = 5s;
    settings.timings.close_deadline = 2s;
    settings.timings.forward_gap = 0ms;
    settings.timings.manual_gap = 0ms;
    settings.timings.flood_second = 1ms;
}

void TelegramFixture::start() { service = std::make_unique<TelegramService>(settings, console); }

LoginResult run_op(const std::function<bool(TelegramSession::Done)>& start)
{
    auto promise = std::make_shared<std::promise<LoginResult>>();
    auto future = promise->get_future();
    if (!start([promise](const LoginResult& r) { promise->set_value(r); })) {
        ADD_FAILURE() << "the operation did not start";
        return {};
    }
    if (future.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the operation did not end";
        return {};
    }
    return future.get();
}

LoginResult log_in(TelegramSession& session, const std::string& password)
{
    const auto sent =
        run_op([&](auto done) { return session.tg_send_code("+15550001111", done).has_value(); });
    if (sent.outcome != LoginOutcome::CodeSent)
        return sent;
    return run_op([&](auto done) { return session.tg_verify_code("24680", password, done); });
}

bool run_and_wait(const std::function<bool(std::function<void()>)>& start)
{
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    if (!start([promise] { promise->set_value(); }))
        return false;
    return future.wait_for(30s) == std::future_status::ready;
}
