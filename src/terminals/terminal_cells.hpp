#pragma once

#include <array>
#include <string>

#include "terminals/terminal_info.hpp"

// The terminals table's cell texts for one record.

// Whole when up to 20 characters; else the first 18 and "..".
std::string broker_cell(const std::string& broker);

// Nearest whole number (an exact half to the even one) with commas between groups of
// three digits, a space and the currency: "10,235 USD".
std::string balance_cell(double balance, const std::string& currency);

// "✓"/"✗", platform, broker, login, balance.
std::array<std::string, 5> terminal_cells(const TerminalInfo& terminal);

// The row's tooltip: the executable's path and, for a terminal that Wine runs, its prefix.
std::string terminal_tooltip(const TerminalInfo& terminal);
