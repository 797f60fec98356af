#include "webhook/http_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

// Pause before accepting again after the system refused an accept (out of descriptors
// or memory); the pending clients wait in the backlog meanwhile.
constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{100};

// After an error reply, how long unread request bytes are drained before closing, so
// that the peer reads the reply instead of a reset.
constexpr std::chrono::milliseconds LINGER_TIME{1000};

constexpr std::size_t DRAIN_CHUNK = 4096;

constexpr std::string_view CONTINUE_REPLY = "HTTP/1.1 100 Continue\r\n\r\n";

const boost::system::error_category& http_error_category()
{
    static const boost::system::error_category& category =
        http::make_error_code(http::error::bad_method).category();
    return category;
}

std::string error_json(std::string_view message)
{
    // Handler messages may carry any bytes; invalid UTF-8 must not make the reply throw.
    auto quoted = nlohmann::json(std::string(message))
                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return R"({"status": "error", "message": )" + quoted + "}";
}

std::string address_text(net::ip::address address)
{
    // A dual-stack listener reports IPv4 callers as ::ffff:a.b.c.d; the routes key on
    // the plain form.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

void append_number(std::string& out, std::size_t value)
{
    std::array<char, 24> digits;
    auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

bool is_header_safe(std::string_view value)
{
    return value.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl>
{
    class Connection;

    // The listening side of one start(); owned and torn down by the owner's thread.
    struct Listener
    {
        // Declared first so that it outlives the pending accept that targets its socket.
        std::unique_ptr<Connection> spare;
        net::io_context ioc{1};
        tcp::acceptor acceptor{ioc};
        net::steady_timer retry{ioc};
        std::thread thread;
    };

    Impl(HttpHandler h, HttpServerLimits l)
        : handler(std::move(h))
        , limits(l)
    {
    }

    void accept_next(Listener& listener);
    void on_accept(Listener& listener, const error_code& ec);
    void retry_accept(Listener& listener);
    void launch(Listener& listener);
    void release(Connection* connection);

    const HttpHandler handler;
    const HttpServerLimits limits;

    std::atomic<bool> running{false};
    std::atomic<std::uint16_t> port{0};
    std::unique_ptr<Listener> listener; // start/stop thread only

    // Guards connections: registered by the accept thread, removed by each connection's
    // own thread as it ends, walked by stop().
    std::mutex connections_mutex;
    std::vector<Connection*> connections;
};

// One accepted connection. Everything but notify_stop() runs on the connection's own
// thread, which drives its private io_context so that reads and writes carry deadlines.
class HttpServer::Impl::Connection
{
public:
    Connection()
        : ioc_(1)
        , stream_(ioc_)
    {
    }

    tcp::socket& socket() { return stream_.socket(); }

    void run(std::shared_ptr<Impl> server);

    // Any thread, under the server's connections mutex.
    void notify_stop()
    {
        net::post(ioc_, [this] { on_server_stop(); });
    }

private:
    const HttpServerLimits& limits() const { return server_->limits; }

    void start_request();
    void on_header(const error_code& ec);
    void read_body();
    void on_read(const error_code& ec);
    void on_read_error(const error_code& ec);
    void handle();
    void send(int status, std::string_view content_type, std::string body, bool keep_alive);
    void send_error(int status, std::string_view message);
    void on_write(const error_code& ec);
    void linger();
    void drain();
    void close();
    void on_server_stop();

    net::io_context ioc_;
    beast::tcp_stream stream_;
    std::shared_ptr<Impl> server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    std::string head_;
    std::string body_;
    std::chrono::steady_clock::time_point read_deadline_;
    bool keep_alive_ = false;
    bool linger_ = false;
    bool stopping_ = false;
};

void HttpServer::Impl::Connection::run(std::shared_ptr<HttpServer::Impl> server)
{
    server_ = std::move(server);
    error_code ec;
    // Replies go out in one write, but pipelined ones would otherwise wait for the
    // peer's delayed ACK.
    socket().set_option(tcp::no_delay(true), ec);
    auto endpoint = socket().remote_endpoint(ec);
    if (!ec)
        request_.peer_address = address_text(endpoint.address());
    try {
        start_request();
        ioc_.run();
    } catch (...) {
        // Only allocation failures get here; the connection is dropped, the server goes on.
    }
    server_->release(this);
}

void HttpServer::Impl::Connection::start_request()
{
    if (stopping_)
        return close();
    parser_.emplace();
    parser_->body_limit(limits().body_limit);
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(limits().header_limit, std::numeric_limits<std::uint32_t>::max())));
    // One deadline for the whole request, so a client trickling bytes cannot hold the
    // thread longer than a silent one.
    read_deadline_ = std::chrono::steady_clock::now() + limits().read_timeout;
    stream_.expires_at(read_deadline_);
    http::async_read_header(stream_, buffer_, *parser_,
                            [this](const error_code& ec, std::size_t) { on_header(ec); });
}

void HttpServer::Impl::Connection::on_header(const error_code& ec)
{
    if (ec)
        return on_read_error(ec);
    if (!parser_->is_done() &&
        beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
        // Clients that ask first would otherwise wait a second before sending the body.
        stream_.expires_after(limits().write_timeout);
        net::async_write(stream_, net::buffer(CONTINUE_REPLY.data(), CONTINUE_REPLY.size()),
                         [this](const error_code& ec, std::size_t) {
                             if (ec)
                                 return close();
                             read_body();
                         });
        return;
    }
    read_body();
}

void HttpServer::Impl::Connection::read_body()
{
    if (parser_->is_done())
        return handle();
    stream_.expires_at(read_deadline_);
    http::async_read(stream_, buffer_, *parser_,
                     [this](const error_code& ec, std::size_t) { on_read(ec); });
}

void HttpServer::Impl::Connection::on_read(const error_code& ec)
{
    if (ec)
        return on_read_error(ec);
    handle();
}

void HttpServer::Impl::Connection::on_read_error(const error_code& ec)
{
    if (ec == http::error::body_limit)
        return send_error(413, "Request body too large");
    if (ec == http::error::header_limit)
        return send_error(431, "Request header fields too large");
    if (ec.category() == http_error_category() && ec != http::error::end_of_stream)
        return send_error(400, "Malformed HTTP request");
    // Time-outs, resets and a clean close between requests: nobody to answer.
    close();
}

void HttpServer::Impl::Connection::handle()
{
    auto& message = parser_->get();
    request_.method.assign(message.method_string());
    auto target = message.target();
    request_.path.assign(target.substr(0, target.find('?')));
    request_.content_type.assign(message[http::field::content_type]);
    request_.forwarded_for.assign(message["X-Forwarded-For"]);
    request_.velquor_via.assign(message["X-Velquor-Via"]);
    request_.body = std::move(message.body());
    const bool keep_alive = message.keep_alive() && !stopping_;

    HttpResponse response;
    try {
        response = server_->handler(request_);
    } catch (const std::exception& e) {
        response = {500, "application/json", error_json(e.what())};
    } catch (...) {
        response = {500, "application/json", error_json("Internal server error")};
    }
    // An idle keep-alive connection should not pin the last body (up to the body limit).
    request_.body = std::string();
    send(response.status, response.content_type, std::move(response.body), keep_alive);
}

void HttpServer::Impl::Connection::send(int status, std::string_view content_type, std::string body,
                                        bool keep_alive)
{
    if (status < 100 || status > 999)
        status = 500;
    const auto known = http::int_to_status(static_cast<unsigned>(status));

    // Written by hand into a reused string: a Beast response would allocate every field.
    head_.assign("HTTP/1.1 ");
    append_number(head_, static_cast<std::size_t>(status));
    head_ += ' ';
    if (known != http::status::unknown)
        head_.append(http::obsolete_reason(known));
    head_.append("\r\nServer: Velquor\r\n");
    if (!content_type.empty() && is_header_safe(content_type)) {
        head_.append("Content-Type: ");
        head_.append(content_type);
        head_.append("\r\n");
    }
    head_.append("Content-Length: ");
    append_number(head_, body.size());
    head_.append(keep_alive ? "\r\nConnection: keep-alive\r\n\r\n"
                            : "\r\nConnection: close\r\n\r\n");
    body_ = std::move(body);
    keep_alive_ = keep_alive;

    stream_.expires_after(limits().write_timeout);
    std::array<net::const_buffer, 2> buffers{net::buffer(head_), net::buffer(body_)};
    net::async_write(stream_, buffers, [this](const error_code& ec, std::size_t) { on_write(ec); });
}

void HttpServer::Impl::Connection::send_error(int status, std::string_view message)
{
    linger_ = true;
    send(status, "application/json", error_json(message), false);
}

void HttpServer::Impl::Connection::on_write(const error_code& ec)
{
    if (ec)
        return close();
    if (keep_alive_)
        return start_request();
    if (linger_)
        return linger();
    close();
}

void HttpServer::Impl::Connection::linger()
{
    // Closing with unread input makes the kernel send a reset, which can destroy the
    // reply before the peer reads it: half-close, then read until the peer closes too.
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec)
        return close();
    stream_.expires_after(std::min<std::chrono::milliseconds>(LINGER_TIME, limits().read_timeout));
    buffer_.clear();
    drain();
}

