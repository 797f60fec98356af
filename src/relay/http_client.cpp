#include "relay/http_client.hpp"

#include "base/paths.hpp"

#ifdef _WIN32
// Before OpenSSL, whose headers undo the names wincrypt.h takes from them (X509_NAME...);
// winsock2.h before windows.h, as Asio needs.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#endif

#include <future>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

const char* failure_kind(HttpFailure failure)
{
    switch (failure) {
    case HttpFailure::None:
        return "answered";
    case HttpFailure::TimedOut:
        return "timeout";
    case HttpFailure::Refused:
        return "refused";
    case HttpFailure::Unreachable:
        return "unreachable";
    case HttpFailure::NameNotResolved:
        return "DNS";
    case HttpFailure::NoConnection:
        return "no connection";
    case HttpFailure::Tls:
        return "TLS";
    case HttpFailure::Closed:
        return "closed";
    case HttpFailure::BadAnswer:
        return "bad answer";
    case HttpFailure::BadAddress:
        return "bad URL";
    case HttpFailure::Other:
        break;
    }
    return "error";
}

bool made_no_connection(HttpFailure failure)
{
    return failure == HttpFailure::Refused || failure == HttpFailure::Unreachable ||
           failure == HttpFailure::NameNotResolved || failure == HttpFailure::NoConnection;
}

namespace {

HttpResult failure(HttpFailure kind, const std::string& details)
{
    HttpResult result;
    result.failure = kind;
    result.error = std::string(failure_kind(kind)) + ": " + details;
    return result;
}

struct Target
{
    bool tls = false;
    std::string host; // without IPv6 brackets, for the resolver and the certificate check
    std::uint16_t port = 0;
    std::string host_header;
    std::string path;
};

std::optional<Target> parse_target(const std::string& url, std::string& error)
{
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        error = "'" + url + "': " + parsed.error().message();
        return std::nullopt;
    }
    const auto& u = *parsed;
    Target target;
    if (u.scheme_id() == boost::urls::scheme::https)
        target.tls = true;
    else if (u.scheme_id() != boost::urls::scheme::http) {
        error = "unsupported scheme '" + std::string(u.scheme()) + "'";
        return std::nullopt;
    }
    target.host = std::string(u.host_address());
    if (target.host.empty()) {
        error = "no host in '" + url + "'";
        return std::nullopt;
    }
    const bool has_port = u.has_port() && !u.port().empty();
    const std::string port = has_port ? std::string(u.port()) : (target.tls ? "443" : "80");
    const unsigned long number = port.size() <= 5 ? std::stoul(port) : 0;
    if (number == 0 || number > 65535) {
        error = "invalid port in '" + url + "'";
        return std::nullopt;
    }
    target.port = static_cast<std::uint16_t>(number);
    target.path = std::string(u.encoded_target());
    // "host:notaport/x" parses as an empty port followed by a relative path.
    if (!target.path.empty() && target.path.front() != '/') {
        error = "'" + url + "'";
        return std::nullopt;
    }
    if (target.path.empty())
        target.path = "/";
    target.host_header = std::string(u.encoded_host());
    if (has_port)
        target.host_header += ":" + port;
    return target;
}

HttpFailure connect_failure(const error_code& ec)
{
    if (ec == asio::error::connection_refused)
        return HttpFailure::Refused;
    if (ec == asio::error::host_unreachable || ec == asio::error::network_unreachable)
        return HttpFailure::Unreachable;
    if (ec == asio::error::timed_out)
        return HttpFailure::TimedOut;
    return HttpFailure::NoConnection;
}

// A failure once connected: while sending the request or reading the answer.
HttpFailure exchange_failure(const error_code& ec)
{
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::connection_aborted || ec == asio::error::broken_pipe ||
        ec == ssl::error::stream_truncated)
        return HttpFailure::Closed;
    if (ec.category() == http::make_error_code(http::error::bad_version).category())
        return HttpFailure::BadAnswer;
    if (ec.category() == asio::error::get_ssl_category() ||
        ec.category() == ssl::error::get_stream_category())
        return HttpFailure::Tls;
    if (ec == asio::error::timed_out)
        return HttpFailure::TimedOut;
    return HttpFailure::Other;
}

} // namespace

#ifdef _WIN32
int add_windows_store_certificates(WindowsCertStore from, x509_store_st* to)
{
    int added = 0;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = ::CertEnumCertificatesInStore(static_cast<HCERTSTORE>(from), cert))) {
        if (cert->dwCertEncodingType != X509_ASN_ENCODING)
            continue;
        const unsigned char* der = cert->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        if (!x509)
            continue;
        // A certificate already there (from another store) is not an error.
        if (X509_STORE_add_cert(to, x509) == 1)
            ++added;
        X509_free(x509);
    }
    return added;
}
#endif

namespace {

// What every request of one client shares. Touched on the client's thread only.
struct ClientCore
{
    explicit ClientCore(HttpClientSettings s)
        : settings(std::move(s))
    {
    }

