#include "webhook/http_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <nlohmann/json.hpp>

#include "base/heap_release.hpp"
#include "webhook/connection_budget.hpp"
#include "webhook/handler_pool.hpp"
#include "webhook/tls_context.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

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

// Refused connections linger briefly to deliver their 503: the request that follows the
// connect must be read, or closing resets the reply away.
constexpr std::chrono::milliseconds REFUSAL_LINGER{250};

// Descriptors kept back from connections for files, the log, the relay and the listener.
constexpr std::size_t SPARE_DESCRIPTORS = 256;

// Open connections from which a fall is worth handing the freed heap back: a crowd of this
// many (TLS state is tens of kilobytes each) leaves megabytes in the allocator's arenas.
constexpr std::size_t HEAP_RELEASE_CROWD = 256;

constexpr std::string_view CONTINUE_REPLY = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr const char* SHARE_REFUSAL = "Too many connections from this address";
constexpr const char* BUSY_REFUSAL = "Server busy: too many connections";

struct Refusal
{
    int status;
    const char* message;
};

std::optional<Refusal> refusal_for(ConnectionBudget::Verdict verdict)
{
    switch (verdict) {
    case ConnectionBudget::Verdict::OverShare:
        return Refusal{503, SHARE_REFUSAL};
    case ConnectionBudget::Verdict::Busy:
        return Refusal{503, BUSY_REFUSAL};
    default:
        return std::nullopt;
    }
}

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

// A caller the allow-list does not name gets nothing: no handshake, no reply, no slot. Reset
// rather than closed, so that a flood of them leaves no TIME_WAIT entries on our side.
void close_unheard(tcp::socket& socket)
{
    error_code ignored;
    socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

// The connection cap, lowered to what the process's descriptor limit leaves room for.
std::size_t connection_capacity(std::size_t wanted)
{
#ifndef _WIN32
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const auto soft = static_cast<std::size_t>(limit.rlim_cur);
        const auto room = soft > 2 * SPARE_DESCRIPTORS ? soft - SPARE_DESCRIPTORS : soft / 2;
        return std::min(wanted, room);
    }
#endif
    return wanted;
}

} // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl>
{
    class Connection;
    struct Run;

    // Counts one request from the moment it goes to a handler until its reply is written
    // or its connection is gone.
    class FlightToken
    {
    public:
        explicit FlightToken(std::shared_ptr<Impl> server)
            : server_(std::move(server))
        {
            std::lock_guard lock(server_->flight_mutex);
            ++server_->in_flight;
        }
        ~FlightToken()
        {
            std::lock_guard lock(server_->flight_mutex);
            if (--server_->in_flight == 0)
                server_->flight_done.notify_all();
        }
        FlightToken(const FlightToken&) = delete;
        FlightToken& operator=(const FlightToken&) = delete;

    private:
        std::shared_ptr<Impl> server_;
    };

    Impl(HttpHandler h, HttpServerLimits l)
        : handler(std::move(h))
        , limits(std::move(l))
        , pool(limits.handler_threads)
    {
    }

    // Quick handlers run on I/O threads: the thread that finds a place free runs its own
    // request's handler, then those that other I/O threads queued for it meanwhile, which go
    // back to their sockets at once. At most io_threads - 1 threads run handlers, so one
    // always serves the sockets; with MAX_QUEUED_QUICK waiting, the pool takes the rest.
    enum class QuickTurn
    {
        Run,    // this thread runs it now, then run_queued_quick()
        Queued, // made and handed to the thread running them
        Pool    // no place and no room: on the pool
    };
    static constexpr std::size_t MAX_QUEUED_QUICK = 8;

    template <class MakeJob> QuickTurn quick_turn(MakeJob make_job)
    {
        const std::size_t places = limits.io_threads > 1 ? limits.io_threads - 1 : 0;
        std::lock_guard lock(quick_mutex);
        if (quick_runners < places) {
            ++quick_runners;
            return QuickTurn::Run;
        }
        if (quick_runners == 0 || queued_quick.size() >= MAX_QUEUED_QUICK)
            return QuickTurn::Pool;
        queued_quick.push_back(make_job());
        return QuickTurn::Queued;
    }

    // After its own handler: the queued ones, then the place is given back. After a round
    // of MAX_QUEUED_QUICK the place goes on to whichever I/O thread is free next: the own
    // connection, whose strand this thread holds, waits no longer.
    void run_queued_quick(const std::shared_ptr<Run>& run);

    // The handler's reply; a failure of it becomes a 500.
    HttpResponse respond(const HttpRequest& request) const
    {
        try {
            return handler(request);
        } catch (const std::exception& e) {
            return {500, "application/json", error_json(e.what())};
        } catch (...) {
            return {500, "application/json", error_json("Internal server error")};
        }
    }

    const HttpHandler handler;
    const HttpServerLimits limits;
    HandlerPool pool;
    std::mutex quick_mutex;        // guards quick_runners and queued_quick
    std::size_t quick_runners = 0; // I/O threads running handlers
    std::deque<std::function<void()>> queued_quick;

    std::atomic<bool> running{false};
    std::atomic<std::uint16_t> port{0};
    std::shared_ptr<Run> run; // the current start; start/stop thread only

    std::mutex flight_mutex; // guards in_flight
    std::condition_variable flight_done;
    std::size_t in_flight = 0;
};

