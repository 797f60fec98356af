#pragma once

#include <array>
#include <string>

#include "signal/parsed_signal.hpp"

// What the alerts table shows for one signal when it is logged.
struct AlertRow
{
    static constexpr int COLUMN_COUNT = 9;
    static constexpr int STATUS_COLUMN = 8;

    std::string signal_id; // may be empty
    std::string time;      // HH:MM:SS local
    std::string type;      // "C+O", "Close", "Open", "N/A"
    std::string symbol;
    std::string action;
    std::string lot;   // display text, "-" when not positive
    std::string price; // display text, "-" when not positive
    std::string sl;    // display text, "-" when not positive
    std::string tp;
    std::string status = "⏳ Pending";
    std::string tag; // "both", "close", "open", "success"

    std::array<std::string, COLUMN_COUNT> values() const
    {
        return {time, type, symbol, action, lot, price, sl, tp, status};
    }
};

inline constexpr const char* PENDING_STATUS = "⏳ Pending";

// Builds the row for a signal logged at the given local time ("HH:MM:SS").
AlertRow make_alert_row(const ParsedSignal& signal, std::string time);
