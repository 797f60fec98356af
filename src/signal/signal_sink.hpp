#pragma once

#include <string>

#include "signal/parsed_signal.hpp"

// Where an accepted signal goes, whatever its source (webhook, scanner): one identifier
// generator and one writer for the signal files. The application implements it.
class SignalSink
{
public:
    virtual ~SignalSink() = default;

    // A fresh signal identifier, never one handed out before. Any thread.
    virtual std::string next_signal_id() = 0;
    // Writes the signal line for the terminals; the number of terminal folders written.
    // Any thread; writes never interleave; writes nothing after the shutdown clean-up.
    virtual int write_signal_v3(const ParsedSignal& signal) = 0;
};
