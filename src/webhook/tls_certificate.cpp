#include "webhook/tls_certificate.hpp"

#include <ctime>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/system/result.hpp>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "webhook/tls_context.hpp"

namespace {

// Forward secrecy and authenticated encryption only; TLS 1.3's own suites are all such.
constexpr const char* TLS12_CIPHERS = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

std::string openssl_reason()
{
    const auto code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

struct X509Free
{
    void operator()(X509* x) const { X509_free(x); }
};
struct BioFree
{
    void operator()(BIO* b) const { BIO_free(b); }
};

std::string asn1_text(const ASN1_STRING* s)
{
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
            static_cast<std::size_t>(ASN1_STRING_length(s))};
}

CertificateInfo describe(X509* cert)
{
    CertificateInfo info;
    if (auto* names = static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            const auto* name = sk_GENERAL_NAME_value(names, i);
            if (name->type == GEN_DNS) {
                info.dns_names.push_back(asn1_text(name->d.dNSName));
            } else if (name->type == GEN_IPADD) {
                const auto bytes = asn1_text(name->d.iPAddress);
                if (bytes.size() == 4) {
                    boost::asio::ip::address_v4::bytes_type b;
                    std::copy(bytes.begin(), bytes.end(), b.begin());
                    info.ip_names.push_back(boost::asio::ip::address_v4(b).to_string());
                } else if (bytes.size() == 16) {
                    boost::asio::ip::address_v6::bytes_type b;
                    std::copy(bytes.begin(), bytes.end(), b.begin());
                    info.ip_names.push_back("[" + boost::asio::ip::address_v6(b).to_string() + "]");
                }
            }
        }
        GENERAL_NAMES_free(names);
    }
    char cn[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
        info.common_name = cn;
    std::tm tm{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) == 1) {
#ifdef _WIN32
        info.not_after = std::chrono::system_clock::from_time_t(_mkgmtime(&tm));
#else
        info.not_after = std::chrono::system_clock::from_time_t(timegm(&tm));
#endif
    }
    return info;
}

// A step's value, or the reason, fit for the user, why the pair cannot serve.
template <class T> using TlsStep = boost::system::result<T, std::string>;

// The file names as the reasons quote them.
struct PairNames
{
    std::string cert;
    std::string key;
};

TlsStep<std::unique_ptr<X509, X509Free>> read_certificate(const std::string& pem,
                                                          const PairNames& names)
{
    ERR_clear_error();
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<X509, X509Free> cert(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert)
        return "The TLS certificate '" + names.cert + "' is not a PEM certificate (" +
               openssl_reason() + ")";
    return cert;
}

TlsStep<void> check_validity(X509* cert, const PairNames& names,
                             std::chrono::system_clock::time_point now)
{
    const std::time_t at = std::chrono::system_clock::to_time_t(now);
    if (X509_cmp_time(X509_get0_notAfter(cert), const_cast<std::time_t*>(&at)) <= 0)
        return "The TLS certificate '" + names.cert + "' has expired";
    if (X509_cmp_time(X509_get0_notBefore(cert), const_cast<std::time_t*>(&at)) >= 0)
        return "The TLS certificate '" + names.cert + "' is not valid yet";
    return {};
}

std::string key_mismatch(const PairNames& names)
{
    return "The TLS key '" + names.key + "' does not belong to the certificate '" + names.cert +
           "'";
}

TlsStep<void> check_key(X509* cert, const std::string& pem, const PairNames& names)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key)
        return "Cannot load the TLS key '" + names.key + "': not an unencrypted PEM key (" +
               openssl_reason() + ")";
    const bool matches = X509_check_private_key(cert, key) == 1;
    EVP_PKEY_free(key);
    ERR_clear_error();
    if (!matches)
        return key_mismatch(names);
    return {};
}

TlsStep<std::shared_ptr<TlsServerContext>>
make_context(const std::string& cert_pem, const std::string& key_pem, const PairNames& names)
{
    try {
        auto server = std::make_shared<TlsServerContext>();
        auto& ctx = server->context;
        namespace ssl = boost::asio::ssl;
        ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                        ssl::context::single_dh_use);
        auto* native = ctx.native_handle();
        SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
        SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION |
                                        SSL_OP_NO_COMPRESSION);
        if (SSL_CTX_set_cipher_list(native, TLS12_CIPHERS) != 1)
            return "No usable TLS cipher (" + openssl_reason() + ")";
        boost::system::error_code ec;
        ctx.use_certificate_chain(boost::asio::buffer(cert_pem), ec);
        if (ec)
            return "Cannot load the TLS certificate '" + names.cert + "': " + ec.message();
        ctx.use_private_key(boost::asio::buffer(key_pem), ssl::context::pem, ec);
        if (ec)
            return "Cannot load the TLS key '" + names.key + "': " + ec.message();
        if (SSL_CTX_check_private_key(native) != 1)
            return key_mismatch(names);
        return server;
    } catch (const std::exception& e) {
        return std::string("Cannot set up TLS: ") + e.what();
    }
}

} // namespace

std::string certificate_host(const CertificateInfo& info)
{
    for (const auto& name : info.dns_names)
        if (!name.starts_with("*."))
            return name;
    if (!info.ip_names.empty())
        return info.ip_names.front();
    return info.common_name;
}

std::optional<LoadedTls> load_tls(const TlsFiles& files, std::string* error,
                                  std::chrono::system_clock::time_point now)
{
    auto fail = [error](const std::string& reason) -> std::optional<LoadedTls> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (files.cert_file.empty() || files.key_file.empty())
        return fail("HTTPS needs both a certificate file and a key file");
    const PairNames names{path_to_utf8(files.cert_file), path_to_utf8(files.key_file)};
    const auto cert_pem = read_whole_file(files.cert_file);
    if (!cert_pem)
        return fail("Cannot read the TLS certificate '" + names.cert + "'");
    const auto key_pem = read_whole_file(files.key_file);
    if (!key_pem)
        return fail("Cannot read the TLS key '" + names.key + "'");

    const auto cert = read_certificate(*cert_pem, names);
    if (!cert)
        return fail(cert.error());
    LoadedTls loaded;
    loaded.info = describe(cert->get());
    if (const auto valid = check_validity(cert->get(), names, now); !valid)
        return fail(valid.error());
    if (const auto key = check_key(cert->get(), *key_pem, names); !key)
        return fail(key.error());
    auto context = make_context(*cert_pem, *key_pem, names);
    if (!context)
        return fail(context.error());
    loaded.context = std::move(*context);
    return loaded;
}
