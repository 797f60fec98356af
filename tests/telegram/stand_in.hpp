#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/console_log.hpp"
#include "support/temp_dir.hpp"
#include "telegram/telegram_service.hpp"

// The scripted TDLib stand-in (tools/tdjson_stand_in), driven through its control function.
// The service under test loads the same file, so both see one state.
class StandIn
{
public:
    static std::filesystem::path path();
    StandIn(); // starts from an empty script

    nlohmann::json control(const nlohmann::json& command);
    void reset(const nlohmann::json& script);
    void set(const nlohmann::json& script) { control({{"set", script}}); }
    nlohmann::json sent() { return control({{"get", "sent"}}); }
    nlohmann::json clients() { return control({{"get", "clients"}}); }
    // The "@type" of every request, in order.
    std::vector<std::string> request_types();
    nlohmann::json requests_of(const std::string& type);

private:
    using Control = const char* (*)(const char*);
    Control control_ = nullptr;
};

// An ostream whose text may be read while other threads write lines to it.
class SharedLog : public std::ostream
{
public:
    SharedLog();
    std::string text() const;
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    class Buffer : public std::streambuf
    {
    public:
        std::string text() const;

    protected:
        int overflow(int c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

    private:
        mutable std::mutex text_mutex_; // guards text_
        std::string text_;
    };
    Buffer buffer_;
};

// The account most tests log in with.
nlohmann::json test_account(const std::string& password = "");

// A service on the stand-in in a fresh folder, with short waits.
struct TelegramFixture
{
    explicit TelegramFixture(const std::filesystem::path& working_dir);
    TelegramServiceSettings settings;
    SharedLog log;
    ConsoleLog console{log};
    std::unique_ptr<TelegramService> service;
    void start();
};

// Runs a session operation and waits for its end.
LoginResult run_op(const std::function<bool(TelegramSession::Done)>& start);
// Sends the code and the code again (and the password), as a user would.
LoginResult log_in(TelegramSession& session, const std::string& password = "");
// Waits until the done callback of an operation that reports nothing was called.
bool run_and_wait(const std::function<bool(std::function<void()>)>& start);