// One start(): the io_context with its I/O threads, the listener and the connections with
// their budget. The detached I/O threads own it with the connections; it goes when the last
// connection after stop() has ended.
struct HttpServer::Impl::Run : std::enable_shared_from_this<HttpServer::Impl::Run>
{
    Run(std::shared_ptr<Impl> s, std::shared_ptr<TlsServerContext> t)
        : server(std::move(s))
        , tls(std::move(t))
        , budget(server->limits, connection_capacity(server->limits.max_connections))
    {
    }

    error_code listen(const tcp::endpoint& endpoint);
    // Returns how many of `count` I/O threads could be started.
    std::size_t start_threads(std::size_t count);
    void accept_next();
    void on_accept(const error_code& ec, tcp::socket socket);
    void admit(tcp::socket socket);
    void retry_accept();
    void stop();
    void release(const Connection* connection, const std::string& address, bool exempt,
                 bool refused, bool had_tls);
    bool enter_handshake(const std::shared_ptr<Connection>& connection);
    void leave_handshake(Connection* connection);
    HttpServer::Counts counts();

    const std::shared_ptr<Impl> server;
    const std::shared_ptr<TlsServerContext> tls; // nothing: plain HTTP
    // Declared before everything that runs on it, so that it goes last.
    net::io_context ioc;
    net::strand<net::io_context::executor_type> accept_strand{net::make_strand(ioc)};
    tcp::acceptor acceptor{accept_strand};
    net::steady_timer retry{accept_strand};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> guard{
        ioc.get_executor()};

    // Guards everything below: registered on the accept strand, removed as each
    // connection ends, walked by stop().
    std::mutex connections_mutex;
    std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections;
    ConnectionBudget budget;
    std::size_t tls_streams = 0; // connections that have built their TLS state
    HeapReleaseAfterPeak heap_release{HEAP_RELEASE_CROWD}; // fed budget.connections()
    bool stopped = false;

    // The I/O threads, joined by the owner's stop so that nothing of theirs (OpenSSL's
    // per-thread state among it) outlives the server; touched by start and stop alone.
    std::vector<std::thread> threads;
    // Counts the I/O threads still inside ioc.run(); bounds how long stop waits for them.
    std::mutex threads_mutex;
    std::condition_variable threads_ended;
    std::size_t threads_running = 0;
};

void HttpServer::Impl::run_queued_quick(const std::shared_ptr<Run>& run)
{
    for (std::size_t ran = 0;; ++ran) {
        std::function<void()> job;
        {
            std::lock_guard lock(quick_mutex);
            if (queued_quick.empty()) {
                --quick_runners;
                return;
            }
            if (ran == MAX_QUEUED_QUICK)
                break;
            job = std::move(queued_quick.front());
            queued_quick.pop_front();
        }
        job();
    }
    net::post(run->ioc, [server = shared_from_this(), run] { server->run_queued_quick(run); });
}