void HttpServer::Impl::Connection::drain()
{
    stream_.async_read_some(buffer_.prepare(DRAIN_CHUNK),
                            [this](const error_code& ec, std::size_t) {
                                if (ec)
                                    return close();
                                drain();
                            });
}

void HttpServer::Impl::Connection::close()
{
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
}

void HttpServer::Impl::Connection::on_server_stop()
{
    stopping_ = true;
    // Cut only a connection waiting for its next request; one mid-request is finished
    // and then closed by start_request().
    if (parser_ && !parser_->got_some() && buffer_.size() == 0)
        stream_.cancel();
}

void HttpServer::Impl::accept_next(Listener& l)
{
    if (!l.spare) {
        try {
            l.spare = std::make_unique<Connection>();
        } catch (const std::exception&) {
            return retry_accept(l);
        }
    }
    l.acceptor.async_accept(l.spare->socket(),
                            [this, &l](const error_code& ec) { on_accept(l, ec); });
}

void HttpServer::Impl::on_accept(Listener& l, const error_code& ec)
{
    if (ec == net::error::operation_aborted || !l.acceptor.is_open())
        return;
    if (ec)
        return retry_accept(l);
    try {
        launch(l);
    } catch (const std::exception&) {
        error_code ignored;
        if (l.spare)
            l.spare->socket().close(ignored);
    }
    accept_next(l);
}

