#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "webhook/tradingview_addresses.hpp"

// One parsed HTTP request as the route handlers see it. Header names are matched
// case-insensitively by the server; only the headers the routes use are carried.
struct HttpRequest
{
    std::string method;        // "GET", "POST", ...
    std::string path;          // target without the query string
    std::string query;         // after "?", empty when none
    std::string content_type;  // empty when the header is absent
    std::string forwarded_for; // X-Forwarded-For, empty when absent
    std::string velquor_via;   // X-Velquor-Via, empty when absent
    std::string peer_address;  // remote IP as text, empty when unknown
    std::string body;
};

struct HttpResponse
{
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

// Runs on one of the server's handler threads, or on an I/O thread when the limits'
// run_inline says so; may block. Should not throw (the server answers 500 if it does).
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpServerLimits
{
    std::size_t body_limit = 1024 * 1024;           // larger bodies get 413
    std::size_t header_limit = 16 * 1024;           // larger headers get 431
    std::chrono::milliseconds read_timeout{10'000}; // a stalled client is dropped
    std::chrono::milliseconds write_timeout{10'000};
    // Open connections in all; beyond this a new one gets a 503 reply and is closed.
    // Lowered at start to what the descriptor limit allows.
    std::size_t max_connections = 20'000;
    // Open connections per peer address; beyond this a 503 reply. 0: no share.
    std::size_t connections_per_address = 32;
    // Addresses free of the share, with this many connections of the total kept for them
    // (at most half of it).
    std::vector<std::string> share_exempt = tradingview_address_list();
    std::size_t reserved_for_exempt = 64;
    // Whether a peer address may connect at all; a refused peer's connection is reset at
    // accept, before any handshake or read, and takes none of the limits below. Empty:
    // everyone. Called on I/O threads; must be quick and must not throw.
    std::function<bool(const std::string& address)> admit_source;
    // A TLS handshake must be over within this, counted from accept.
    std::chrono::milliseconds handshake_timeout{5'000};
    // TLS connections in their handshake at once (each holds tens of kilobytes), and per
    // peer address (0: no share). The share-exempt addresses have no share and keep
    // reserved_for_exempt of the total (at most half). At either bound, the oldest
    // handshake (of that address, or of any ordinary address) that has been going for
    // handshake_eviction_age is closed to make room, else the newcomer is, when its first
    // byte comes; until then it costs what a plain connection does.
    std::size_t max_handshakes = 1024;
    std::size_t handshakes_per_address = 8;
    std::chrono::milliseconds handshake_eviction_age{1'000};
    std::size_t io_threads = 2;       // run the sockets; never block
    std::size_t handler_threads = 16; // at most this many handlers run at once
    // Whether a request's handler may run on an I/O thread, sparing the hand-off to a
    // handler thread and back: for a handler known to be quick just now. At most
    // io_threads - 1 I/O threads run such handlers at once, each its own request's and then
    // a few that the others queued for it, so that one always serves the sockets should a
    // handler block after all; past that the handler threads take them. Called on I/O
    // threads; must be quick and must not throw. Empty: never.
    std::function<bool(const HttpRequest& request)> run_inline;
};