// One accepted connection. Everything but start() and notify_stop() runs on the
// connection's strand; the handler runs on the server's pool.
class HttpServer::Impl::Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(std::shared_ptr<Run> run, tcp::socket socket, std::string address, bool exempt,
               std::optional<Refusal> refusal)
        : run_(std::move(run))
        , executor_(socket.get_executor())
        , address_(std::move(address))
        , exempt_(exempt)
        , refusal_(refusal)
        , handshake_deadline_(std::chrono::steady_clock::now() +
                              std::min(limits().handshake_timeout, limits().read_timeout))
    {
        // A TLS connection stays a bare socket until its first byte: the TLS state and its
        // buffers cost tens of kilobytes, which a silent caller must not be able to claim.
        stream_.emplace<beast::tcp_stream>(std::move(socket));
    }

    ~Connection()
    {
        run_->leave_handshake(this);
        run_->release(this, address_, exempt_, refusal_.has_value(), tls_counted_);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Any thread.
    void start()
    {
        net::dispatch(executor_, [self = shared_from_this()] { self->begin(); });
    }
    void notify_stop()
    {
        net::post(executor_, [self = shared_from_this()] { self->on_server_stop(); });
    }

private:
    friend struct Run; // hands out and takes back handshake places
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;

    const HttpServerLimits& limits() const { return run_->server->limits; }

    // The TCP layer, for deadlines, socket options and closing.
    beast::tcp_stream& tcp()
    {
        if (auto* tls = std::get_if<TlsStream>(&stream_))
            return tls->next_layer();
        return std::get<beast::tcp_stream>(stream_);
    }
    // Runs f with the stream requests are read from and replies written to.
    template <class F> void with_stream(F&& f)
    {
        if (auto* tls = std::get_if<TlsStream>(&stream_))
            f(*tls);
        else
            f(std::get<beast::tcp_stream>(stream_));
    }

    void on_first_byte(const error_code& ec, std::size_t bytes);
    void on_evicted();
    void on_handshake(const error_code& ec);

    void begin();
    void start_request();
    void on_header(const error_code& ec);
    void read_body();
    void on_read(const error_code& ec);
    void on_read_error(const error_code& ec);
    void handle();
    // Runs the handler wherever it is called and hands the reply to the connection's strand.
    std::function<void()> handler_job(HttpRequest request);
    void on_handled(HttpResponse response);
    void send(int status, std::string_view content_type, std::string body, bool keep_alive);
    void send_error(int status, std::string_view message);
    void on_write(const error_code& ec);
    void linger();
    void drain();
    void close();
    void on_server_stop();

    const std::shared_ptr<Run> run_;
    // The connection's strand; the stream changes kind on it, so other threads use this.
    const tcp::socket::executor_type executor_;
    std::variant<std::monostate, beast::tcp_stream, TlsStream> stream_;
    const std::string address_;
    const bool exempt_;
    const std::optional<Refusal> refusal_; // why the connection is refused
    // Counted from accept, whenever the client's first byte comes.
    const std::chrono::steady_clock::time_point handshake_deadline_;
    std::array<char, 1> first_byte_{};
    bool awaiting_first_byte_ = false;
    bool in_handshake_ = false; // handshake started and not over
    // The handshake place held; guarded by run_->connections_mutex.
    std::optional<ConnectionBudget::HandshakeId> handshake_;
    bool tls_counted_ = false; // counted among the TLS streams
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<FlightToken> flight_;
    std::string head_;
    std::string body_;
    std::chrono::steady_clock::time_point read_deadline_;
    bool wants_keep_alive_ = false;
    bool head_only_ = false;
    bool handling_ = false;
    bool keep_alive_ = false;
    bool linger_ = false;
    bool stopping_ = false;
};

void HttpServer::Impl::Connection::begin()
{
    error_code ec;
    // Replies go out in one write, but pipelined ones would otherwise wait for the
    // peer's delayed ACK.
    tcp().socket().set_option(tcp::no_delay(true), ec);
    if (run_->tls) {
        // A client that never finishes its handshake holds the connection no longer than this.
        tcp().expires_at(handshake_deadline_);
        awaiting_first_byte_ = true;
        tcp().async_read_some(net::buffer(first_byte_),
                              [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                  self->on_first_byte(ec, n);
                              });
        return;
    }
    on_handshake({});
}