void HttpServer::Impl::retry_accept(Listener& l)
{
    l.retry.expires_after(ACCEPT_RETRY_DELAY);
    l.retry.async_wait([this, &l](const error_code& ec) {
        if (!ec)
            accept_next(l);
    });
}

void HttpServer::Impl::launch(Listener& l)
{
    Connection* connection = l.spare.get();
    {
        std::lock_guard lock(connections_mutex);
        if (connections.size() >= limits.max_connections) {
            // Over the limit: drop the caller and keep the spare (and its io_context) for
            // the next accept, so a flood costs no allocations.
            error_code ignored;
            connection->socket().close(ignored);
            return;
        }
        connections.push_back(connection);
    }
    try {
        std::thread([connection = std::move(l.spare), self = shared_from_this()]() mutable {
            connection->run(std::move(self));
        }).detach();
    } catch (const std::system_error&) {
        // The thread was not created and the connection went with its functor; only its
        // registration is left to undo.
        release(connection);
    }
}

void HttpServer::Impl::release(Connection* connection)
{
    std::lock_guard lock(connections_mutex);
    auto it = std::find(connections.begin(), connections.end(), connection);
    if (it != connections.end()) {
        *it = connections.back();
        connections.pop_back();
    }
}

HttpServer::HttpServer(HttpHandler handler, HttpServerLimits limits)
    : impl_(std::make_shared<Impl>(std::move(handler), limits))
{
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(const std::string& address, std::uint16_t port, std::string* error)
{
    auto fail = [error](std::string reason) {
        if (error)
            *error = std::move(reason);
        return false;
    };
    if (impl_->listener)
        return fail("The server is already running");

    error_code ec;
    auto ip = net::ip::make_address(address, ec);
    if (ec)
        return fail("Invalid address \"" + address + "\"");

    try {
        auto listener = std::make_unique<Impl::Listener>();
        tcp::endpoint endpoint{ip, port};
        listener->acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
        // Lets a restart bind while connections of the previous run sit in TIME_WAIT. On
        // Windows the option would let a second server share the port, and binding there
        // does not need it.
        if (!ec)
            listener->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
        if (!ec)
            listener->acceptor.bind(endpoint, ec);
        if (!ec)
            listener->acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec)
            return fail(ec.message());
        const auto bound = listener->acceptor.local_endpoint(ec);
        if (ec)
            return fail(ec.message());

        impl_->accept_next(*listener);
        listener->thread = std::thread([l = listener.get()] {
            for (;;) {
                try {
                    l->ioc.run();
                    return;
                } catch (const std::exception&) {
                    // A handler failed to allocate; keep accepting.
                }
            }
        });
        impl_->listener = std::move(listener);
        impl_->port = bound.port();
        impl_->running = true;
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

void HttpServer::stop()
{
    auto& listener = impl_->listener;
    if (!listener)
        return;
    listener->ioc.stop();
    if (listener->thread.joinable())
        listener->thread.join();
    error_code ignored;
    listener->acceptor.close(ignored);
    listener.reset();
    impl_->running = false;
    impl_->port = 0;

    // The accept thread is gone, so the list can only shrink from here on.
    std::lock_guard lock(impl_->connections_mutex);
    for (auto* connection : impl_->connections)
        connection->notify_stop();
}

bool HttpServer::running() const { return impl_->running; }

std::uint16_t HttpServer::port() const { return impl_->port; }
