#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// One parsed HTTP request as the route handlers see it. Header names are matched
// case-insensitively by the server; only the headers the routes use are carried.
struct HttpRequest
{
    std::string method;          // "GET", "POST", ...
    std::string path;            // target without the query string
    std::string content_type;    // empty when the header is absent
    std::string forwarded_for;   // X-Forwarded-For, empty when absent
    std::string velquor_via;     // X-Velquor-Via, empty when absent
    std::string peer_address;    // remote IP as text, empty when unknown
    std::string body;
};

struct HttpResponse
{
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

// Runs on the connection's own thread; must not throw (the server answers 500 if it does).
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpServerLimits
{
    std::size_t body_limit = 1024 * 1024;           // larger bodies get 413
    std::size_t header_limit = 16 * 1024;           // larger headers get 431
    std::chrono::milliseconds read_timeout{10'000}; // a stalled client is dropped
    std::chrono::milliseconds write_timeout{10'000};
    std::size_t max_connections = 512;              // beyond this, new connections are closed
};
