#include "relay/http_client.hpp"

#include "shell/paths.hpp"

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

#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <boost/url/parse.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

struct Target
{
    bool tls = false;
    std::string host; // without IPv6 brackets, for the resolver and the certificate check
    std::string port;
    std::string host_header;
    std::string path;
};

std::optional<Target> parse_target(const std::string& url, std::string& error)
{
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        error = "Invalid URL '" + url + "': " + parsed.error().message();
        return std::nullopt;
    }
    const auto& u = *parsed;
    Target target;
    if (u.scheme_id() == boost::urls::scheme::https)
        target.tls = true;
    else if (u.scheme_id() != boost::urls::scheme::http) {
        error = "Unsupported URL scheme '" + std::string(u.scheme()) + "'";
        return std::nullopt;
    }
    target.host = std::string(u.host_address());
    if (target.host.empty()) {
        error = "URL has no host: '" + url + "'";
        return std::nullopt;
    }
    target.port =
        u.has_port() && !u.port().empty() ? std::string(u.port()) : (target.tls ? "443" : "80");
    if (target.port.size() > 5 || std::stoul(target.port) == 0 || std::stoul(target.port) > 65535) {
        error = "Invalid port in URL '" + url + "'";
        return std::nullopt;
    }
    target.path = std::string(u.encoded_target());
    // "host:notaport/x" parses as an empty port followed by a relative path.
    if (!target.path.empty() && target.path.front() != '/') {
        error = "Invalid URL '" + url + "'";
        return std::nullopt;
    }
    if (target.path.empty())
        target.path = "/";
    target.host_header = std::string(u.encoded_host());
    if (u.has_port() && !u.port().empty())
        target.host_header += ":" + target.port;
    return target;
}

HttpResult failure(HttpFailure kind, std::string error)
{
    HttpResult result;
    result.failure = kind;
    result.error = std::move(error);
    return result;
}

bool is_timeout(const boost::system::error_code& ec) { return ec == beast::error::timeout; }

// After the connection exists: the exchange itself, under the answer deadline.
template <class Stream>
asio::awaitable<HttpResult> exchange(Stream& stream, const Target& target, const std::string& body,
                                     const std::string& content_type, std::size_t body_limit)
{
    http::request<http::string_body> request{http::verb::post, target.path, 11};
    request.set(http::field::host, target.host_header);
    request.set(http::field::user_agent, "Velquor");
    request.set(http::field::content_type, content_type);
    request.set(http::field::connection, "close");
    request.body() = body;
    request.prepare_payload();

    auto [write_ec, written] = co_await http::async_write(stream, request, as_tuple_awaitable);
    (void)written;
    if (write_ec)
        co_return failure(is_timeout(write_ec) ? HttpFailure::TimedOut : HttpFailure::Other,
                          write_ec.message());

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(body_limit);
    auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, as_tuple_awaitable);
    (void)read;
    if (read_ec)
        co_return failure(is_timeout(read_ec) ? HttpFailure::TimedOut : HttpFailure::Other,
                          read_ec.message());

    HttpResult result;
    result.failure = HttpFailure::None;
    result.status = static_cast<int>(parser.get().result_int());
    result.body = std::move(parser.get().body());
    co_return result;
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

struct HttpClient::Impl
{
    explicit Impl(HttpClientSettings s)
        : settings(std::move(s))
    {
    }

    // Loading the system store is slow: done once, on the first https request.
    ssl::context* tls_context(std::string& error)
    {
        std::call_once(tls_once, [this] {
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
                tls_error = std::string("TLS set-up failed: ") + e.what();
            }
        });
        if (!tls)
            error = tls_error;
        return tls.get();
    }

    asio::awaitable<HttpResult> request(const Target& target, const std::string& body,
                                        const std::string& content_type)
    {
        auto executor = co_await asio::this_coro::executor;
        const auto started = std::chrono::steady_clock::now();

        tcp::resolver resolver(executor);
        auto [resolve_ec, endpoints] =
            co_await resolver.async_resolve(target.host, target.port, as_tuple_awaitable);
        if (resolve_ec)
            co_return failure(HttpFailure::NoConnection, resolve_ec.message());

        beast::tcp_stream tcp_stream(executor);
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        tcp_stream.expires_after(
            std::max(std::chrono::milliseconds(1), settings.connect_timeout - spent));
        auto [connect_ec, endpoint] =
            co_await tcp_stream.async_connect(endpoints, as_tuple_awaitable);
        (void)endpoint;
        if (connect_ec)
            co_return failure(is_timeout(connect_ec) ? HttpFailure::TimedOut
                                                     : HttpFailure::NoConnection,
                              connect_ec.message());
        tcp_stream.expires_after(settings.answer_timeout);

        if (!target.tls)
            co_return co_await exchange(tcp_stream, target, body, content_type,
                                        settings.answer_body_limit);

        std::string error;
        auto* ctx = tls_context(error);
        if (!ctx)
            co_return failure(HttpFailure::Other, error);
        beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(tcp_stream), *ctx);
        if (!set_peer_name(tls_stream.native_handle(), target.host, error))
            co_return failure(HttpFailure::Other, error);
        auto [handshake_ec] =
            co_await tls_stream.async_handshake(ssl::stream_base::client, as_tuple_awaitable);
        if (handshake_ec)
            co_return failure(is_timeout(handshake_ec) ? HttpFailure::TimedOut : HttpFailure::Other,
                              handshake_ec.message());
        // No TLS shutdown: the request asked to close, and a peer that never answers the
        // close_notify must not hold the caller.
        co_return co_await exchange(tls_stream, target, body, content_type,
                                    settings.answer_body_limit);
    }

    // SNI for names, and the certificate must match the name or the IP address.
    static bool set_peer_name(SSL* ssl, const std::string& host, std::string& error)
    {
        boost::system::error_code ec;
        asio::ip::make_address(host, ec);
        const bool is_ip = !ec;
        if (!is_ip && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
            error = "Cannot set the TLS server name";
            return false;
        }
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        const int ok = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                             : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        if (ok != 1) {
            error = "Cannot set the expected certificate name";
            return false;
        }
        return true;
    }

    HttpClientSettings settings;
    std::once_flag tls_once;
    std::unique_ptr<ssl::context> tls;
    std::string tls_error;
};

HttpClient::HttpClient(HttpClientSettings settings)
    : impl_(std::make_unique<Impl>(std::move(settings)))
{
}

HttpClient::~HttpClient() = default;

const HttpClientSettings& HttpClient::settings() const { return impl_->settings; }

HttpResult HttpClient::post(const std::string& url, const std::string& body,
                            const std::string& content_type)
{
    try {
        std::string error;
        const auto target = parse_target(url, error);
        if (!target)
            return failure(HttpFailure::Other, error);

        asio::io_context ioc;
        HttpResult result = failure(HttpFailure::Other, "Request did not complete");
        asio::co_spawn(ioc, impl_->request(*target, body, content_type),
                       [&result](std::exception_ptr e, HttpResult r) {
                           if (!e) {
                               result = std::move(r);
                               return;
                           }
                           try {
                               std::rethrow_exception(e);
                           } catch (const std::exception& ex) {
                               result = failure(HttpFailure::Other, ex.what());
                           } catch (...) {
                               result = failure(HttpFailure::Other, "Unknown error");
                           }
                       });
        ioc.run();
        return result;
    } catch (const std::exception& e) {
        return failure(HttpFailure::Other, e.what());
    }
}