    // Loading the system store is slow: done on the first https request.
    ssl::context* tls_context(std::string& error)
    {
        if (!tls_tried) {
            tls_tried = true;
            try {
                auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
                ctx->set_default_verify_paths();
#ifdef _WIN32
                // The roots Windows trusts (kept current by Windows Update).
                if (HCERTSTORE root = ::CertOpenSystemStoreW(0, L"ROOT")) {
                    add_windows_store_certificates(root,
                                                   SSL_CTX_get_cert_store(ctx->native_handle()));
                    ::CertCloseStore(root, 0);
                }
#endif
                if (!settings.extra_ca_file.empty())
                    ctx->load_verify_file(path_to_utf8(settings.extra_ca_file));
                ctx->set_verify_mode(ssl::verify_peer);
                tls = std::move(ctx);
            } catch (const std::exception& e) {
                tls_error = std::string("set-up failed: ") + e.what();
            }
        }
        if (!tls)
            error = tls_error;
        return tls.get();
    }

    HttpClientSettings settings;
    bool tls_tried = false;
    std::unique_ptr<ssl::context> tls;
    std::string tls_error;
    // Last: pending requests, which use the members above, go with it.
    asio::io_context ioc;
};

// One request from resolving to the whole answer. Every step is bounded by the deadline of
// its phase (connecting, then answering); whichever ends first, a failure, the deadline or
// the answer, finishes the exchange and the others find it finished.
class Exchange : public std::enable_shared_from_this<Exchange>
{
    // Above its callers: its return type is deduced.
    // A completion handler that keeps the exchange alive; what it throws fails the exchange.
    template <class F> auto step(F f)
    {
        return [self = shared_from_this(), f = std::move(f)](auto&&... args) {
            try {
                f(*self, args...);
            } catch (const std::exception& e) {
                self->finish(failure(HttpFailure::Other, e.what()));
            }
        };
    }

public:
    Exchange(ClientCore& core, Target target, HttpPost post, AsyncHttpClient::Done done)
        : core_(core)
        , target_(std::move(target))
        , resolver_(core.ioc)
        , socket_(core.ioc)
        , deadline_(core.ioc)
        , done_(std::move(done))
    {
        request_ = {http::verb::post, target_.path, 11};
        request_.set(http::field::host, target_.host_header);
        request_.set(http::field::user_agent, "Velquor");
        request_.set(http::field::content_type, post.content_type);
        request_.set(http::field::connection, "close");
        for (const auto& [name, value] : post.headers)
            request_.set(name, value);
        request_.body() = std::move(post.body);
        request_.prepare_payload();
        parser_.body_limit(core_.settings.answer_body_limit);
    }

    void start()
    {
        try {
            arm(core_.settings.connect_timeout, "no connection within ");
            error_code not_ip;
            const auto address = asio::ip::make_address(target_.host, not_ip);
            if (!not_ip) {
                connect(std::vector<tcp::endpoint>{tcp::endpoint(address, target_.port)});
                return;
            }
            resolver_.async_resolve(target_.host, std::to_string(target_.port),
                                    step([](Exchange& x, const error_code& ec,
                                            const tcp::resolver::results_type& results) {
                                        x.on_resolve(ec, results);
                                    }));
        } catch (const std::exception& e) {
            finish(failure(HttpFailure::Other, e.what()));
        }
    }

private:
    void arm(std::chrono::milliseconds limit, const char* what)
    {
        const int phase = ++phase_;
        deadline_.expires_after(limit);
        deadline_.async_wait(step([phase, limit, what](Exchange& x, const error_code& ec) {
            // A wait of an earlier phase may complete after the timer was set again.
            if (ec || phase != x.phase_)
                return;
            x.finish(failure(HttpFailure::TimedOut, what + std::to_string(limit.count()) + " ms"));
        }));
    }

    void on_resolve(const error_code& ec, const tcp::resolver::results_type& results)
    {
        if (finished_)
            return;
        if (ec) {
            finish(failure(HttpFailure::NameNotResolved, target_.host + ": " + ec.message()));
            return;
        }
        std::vector<tcp::endpoint> endpoints;
        for (const auto& entry : results)
            endpoints.push_back(entry.endpoint());
        connect(std::move(endpoints));
    }

    void connect(std::vector<tcp::endpoint> endpoints)
    {
        asio::async_connect(socket_, endpoints,
                            step([](Exchange& x, const error_code& ec, const tcp::endpoint&) {
                                x.on_connect(ec);
                            }));
    }

    void on_connect(const error_code& ec)
    {
        if (finished_)
            return;
        if (ec) {
            finish(failure(connect_failure(ec), ec.message()));
            return;
        }
        arm(core_.settings.answer_timeout, "no answer within ");
        if (!target_.tls) {
            send(socket_);
            return;
        }
        std::string error;
        auto* ctx = core_.tls_context(error);
        if (!ctx) {
            finish(failure(HttpFailure::Tls, error));
            return;
        }
        tls_ = std::make_unique<ssl::stream<tcp::socket>>(std::move(socket_), *ctx);
        if (!set_peer_name(tls_->native_handle(), target_.host, error)) {
            finish(failure(HttpFailure::Tls, error));
            return;
        }
        tls_->async_handshake(ssl::stream_base::client,
                              step([](Exchange& x, const error_code& handshake_ec) {
                                  x.on_handshake(handshake_ec);
                              }));
    }

