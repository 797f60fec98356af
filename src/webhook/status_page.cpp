#include "webhook/status_page.hpp"

#include "base/version.hpp"
#include "webhook/rate_limiter.hpp"

namespace {

std::string html_escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string render_status_page(const StatusFigures& f)
{
    std::string html;
    html.reserve(3000);
    const std::string product = std::string("Velquor v") + VELQUOR_VERSION_SHORT;
    html += R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>)" + product +
            R"(</title>
<style>
body { font-family: Arial, sans-serif; padding: 20px; max-width: 800px; margin: 0 auto; }
pre { background: #f5f5f5; padding: 15px; border-radius: 5px; }
pre.example { padding: 10px; border-radius: 5px; }
</style>
</head>
<body>
<h1>✅ )" + product +
            R"( Active</h1>
)";
    html += "<p><strong>Admin Status:</strong> ";
    html += f.is_admin ? "✅ Administrator" : "⚠️ Standard User";
    html += "</p>\n<p><strong>Webhook Endpoint:</strong> " + html_escaped(f.webhook_endpoint) +
            "</p>\n";
    html += "<p><strong>Total Alerts:</strong> " + std::to_string(f.alert_count) + "</p>\n";
    html += "<p><strong>MetaTrader Running:</strong> " + std::to_string(f.terminals_enabled) +
            " enabled / " + std::to_string(f.terminals_found) + " found</p>\n";
    html += R"(<hr>
<h2>Signal Format v3.1:</h2>
<pre>Close@{CLOSE_COMMENT/Symbol*}
Open@{ACTION*}@{LOT*}@{OPEN_COMMENT}
{SYMBOL*}
PRICE@{PRICE}  ( Option Item)
{SL_PIPS}
{TP_PIPS}</pre>
<h2>Examples:</h2>
<p><strong>Close + Open:</strong></p>
<pre class="example" style="background: #e8f5e9;">Close@1234
Open@BUY@0.1@5678
XAUUSD
PRICE@2750.50
3000
3000</pre>
<p><strong>Only Close:</strong></p>
<pre class="example" style="background: #fff3e0;">Close@1234</pre>
<p><strong>Only Open (no SL/TP):</strong></p>
<pre class="example" style="background: #e3f2fd;">Open@BUY@0.01@9999
XAUUSD</pre>
<hr>
<h2>Rate Limiting</h2>
)";
    html += "<p>Max " + std::to_string(RATE_LIMIT_REQUESTS) + " requests per " +
            std::to_string(RATE_LIMIT_WINDOW) + " seconds</p>\n";
    html += "<p>Block time: " + std::to_string(RATE_LIMIT_BLOCK_TIME) + " seconds</p>\n";
    html += "</body>\n</html>\n";
    return html;
}
