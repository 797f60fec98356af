#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The certificate and key that make the webhook server speak HTTPS (PEM files, for
// example from certbot). Both empty: plain HTTP.
struct TlsFiles
{
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    bool enabled() const { return !cert_file.empty() || !key_file.empty(); }
};

struct CertificateInfo
{
    std::vector<std::string> dns_names; // subject alternative names
    std::vector<std::string> ip_names;
    std::string common_name;
    std::chrono::system_clock::time_point not_after;
};

// The host name a verifying client must be given: the first DNS name that is not a
// wildcard, else the first address name, else the common name; empty when none.
std::string certificate_host(const CertificateInfo& info);

// An OpenSSL server context: TLS 1.2 and 1.3 only, forward-secret AEAD ciphers. Opaque
// here so that no Asio header reaches the window's code.
class TlsServerContext;

struct LoadedTls
{
    std::shared_ptr<TlsServerContext> context;
    CertificateInfo info;
};

// Loads the pair. Nothing, with a reason fit for the user in *error, when a file cannot be
// read or parsed, the key does not belong to the certificate, or the certificate is not
// valid at `now` (expired or not yet valid).
std::optional<LoadedTls>
load_tls(const TlsFiles& files, std::string* error,
         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
