#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The logged-in account of a MetaTrader 5 terminal.
struct Mt5Account
{
    std::string company;
    std::int64_t login = 0;
    std::string server;
    double balance = 0.0;
    double equity = 0.0;
    std::string currency;
};

// The MetaTrader 5 terminal interface: one implicit connection per process, so callers
// must keep one terminal's shutdown-initialize-read-shutdown sequence together.
// Any operation may throw std::exception.
class Mt5Terminal
{
public:
    virtual ~Mt5Terminal() = default;
    // True when a connection to the running terminal at `path` was made.
    virtual bool initialize(const std::string& path) = 0;
    // The account, or nothing when none is logged in.
    virtual std::optional<Mt5Account> account_info() = 0;
    // Closes the connection; harmless when none is open.
    virtual void shutdown() = 0;
};

// Loads the interface; nothing when it cannot be loaded.
using Mt5TerminalLoader = std::function<std::unique_ptr<Mt5Terminal>()>;

// This build has no MetaTrader 5 library: always nothing, so scans list terminals with
// default account details.
std::unique_ptr<Mt5Terminal> load_mt5_terminal();
