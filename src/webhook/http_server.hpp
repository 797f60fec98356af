#pragma once

#include "webhook/http_types.hpp"

#include <cstdint>
#include <memory>
#include <string>

// A small HTTP/1.1 server. Each accepted connection is served on a thread of its
// own, so a slow handler or a stalled client never holds up another caller.
// Owned by whoever starts it; start/stop are called from one thread.
class HttpServer
{
public:
    explicit HttpServer(HttpHandler handler, HttpServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens, then accepts on a background thread. Port 0 picks a free port.
    // On failure returns false and puts a readable reason into *error.
    bool start(const std::string& address, std::uint16_t port, std::string* error);

    // Closes the listening socket at once: the port refuses new connections.
    // Requests already being handled finish on their own threads.
    void stop();

    bool running() const;
    std::uint16_t port() const; // the bound port while running, else 0

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};