void HttpServer::Impl::Connection::on_first_byte(const error_code& ec, std::size_t bytes)
{
    awaiting_first_byte_ = false;
    if (ec || bytes == 0 || stopping_)
        return close();
    // Over its share of handshakes the connection is closed before it costs anything more.
    if (!run_->enter_handshake(shared_from_this()))
        return close();
    in_handshake_ = true;
    tls_counted_ = true;
    try {
        beast::tcp_stream bare(std::move(std::get<beast::tcp_stream>(stream_)));
        stream_.emplace<TlsStream>(std::move(bare), run_->tls->context);
    } catch (const std::exception&) {
        // No memory for the TLS state; the socket went with the failed stream.
        stream_.emplace<std::monostate>();
        return;
    }
    auto& tls = std::get<TlsStream>(stream_);
    tls.next_layer().expires_at(handshake_deadline_);
    // The byte already read opens the handshake.
    tls.async_handshake(
        net::ssl::stream_base::server, net::buffer(first_byte_.data(), bytes),
        // Variadic: this Boost checks the buffered form's handler against
        // the plain handshake's signature.
        [self = shared_from_this()](const error_code& ec, auto&&...) { self->on_handshake(ec); });
}

void HttpServer::Impl::Connection::on_evicted()
{
    // Its slot went to a newcomer; one that has just finished its handshake keeps going.
    if (in_handshake_)
        close();
}

void HttpServer::Impl::Connection::on_handshake(const error_code& ec)
{
    if (in_handshake_) {
        in_handshake_ = false;
        run_->leave_handshake(this);
    }
    if (ec)
        return close();
    if (refusal_)
        return send_error(refusal_->status, refusal_->message);
    start_request();
}

void HttpServer::Impl::Connection::start_request()
{
    if (stopping_)
        return close();
    if (buffer_.size() == 0)
        buffer_.shrink_to_fit(); // an idle connection keeps no large buffer
    parser_.emplace();
    parser_->body_limit(limits().body_limit);
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(limits().header_limit, std::numeric_limits<std::uint32_t>::max())));
    // One deadline for the whole request, so a client trickling bytes cannot hold the
    // connection longer than a silent one.
    read_deadline_ = std::chrono::steady_clock::now() + limits().read_timeout;
    tcp().expires_at(read_deadline_);
    with_stream([&](auto& stream) {
        http::async_read_header(stream, buffer_, *parser_,
                                [self = shared_from_this()](const error_code& ec, std::size_t) {
                                    self->on_header(ec);
                                });
    });
}

void HttpServer::Impl::Connection::on_header(const error_code& ec)
{
    if (ec)
        return on_read_error(ec);
    if (!parser_->is_done() &&
        beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
        // Clients that ask first would otherwise wait a second before sending the body.
        tcp().expires_after(limits().write_timeout);
        with_stream([&](auto& stream) {
            net::async_write(stream, net::buffer(CONTINUE_REPLY.data(), CONTINUE_REPLY.size()),
                             [self = shared_from_this()](const error_code& ec, std::size_t) {
                                 if (ec)
                                     return self->close();
                                 self->read_body();
                             });
        });
        return;
    }
    read_body();
}

