#pragma once

// One signal through a whole program (Velquor_EA.mq4 or .mq5 compiled as C++): its inputs as
// plain globals, its event handlers, its platform's trade calls over the fake terminal.

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_terminal.hpp"

// The program's inputs and handlers (Program.mqh).
extern long MagicNumber;
extern int Slippage;
int OnInit();
void OnDeinit(const int reason);
void OnTimer();

struct PlatformCase
{
    const char* name;
    std::string line; // "ID" stands for a fresh signal id
    std::function<void(FakeTerminal&)> account;
    std::vector<std::string> requests; // the platform's trade calls, in order
    std::string status;
    std::string short_has;
};

inline void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

inline void no_account_change(FakeTerminal&) {}

struct PlatformOutcome
{
    std::vector<std::string> requests;
    std::vector<std::string> feedback; // the record's fields
};

// platform sets what every case of one platform shares, before the case's own account.
inline PlatformOutcome run_platform_case(const PlatformCase& c,
                                         const std::function<void(FakeTerminal&)>& platform)
{
    reset_fake_terminal();
    auto& t = fake_terminal();
    t.symbols = {fx5("EURUSD", 1.085), jpy3("USDJPY", 155.0), metal2("XAUUSD", 2350.0)};
    MagicNumber = 0;
    Slippage = 30;
    platform(t);
    c.account(t);
    std::string line = c.line;
    if (line.starts_with("ID"))
        line = std::to_string(t.gmt * 1000 - 500) + line.substr(2);
    t.local_files["mt_signal.txt"] = line;
    PlatformOutcome out;
    if (OnInit() != INIT_SUCCEEDED)
        return out;
    OnTimer();
    OnDeinit(0);
    out.requests = t.requests;
    std::stringstream record(t.local_files["mt_feedback.txt"]);
    for (std::string field; std::getline(record, field, '\t');)
        out.feedback.push_back(field);
    return out;
}
