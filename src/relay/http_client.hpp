#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#ifdef _WIN32
// OpenSSL's certificate store, and a Windows certificate store (HCERTSTORE).
struct x509_store_st;
using WindowsCertStore = void*;

// Adds every X.509 certificate of a Windows store to OpenSSL's store, which a MinGW
// OpenSSL otherwise leaves without the system's roots; returns how many were added.
int add_windows_store_certificates(WindowsCertStore from, x509_store_st* to);
#endif

struct HttpClientSettings
{
    // Covers name resolution and the TCP connection.
    std::chrono::milliseconds connect_timeout{5000};
    // Covers the TLS handshake, sending the request and reading the whole answer.
    std::chrono::milliseconds answer_timeout{5000};
    // Extra certificates to trust besides the system store (PEM); empty for none.
    std::filesystem::path extra_ca_file;
    std::size_t answer_body_limit = 1024 * 1024;
};

enum class HttpFailure
{
    None,         // an answer arrived: status and body are set
    NoConnection, // refused, unreachable or name not resolved (not a time-out)
    TimedOut,     // a deadline passed, while connecting or while waiting for the answer
    Other         // bad address, TLS failure, broken answer...
};

struct HttpResult
{
    HttpFailure failure = HttpFailure::Other;
    int status = 0;
    std::string body;
    std::string error; // readable reason when failure != None

    bool answered() const { return failure == HttpFailure::None; }
};

// A small blocking HTTP/1.1 client for http:// and https:// URLs. Certificates of https
// servers are verified against the system store and the host name. Each call makes one
// connection of its own; any thread may call, several at once. Never throws.
class HttpClient
{
public:
    explicit HttpClient(HttpClientSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResult post(const std::string& url, const std::string& body,
                    const std::string& content_type);

    const HttpClientSettings& settings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