void HttpServer::Impl::Connection::read_body()
{
    if (parser_->is_done())
        return handle();
    tcp().expires_at(read_deadline_);
    with_stream([&](auto& stream) {
        http::async_read(
            stream, buffer_, *parser_,
            [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_read(ec); });
    });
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
    HttpRequest request;
    request.method.assign(message.method_string());
    auto target = message.target();
    const auto question = target.find('?');
    request.path.assign(target.substr(0, question));
    if (question != beast::string_view::npos)
        request.query.assign(target.substr(question + 1));
    request.content_type.assign(message[http::field::content_type]);
    request.forwarded_for.assign(message["X-Forwarded-For"]);
    request.velquor_via.assign(message["X-Velquor-Via"]);
    request.peer_address = address_;
    request.body = std::move(message.body());
    wants_keep_alive_ = message.keep_alive();
    head_only_ = message.method() == http::verb::head;
    parser_.reset();
    handling_ = true;
    flight_.emplace(run_->server);
    auto& server = *run_->server;
    if (server.limits.run_inline && server.limits.run_inline(request)) {
        const auto turn = server.quick_turn([&] { return handler_job(std::move(request)); });
        if (turn == Impl::QuickTurn::Queued)
            return;
        if (turn == Impl::QuickTurn::Run) {
            // On the connection's strand already: the reply goes out from here.
            auto response = server.respond(request);
            request = HttpRequest();
            on_handled(std::move(response));
            return server.run_queued_quick(run_);
        }
    }
    if (!server.pool.post(handler_job(std::move(request)))) {
        handling_ = false;
        send_error(503, "Server busy: no thread for the request");
    }
}

std::function<void()> HttpServer::Impl::Connection::handler_job(HttpRequest request)
{
    // No socket work waits while the handler runs; the guard keeps the I/O threads for
    // the reply.
    return [self = shared_from_this(), guard = net::make_work_guard(run_->ioc),
            request = std::move(request)]() mutable {
        auto response = self->run_->server->respond(request);
        request = HttpRequest(); // the body goes before the reply waits for the strand
        net::post(self->executor_, [self, response = std::move(response)]() mutable {
            self->on_handled(std::move(response));
        });
    };
}

void HttpServer::Impl::Connection::on_handled(HttpResponse response)
{
    handling_ = false;
    send(response.status, response.content_type, std::move(response.body),
         wants_keep_alive_ && !stopping_);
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
    // A reply to HEAD has the headers of the full reply and no body.
    body_ = head_only_ ? std::string() : std::move(body);
    head_only_ = false;
    keep_alive_ = keep_alive;

    tcp().expires_after(limits().write_timeout);
    std::array<net::const_buffer, 2> buffers{net::buffer(head_), net::buffer(body_)};
    with_stream([&](auto& stream) {
        net::async_write(
            stream, buffers,
            [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_write(ec); });
    });
}

void HttpServer::Impl::Connection::send_error(int status, std::string_view message)
{
    linger_ = true;
    send(status, "application/json", error_json(message), false);
}

void HttpServer::Impl::Connection::on_write(const error_code& ec)
{
    flight_.reset();
    body_ = std::string();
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
    tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec)
        return close();
    tcp().expires_after(std::min<std::chrono::milliseconds>(refusal_ ? REFUSAL_LINGER : LINGER_TIME,
                                                            limits().read_timeout));
    buffer_.clear();
    drain();
}

void HttpServer::Impl::Connection::drain()
{
    // Raw bytes, TLS or not: they are only thrown away.
    tcp().async_read_some(buffer_.prepare(DRAIN_CHUNK),
                          [self = shared_from_this()](const error_code& ec, std::size_t) {
                              if (ec)
                                  return self->close();
                              self->drain();
                          });
}

void HttpServer::Impl::Connection::close()
{
    error_code ec;
    tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
    tcp().close();
}

void HttpServer::Impl::Connection::on_server_stop()
{
    stopping_ = true;
    // No request has come yet: nothing is cut short, and the I/O threads need not wait for
    // the handshake's deadline. A handshake is closed, not cancelled: between its reads no
    // operation is pending, and a cancel would miss it.
    if (awaiting_first_byte_)
        return tcp().cancel();
    if (in_handshake_)
        return close();
    // Cut only a connection waiting for its next request; one mid-request is finished
    // and then closed by start_request().
    if (!handling_ && parser_ && !parser_->got_some() && buffer_.size() == 0)
        tcp().cancel();
}

error_code HttpServer::Impl::Run::listen(const tcp::endpoint& endpoint)
{
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // Lets a restart bind while connections of the previous run sit in TIME_WAIT. On
    // Windows the option would let a second server share the port, and binding there
    // does not need it.
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    return ec;
}

