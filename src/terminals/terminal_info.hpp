#pragma once

#include <optional>
#include <string>

// One running MetaTrader terminal as the last scan found it.
struct TerminalInfo
{
    std::string exe_path;
    std::string platform; // "MT4" or "MT5"
    std::string pid;
    std::optional<std::string> data_folder;
    bool enabled = true; // signals go only to enabled terminals
    std::string broker = "Unknown";
    std::string login = "N/A";
    std::string server = "N/A";
    double balance = 0.0;
    double equity = 0.0;
    std::string currency = "USD";
    bool connected = false;
    std::optional<std::string> files_path; // MQL4/Files or MQL5/Files of data_folder
    // A terminal that Wine runs (Linux): exe_path is its Windows path, this its prefix.
    std::optional<std::string> wine_prefix;
    // The prefix's roaming folder that holds MetaQuotes: where its data folder and the
    // prefix's Common Files lie.
    std::optional<std::string> wine_appdata;
};
