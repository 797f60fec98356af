#include "terminals/terminal_cells.hpp"

#include <cmath>
#include <cstdio>

#include "base/text.hpp"

namespace {

std::size_t code_points(const std::string& utf8)
{
    std::size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

std::string broker_cell(const std::string& broker)
{
    if (code_points(broker) <= 20)
        return broker;
    return text::first_code_points(broker, 18) + "..";
}

std::string balance_cell(double balance, const std::string& currency)
{
    std::string digits;
    if (!std::isfinite(balance)) {
        digits = std::isnan(balance) ? "nan" : (balance > 0 ? "inf" : "-inf");
    } else {
        // nearbyint follows the default rounding mode: ties to even.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", std::nearbyint(balance));
        std::string raw = buf;
        const bool negative = !raw.empty() && raw[0] == '-';
        if (negative)
            raw.erase(0, 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (i > 0 && (raw.size() - i) % 3 == 0)
                digits.push_back(',');
            digits.push_back(raw[i]);
        }
        if (negative && digits != "0")
            digits.insert(0, "-");
    }
    return digits + " " + currency;
}

std::array<std::string, 5> terminal_cells(const TerminalInfo& terminal)
{
    return {terminal.enabled ? "✓" : "✗", terminal.platform, broker_cell(terminal.broker),
            terminal.login, balance_cell(terminal.balance, terminal.currency)};
}

std::string terminal_tooltip(const TerminalInfo& terminal)
{
    auto tip = terminal.exe_path;
    if (terminal.wine_prefix)
        tip += "\nWine prefix: " + *terminal.wine_prefix;
    return tip;
}