std::size_t HttpServer::Impl::Run::start_threads(std::size_t count)
{
    std::size_t started = 0;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            {
                std::lock_guard lock(threads_mutex);
                ++threads_running;
            }
            threads.emplace_back([run = shared_from_this()] {
                for (;;) {
                    try {
                        run->ioc.run();
                        break;
                    } catch (const std::exception&) {
                        // A handler failed to allocate; keep serving.
                    }
                }
                std::lock_guard lock(run->threads_mutex);
                if (--run->threads_running == 0)
                    run->threads_ended.notify_all();
            });
            ++started;
        } catch (const std::system_error&) {
            std::lock_guard lock(threads_mutex);
            --threads_running;
        }
    }
    return started;
}

void HttpServer::Impl::Run::accept_next()
{
    acceptor.async_accept(net::make_strand(ioc),
                          [self = shared_from_this()](const error_code& ec, tcp::socket socket) {
                              self->on_accept(ec, std::move(socket));
                          });
}

void HttpServer::Impl::Run::on_accept(const error_code& ec, tcp::socket socket)
{
    if (ec == net::error::operation_aborted || !acceptor.is_open())
        return;
    if (ec)
        return retry_accept();
    try {
        admit(std::move(socket));
    } catch (const std::exception&) {
        // Out of memory for this one; the socket closes with it.
    }
    accept_next();
}

void HttpServer::Impl::Run::retry_accept()
{
    retry.expires_after(ACCEPT_RETRY_DELAY);
    retry.async_wait([self = shared_from_this()](const error_code& ec) {
        if (!ec && self->acceptor.is_open())
            self->accept_next();
    });
}

void HttpServer::Impl::Run::admit(tcp::socket socket)
{
    error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec)
        return;
    auto address = address_text(endpoint.address());
    const auto& limits = server->limits;
    // Before anything else is spent on it, so that connection and handshake places, shares
    // and the reserve are left to the callers who may use the server.
    if (limits.admit_source && !limits.admit_source(address))
        return close_unheard(socket);
    const bool exempt = budget.is_exempt(address);

    std::optional<Refusal> refusal;
    {
        std::lock_guard lock(connections_mutex);
        if (stopped)
            return;
        const auto verdict = budget.admit(address, exempt);
        if (verdict == ConnectionBudget::Verdict::Dropped)
            return; // closed without a word
        refusal = refusal_for(verdict);
        heap_release.observe(budget.connections()); // only a fall releases
    }
    // From here the connection's destructor gives the counts back; it must not run
    // under the lock.
    std::shared_ptr<Connection> connection;
    try {
        connection = std::make_shared<Connection>(shared_from_this(), std::move(socket), address,
                                                  exempt, refusal);
    } catch (...) {
        release(nullptr, address, exempt, refusal.has_value(), false);
        throw;
    }
    {
        std::lock_guard lock(connections_mutex);
        connections.emplace(connection.get(), connection);
    }
    connection->start();
}

void HttpServer::Impl::Run::release(const Connection* connection, const std::string& address,
                                    bool exempt, bool refused, bool had_tls)
{
    bool crowd_gone = false;
    {
        std::lock_guard lock(connections_mutex);
        if (connection)
            connections.erase(connection);
        if (had_tls)
            --tls_streams;
        budget.release(address, exempt, refused);
        crowd_gone = heap_release.observe(budget.connections());
    }
    // What a storm's connections freed stays in the allocator's arenas otherwise. It can take
    // a good part of a second on a large heap: not on an I/O thread. Should the pool refuse
    // the job, the next release point does it.
    if (crowd_gone)
        server->pool.post([] { release_free_heap(); });
}

bool HttpServer::Impl::Run::enter_handshake(const std::shared_ptr<Connection>& connection)
{
    // Declared before the lock: if it ends up the last owner, its destructor takes the lock.
    std::shared_ptr<Connection> evicted;
    std::lock_guard lock(connections_mutex);
    const auto close_for_room = [this, &evicted](ConnectionBudget::HandshakeOwner owner) {
        // One whose destructor is already waiting for the lock gives its place back itself.
        const auto found = connections.find(static_cast<const Connection*>(owner));
        evicted = found != connections.end() ? found->second.lock() : nullptr;
        if (!evicted)
            return false;
        net::post(evicted->executor_, [victim = evicted] { victim->on_evicted(); });
        return true;
    };
    const auto id =
        budget.enter_handshake(connection->address_, connection->exempt_, connection.get(),
                               std::chrono::steady_clock::now(), close_for_room);
    if (!id)
        return false;
    ++tls_streams;
    connection->handshake_ = id;
    return true;
}

