#pragma once

// Whole instances and slave stand-ins on loopback, for the relay's tests.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "relay/slave_relay.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "webhook/http_server.hpp"
#include "webhook/rate_limiter.hpp"

namespace loopback {

using namespace std::chrono_literals;

inline constexpr auto GENEROUS = GENEROUS_WAIT;

inline std::string local_url(std::uint16_t port, const std::string& path = "")
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Console text that the test may read while the relay's thread still writes.
class ConsoleText : private std::streambuf, public std::ostream
{
public:
    ConsoleText()
        : std::ostream(this)
    {
    }

    std::string text() const
    {
        std::lock_guard lock(mutex_);
        return text_;
    }
    bool contains(const std::string& piece) const
    {
        return text().find(piece) != std::string::npos;
    }
    std::size_t count(const std::string& piece) const
    {
        const auto all = text();
        std::size_t n = 0;
        for (auto pos = all.find(piece); pos != std::string::npos; pos = all.find(piece, pos + 1))
            ++n;
        return n;
    }

private:
    int overflow(int c) override
    {
        if (c != std::streambuf::traits_type::eof()) {
            std::lock_guard lock(mutex_);
            text_.push_back(static_cast<char>(c));
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

    mutable std::mutex mutex_; // guards text_
    std::string text_;
};

// A whole application on loopback: its own folder, console and webhook server.
struct Instance
{
    Instance()
    {
        HubSettings settings;
        settings.folders.working_dir = dir.path();
        settings.folders.appdata = [] { return std::optional<std::filesystem::path>(); };
        hub = std::make_unique<SignalHub>(settings, limiter, console, logger);
        std::string error;
        if (!hub->http_server().start("127.0.0.1", 0, &error))
            throw std::runtime_error(error);
    }

    std::filesystem::path signal_file() const { return dir / SIGNAL_FILE; }
    std::string webhook_url() const { return local_url(hub->http_server().port(), "/webhook"); }

    // Relays this instance's alerts to the given URLs (rows without a record are relayed to).
    SlaveRelay& relay_to(const std::vector<std::string>& urls, SlaveRelaySettings settings = {})
    {
        settings.config_file = dir / MULTI_ACCOUNT_FILE;
        auto relay = std::make_unique<SlaveRelay>(settings, console);
        auto& ref = *relay;
        for (const auto& url : urls)
            relay->add_row(url);
        hub->set_slave_forwarder(std::move(relay));
        return ref;
    }

    TempDir dir;
    RateLimiter limiter;
    ConsoleText out;
    ConsoleLog console{out};
    AppLogger logger;
    std::unique_ptr<SignalHub> hub;
};

// A slave stand-in that answers every request the same way and keeps what it was sent.
// What it keeps is shared with the handler: the server's connection threads may still run
// a request after the stand-in is gone.
struct StubSlave
{
    struct Kept
    {
        std::mutex mutex; // guards requests
        std::vector<HttpRequest> requests;
    };

    explicit StubSlave(HttpResponse answer)
        : server([kept = kept, answer](const HttpRequest& request) {
            std::lock_guard lock(kept->mutex);
            kept->requests.push_back(request);
            return answer;
        })
    {
        std::string error;
        if (!server.start("127.0.0.1", 0, &error))
            throw std::runtime_error(error);
    }

    std::vector<HttpRequest> received()
    {
        std::lock_guard lock(kept->mutex);
        return kept->requests;
    }
    std::size_t received_count()
    {
        std::lock_guard lock(kept->mutex);
        return kept->requests.size();
    }

    std::shared_ptr<Kept> kept = std::make_shared<Kept>();
    HttpServer server;
};

// Answers every request 200 on one thread of its own, whatever the number of connections,
// and counts them: a healthy slave that adds no threads while it works.
class CountingSlave
{
public:
    CountingSlave()
    {
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~CountingSlave()
    {
        ioc_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::size_t received_count() const { return count_.load(); }

private:
    struct Exchange
    {
        explicit Exchange(boost::asio::ip::tcp::socket s)
            : socket(std::move(s))
        {
        }
        boost::asio::ip::tcp::socket socket;
        boost::beast::flat_buffer buffer;
        boost::beast::http::request<boost::beast::http::string_body> request;
        boost::beast::http::response<boost::beast::http::string_body> response;
    };

    void accept()
    {
        acceptor_.async_accept(
            [this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
                if (ec)
                    return;
                serve(std::make_shared<Exchange>(std::move(socket)));
                accept();
            });
    }

    void serve(std::shared_ptr<Exchange> x)
    {
        namespace http = boost::beast::http;
        http::async_read(
            x->socket, x->buffer, x->request, [this, x](boost::system::error_code ec, std::size_t) {
                if (ec)
                    return;
                ++count_;
                x->response = {http::status::ok, 11};
                x->response.set(http::field::content_type, "application/json");
                x->response.body() = "{}";
                x->response.prepare_payload();
                http::async_write(
                    x->socket, x->response, [x](boost::system::error_code, std::size_t) {
                        boost::system::error_code ignored;
                        x->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
                    });
            });
    }

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_{
        ioc_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    std::atomic<std::size_t> count_{0};
    std::thread thread_;
};

// Listens but never accepts: connections complete in the backlog and no answer ever comes.
struct SilentSlave
{
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor{
        ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
};

} // namespace loopback
