#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "webhook/http_types.hpp"

class TlsServerContext;

// A small HTTP/1.1 server on asynchronous I/O: a few I/O threads serve every socket, so a
// stalled client costs a descriptor and a little memory but no thread. Handlers run on a
// separate bounded pool, so a slow handler never holds up another connection; those that
// the limits call quick just now run on an I/O thread instead, always leaving one free. Each peer
// address gets a share of the connections; beyond it, or beyond the total, a new
// connection gets a 503 reply. With a source check (HttpServerLimits::admit_source), a
// refused caller is reset as it is accepted and counts against nothing. When a crowd of
// connections has gone, the heap it freed is handed back to the system. Owned by whoever
// starts it; start/stop/wait_for_requests are called from one thread.
class HttpServer
{
public:
    explicit HttpServer(HttpHandler handler, HttpServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens, then accepts in the background. Port 0 picks a free port. With a
    // TLS context (load_tls) every connection speaks HTTPS.
    // On failure returns false and puts a readable reason into *error.
    bool start(const std::string& address, std::uint16_t port, std::string* error,
               std::shared_ptr<TlsServerContext> tls = nullptr);

    // Closes the listening socket at once: the port refuses new connections, and idle
    // connections are closed. Requests already being handled finish and are answered.
    void stop();

    // Waits until no request is being handled or answered, at most `limit`; false when
    // some were still going. For shutdown, after stop().
    bool wait_for_requests(std::chrono::milliseconds limit);

    bool running() const;
    std::uint16_t port() const; // the bound port while running, else 0

    struct Counts
    {
        std::size_t connections = 0; // open, refused ones still answering included
        std::size_t handshaking = 0; // TLS connections in their handshake
        std::size_t tls_streams = 0; // connections holding TLS state
    };
    // Of the current run; all zero when not running. From the start/stop thread.
    Counts counts() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};
