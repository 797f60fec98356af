#pragma once

#include <string>

// The HTTPS run of webhook_load: `velquor --headless` with a certificate made here and a
// webhook token, then
//  1. alerts over keep-alive TLS connections, one at a time, each timed (p50, p99); a fresh
//     loopback address every 50 alerts keeps the rate limiter out of the figures;
//  2. a handshake per alert, as TradingView connects, for the new-connection rate.
// Ends with one line: tls_p50_ms=A tls_p99_ms=B tls_handshakes_per_s=C
int run_tls_load(const std::string& velquor, double seconds);
