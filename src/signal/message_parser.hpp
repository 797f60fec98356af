#pragma once

#include <string_view>

#include "signal/parsed_signal.hpp"

// Turns an alert text into a signal. Never fails: what cannot be read keeps its default.
// Stateless; safe on any thread.
ParsedSignal parse_tradingview_message(std::string_view message);
