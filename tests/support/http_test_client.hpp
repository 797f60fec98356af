#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// A blocking HTTP/1.1 client for tests, able to send from any loopback address.
struct TestResponse
{
    int status = 0; // 0: no answer (connection closed or refused)
    std::string content_type;
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

TestResponse http_request(std::uint16_t port, const std::string& method, const std::string& target,
                          const std::string& body = {}, const std::string& content_type = {},
                          const std::string& source_address = "127.0.0.1",
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sends raw bytes and returns everything the server answers until it closes (or the timeout).
std::string raw_exchange(std::uint16_t port, const std::string& bytes,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10),
                         const std::string& source_address = "127.0.0.1");

// True when nothing accepts connections on the port.
bool connection_refused(std::uint16_t port);