void HttpServer::Impl::Run::leave_handshake(Connection* connection)
{
    std::lock_guard lock(connections_mutex);
    if (!connection->handshake_)
        return;
    budget.leave_handshake(*connection->handshake_);
    connection->handshake_.reset();
}

HttpServer::Counts HttpServer::Impl::Run::counts()
{
    std::lock_guard lock(connections_mutex);
    return {budget.connections(), budget.handshakes(), tls_streams};
}

void HttpServer::Impl::Run::stop()
{
    std::promise<void> closed;
    net::dispatch(accept_strand, [this, &closed] {
        error_code ignored;
        acceptor.close(ignored);
        retry.cancel();
        closed.set_value();
    });
    closed.get_future().wait();

    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(connections_mutex);
        stopped = true;
        for (const auto& [key, weak] : connections)
            if (auto connection = weak.lock())
                live.push_back(std::move(connection));
    }
    for (const auto& connection : live)
        connection->notify_stop();
    // The I/O threads end once the last connection has.
    guard.reset();
}

HttpServer::HttpServer(HttpHandler handler, HttpServerLimits limits)
    : impl_(std::make_shared<Impl>(std::move(handler), std::move(limits)))
{
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(const std::string& address, std::uint16_t port, std::string* error,
                       std::shared_ptr<TlsServerContext> tls)
{
    auto fail = [error](std::string reason) {
        if (error)
            *error = std::move(reason);
        return false;
    };
    if (impl_->run)
        return fail("The server is already running");

    error_code ec;
    auto ip = net::ip::make_address(address, ec);
    if (ec)
        return fail("Invalid address \"" + address + "\"");

    try {
        auto run = std::make_shared<Impl::Run>(impl_, std::move(tls));
        ec = run->listen(tcp::endpoint{ip, port});
        if (ec)
            return fail(ec.message());
        const auto bound = run->acceptor.local_endpoint(ec);
        if (ec)
            return fail(ec.message());

        run->accept_next();
        if (run->start_threads(std::max<std::size_t>(1, impl_->limits.io_threads)) == 0) {
            // Nobody runs the pending accept: close it and let it finish here.
            run->acceptor.close(ec);
            run->guard.reset();
            run->ioc.run();
            return fail("Cannot start the server's threads");
        }
        impl_->run = std::move(run);
        impl_->port = bound.port();
        impl_->running = true;
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

void HttpServer::stop()
{
    auto run = std::move(impl_->run);
    if (!run)
        return;
    run->stop();
    impl_->running = false;
    impl_->port = 0;
    // Waits a bounded time: a handler stuck on a slow disk keeps its thread, and the
    // caller may be the window's thread. Threads still running then finish on their own.
    const bool on_io_thread =
        std::any_of(run->threads.begin(), run->threads.end(),
                    [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    bool ended = false;
    if (!on_io_thread) {
        std::unique_lock lock(run->threads_mutex);
        ended = run->threads_ended.wait_for(lock, std::chrono::seconds(5),
                                            [&] { return run->threads_running == 0; });
    }
    for (auto& thread : run->threads) {
        if (ended)
            thread.join();
        else
            thread.detach(); // each holds the run until it ends
    }
}

bool HttpServer::wait_for_requests(std::chrono::milliseconds limit)
{
    std::unique_lock lock(impl_->flight_mutex);
    return impl_->flight_done.wait_for(lock, limit, [this] { return impl_->in_flight == 0; });
}

bool HttpServer::running() const { return impl_->running; }

std::uint16_t HttpServer::port() const { return impl_->port; }

HttpServer::Counts HttpServer::counts() const
{
    const auto run = impl_->run;
    return run ? run->counts() : Counts{};
}
