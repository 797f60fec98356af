#include "support/tls_test_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string drain(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    (void)BIO_reset(bio);
    return text;
}

} // namespace

TestCertificate::TestCertificate(const TestCertificateOptions& options)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    // A name and serial of its own: OpenSSL picks an issuer by name, so two test roots named
    // alike (one left in a shared Windows store by a test running beside) would be confused.
    unsigned char id[8];
    RAND_bytes(id, sizeof id);
    std::string unique;
    for (unsigned char byte : id) {
        unique += "0123456789abcdef"[byte >> 4];
        unique += "0123456789abcdef"[byte & 15];
    }
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert),
                            std::stoull(unique.substr(0, 15), nullptr, 16) + 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), options.valid_from);
    X509_gmtime_adj(X509_getm_notAfter(cert), options.valid_until);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>(("Velquor test " + unique).c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, options.subject_alt_name.c_str()},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    cert_pem = drain(bio);
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    key_pem = drain(bio);
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TlsPingServer::TlsPingServer(const TestCertificate& cert)
    : ctx(asio::ssl::context::tls_server)
    , acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
{
    ctx.use_certificate_chain(asio::buffer(cert.cert_pem));
    ctx.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
    thread = std::thread([this] { serve(); });
}
TlsPingServer::~TlsPingServer()
{
    stopping = true;
    // Wake the blocking accept.
    boost::system::error_code ec;
    tcp::socket poke(ioc);
    poke.connect(acceptor.local_endpoint(), ec);
    thread.join();
}

void TlsPingServer::serve()
{
    while (!stopping) {
        boost::system::error_code ec;
        tcp::socket socket(ioc);
        acceptor.accept(socket, ec);
        if (ec || stopping)
            return;
        beast::ssl_stream<tcp::socket> stream(std::move(socket), ctx);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec)
            continue; // the client refused our certificate
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(stream, buffer, request, ec);
        if (ec)
            continue;
        http::response<http::string_body> response{http::status::ok, 11};
        response.set(http::field::content_type, "application/json");
        response.body() = R"({"status":"ok","app":"Velquor"})";
        response.prepare_payload();
        http::write(stream, response, ec);
        stream.shutdown(ec);
    }
}
