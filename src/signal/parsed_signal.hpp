#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One trading signal. Built by the message parser (or the scanner), completed with
// its identifier by the caller, then only read.
struct ParsedSignal
{
    std::string close_comment; // orders to close; case kept
    std::string open_action;   // upper case; empty means nothing is opened
    double open_lot = 0.0;
    std::string open_comment; // case kept
    std::string symbol;       // upper case
    double price = 0.0;
    std::int64_t sl = 0; // pips, may be negative
    std::int64_t tp = 0;
    // Milliseconds since the epoch when the signal was accepted, as decimal text.
    std::optional<std::string> _signal_id;

    bool closes() const { return !close_comment.empty(); }
    bool opens() const { return !open_action.empty(); }
    std::string signal_id() const { return _signal_id.value_or(std::string()); }
};
