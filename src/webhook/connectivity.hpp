#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The probe: a public DNS resolver's address. The internet check opens a TCP connection
// to it; the outward address is read from a UDP socket connected to it (no packet sent).
struct ProbeAddress
{
    std::string host = "8.8.8.8";
    std::uint16_t tcp_port = 53;
    std::uint16_t udp_port = 80;

    // "HOST" or "HOST:PORT"; the port applies to the TCP check. Nothing when malformed.
    static std::optional<ProbeAddress> parse(std::string_view text);
};

// True when a TCP connection to the probe opens within the timeout; closed again at once.
bool check_internet_connection(const ProbeAddress& probe,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));

// The local address the system would use to reach the probe. Fills *error on failure.
std::optional<std::string> outward_address(const ProbeAddress& probe, std::string* error);

// True when the address is not to be offered to TradingView: not four dotted pieces,
// a non-numeric first or second piece, 10/8, 172.16/12, 192.168/16 or 127/8.
bool is_local_ip(std::string_view address);
