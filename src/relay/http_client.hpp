#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Why no usable answer came. The comment gives the word that the error text begins with, so
// that a line showing only the start of it still says what happened.
enum class HttpFailure
{
    None,            // an answer arrived: status and body are set
    TimedOut,        // "timeout": a deadline passed, while connecting or waiting for the answer
    Refused,         // "refused": nothing listens on the port
    Unreachable,     // "unreachable": no route to the host or its network
    NameNotResolved, // "DNS": the host name has no address
    NoConnection,    // "no connection": any other failure to connect
    Tls,             // "TLS": the handshake or the certificate check failed
    Closed,          // "closed": the peer closed or reset the connection before a whole answer
    BadAnswer,       // "bad answer": not HTTP, or larger than the limit
    BadAddress,      // "bad URL": not an http:// or https:// URL we can reach
    Other            // "error"
};

const char* failure_kind(HttpFailure failure);
// Refused, unreachable, not resolved...: no connection was made, and not for lack of time.
bool made_no_connection(HttpFailure failure);

struct HttpResult
{
    HttpFailure failure = HttpFailure::Other;
    int status = 0;
    std::string body;
    std::string error; // when failure != None: failure_kind, ": ", the details

    bool answered() const { return failure == HttpFailure::None; }
};

struct HttpPost
{
    std::string url;
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers; // besides Host, Content-Type...
};

// An HTTP/1.1 client for http:// and https:// URLs on one io_context and one thread of its
// own: a request that waits costs a socket and a timer, never a thread. Host names are
// resolved on Asio's one resolver thread; IP addresses skip it. Certificates of https
// servers are verified against the system store and the host name. Each request makes one
// connection of its own. Any thread may post; never throws.
class AsyncHttpClient
{
public:
    // Runs on the client's thread, once per request, unless the client is destroyed first.
    using Done = std::function<void(HttpResult)>;

    explicit AsyncHttpClient(HttpClientSettings settings = {});
    // Stops the thread; requests still running end without calling done.
    ~AsyncHttpClient();
    AsyncHttpClient(const AsyncHttpClient&) = delete;
    AsyncHttpClient& operator=(const AsyncHttpClient&) = delete;

    void post(HttpPost request, Done done);

    const HttpClientSettings& settings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Blocking, for tests and tools: waits for the answer on the calling thread.
class HttpClient
{
public:
    explicit HttpClient(HttpClientSettings settings = {});

    HttpResult post(const std::string& url, const std::string& body,
                    const std::string& content_type,
                    std::vector<std::pair<std::string, std::string>> headers = {});

private:
    AsyncHttpClient client_;
};

// Waits on the caller's thread for one request of `client`; never call it from a done of
// that same client.
HttpResult post_and_wait(AsyncHttpClient& client, HttpPost request);
