#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "signal/signal_sink.hpp"

// Hands out identifiers and writes nothing: for tests whose signals never reach a terminal.
class NullSink : public SignalSink
{
public:
    std::string next_signal_id() override { return "1"; }
    int write_signal_v3(const ParsedSignal&) override { return 0; }
};

// An output stream that drops what it is given: a console whose lines would only measure
// the terminal.
class NullStream : private std::streambuf, public std::ostream
{
public:
    NullStream()
        : std::ostream(this)
    {
    }

private:
    int overflow(int c) override { return c; }
};