    void on_handshake(const error_code& ec)
    {
        if (finished_)
            return;
        if (ec) {
            finish(failure(HttpFailure::Tls, ec.message()));
            return;
        }
        send(*tls_);
    }

    template <class Stream> void send(Stream& stream)
    {
        http::async_write(stream, request_,
                          step([&stream](Exchange& x, const error_code& ec, std::size_t) {
                              x.on_sent(stream, ec);
                          }));
    }

    template <class Stream> void on_sent(Stream& stream, const error_code& ec)
    {
        if (finished_)
            return;
        if (ec) {
            finish(failure(exchange_failure(ec), ec.message()));
            return;
        }
        http::async_read(
            stream, buffer_, parser_,
            step([](Exchange& x, const error_code& read_ec, std::size_t) { x.on_read(read_ec); }));
    }

    void on_read(const error_code& ec)
    {
        if (finished_)
            return;
        if (ec) {
            finish(failure(exchange_failure(ec), ec.message()));
            return;
        }
        HttpResult result;
        result.failure = HttpFailure::None;
        result.status = static_cast<int>(parser_.get().result_int());
        result.body = std::move(parser_.get().body());
        finish(std::move(result));
    }

    // No TLS shutdown: the request asked to close, and a peer that never answers the
    // close_notify must not hold the connection open.
    void finish(HttpResult result)
    {
        if (finished_)
            return;
        finished_ = true;
        ++phase_;
        error_code ignored;
        deadline_.cancel();
        resolver_.cancel();
        (tls_ ? tls_->next_layer() : socket_).close(ignored);
        auto done = std::move(done_);
        try {
            if (done)
                done(std::move(result));
        } catch (...) {
            // Nothing a caller's callback throws may end the client's thread.
        }
    }

    // SNI for names, and the certificate must match the name or the IP address.
    static bool set_peer_name(SSL* ssl, const std::string& host, std::string& error)
    {
        error_code ec;
        asio::ip::make_address(host, ec);
        const bool is_ip = !ec;
        if (!is_ip && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
            error = "cannot set the server name";
            return false;
        }
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        const int ok = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                             : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        if (ok != 1) {
            error = "cannot set the expected certificate name";
            return false;
        }
        return true;
    }

    ClientCore& core_;
    Target target_;
    tcp::resolver resolver_;
    tcp::socket socket_; // moved into tls_ for https
    std::unique_ptr<ssl::stream<tcp::socket>> tls_;
    asio::steady_timer deadline_;
    int phase_ = 0;
    bool finished_ = false;
    http::request<http::string_body> request_;
    beast::flat_buffer buffer_;
    http::response_parser<http::string_body> parser_;
    AsyncHttpClient::Done done_;
};

} // namespace

struct AsyncHttpClient::Impl
{
    explicit Impl(HttpClientSettings settings)
        : core(std::move(settings))
        , work(core.ioc.get_executor())
        , thread([this] { run(); })
    {
    }

    ~Impl()
    {
        work.reset();
        core.ioc.stop();
        thread.join();
    }

    void run()
    {
        // Every handler catches its own failures; this only keeps the thread alive if one
        // slips through.
        for (;;) {
            try {
                core.ioc.run();
                return;
            } catch (...) {
            }
        }
    }

    ClientCore core;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
};

AsyncHttpClient::AsyncHttpClient(HttpClientSettings settings)
    : impl_(std::make_unique<Impl>(std::move(settings)))
{
}

AsyncHttpClient::~AsyncHttpClient() = default;

const HttpClientSettings& AsyncHttpClient::settings() const { return impl_->core.settings; }

void AsyncHttpClient::post(HttpPost request, Done done)
{
    try {
        auto& core = impl_->core;
        asio::post(core.ioc, [&core, request = std::move(request), done]() mutable {
            try {
                std::string error;
                auto target = parse_target(request.url, error);
                if (!target) {
                    done(failure(HttpFailure::BadAddress, error));
                    return;
                }
                std::make_shared<Exchange>(core, std::move(*target), std::move(request), done)
                    ->start();
            } catch (const std::exception& e) {
                done(failure(HttpFailure::Other, e.what()));
            }
        });
    } catch (const std::exception& e) {
        done(failure(HttpFailure::Other, e.what()));
    }
}

HttpResult post_and_wait(AsyncHttpClient& client, HttpPost request)
{
    auto promise = std::make_shared<std::promise<HttpResult>>();
    auto future = promise->get_future();
    client.post(std::move(request),
                [promise](HttpResult result) { promise->set_value(std::move(result)); });
    return future.get();
}

HttpClient::HttpClient(HttpClientSettings settings)
    : client_(std::move(settings))
{
}

HttpResult HttpClient::post(const std::string& url, const std::string& body,
                            const std::string& content_type,
                            std::vector<std::pair<std::string, std::string>> headers)
{
    return post_and_wait(client_, {url, body, content_type, std::move(headers)});
}
