#pragma once

#include <string>

// The HTTPS run of webhook_load: `velquor --headless` with a certificate made here and a
// webhook token, then
//  1. alerts over keep-alive TLS connections, one at a time, each timed (p50, p99); a fresh
//     loopback address every 50 alerts keeps the rate limiter out of the figures;
//  2. a handshake per alert, as TradingView connects, for the new-connection rate;
//  3. a storm of stalled ClientHellos (1,500 connections a second from 625 addresses outside
//     the server's allowed sources) while an allowed address posts an alert every 100 ms
//     over a fresh connection; then a crowd of stalled hellos from allowed addresses
//     (2,000 a second for 2 s) and, 3 s after it, the server's resident memory.
// Ends with one line: tls_p50_ms=A tls_p99_ms=B tls_handshakes_per_s=C
//   tls_storm_allowed_ok=D% rss_idle_mb=I rss_before_storm_mb=E rss_storm_peak_mb=F
//   rss_after_storm_mb=G, rss_idle_mb taken just after the start, as in the plain run.
int run_tls_load(const std::string& velquor, double seconds);
