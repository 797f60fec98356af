#pragma once

#include <cstdint>
#include <memory>

// A loopback TCP listener that accepts and closes connections: the connectivity probe's
// stand-in. Port 0 picks a free port.
class ProbeListener
{
public:
    explicit ProbeListener(const char* address = "127.0.0.1", std::uint16_t port = 0);
    ~ProbeListener();
    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port with nothing listening on it, outside the range the system hands to outgoing
// connections, so a server can be started on it later.
std::uint16_t closed_port();
