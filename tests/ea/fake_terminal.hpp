#pragma once

// A MetaTrader terminal for the Expert Advisor's shared logic, as the MQL built-ins of
// mql/mql_builtins.hpp see it: symbols with their digits and volume steps, Market Watch,
// the account and its permissions, terminal global variables, the Files folders, the
// clock, and the account's positions and pending orders with a trade desk that records
// every request and answers the return codes a test chooses.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "mql/mql_builtins.hpp"

struct FakeSymbol
{
    std::string name;
    int digits = 5;
    double point = 0.00001;
    double volume_min = 0.01;
    double volume_max = 100.0;
    double volume_step = 0.01;
    double bid = 1.1;
    double ask = 1.1;
    bool market_watch = true;
};

struct FakeOrder
{
    unsigned long ticket = 0;
    std::string symbol;
    std::string comment;
    long magic = 0;
    bool pending = false;
    bool buy = true;
    double lots = 0.1;
    double price = 0.0;
    double sl = 0.0;
    double tp = 0.0;
    bool in_flight = false; // a market order still being filled: MetaTrader 5 lists it
    bool hidden = false;    // a new position the terminal does not list yet
};

struct FakeTerminal
{
    std::vector<FakeSymbol> symbols;
    std::vector<FakeOrder> orders; // positions and pending orders, in the terminal's order
    long login = 5012345;
    std::string company = "Demo Broker Ltd";
    bool terminal_trade_allowed = true;
    bool program_trade_allowed = true;
    bool account_trade_allowed = true;
    bool account_expert_allowed = true;
    datetime gmt = 1718000000;   // seconds since 1970
    datetime local = 1718003600; // an hour ahead
    std::map<std::string, double> globals;
    // What the terminal has saved of them: at GlobalVariablesFlush, or when it closes.
    std::map<std::string, double> saved_globals;
    std::map<std::string, std::string> local_files;  // this terminal's Files folder
    std::map<std::string, std::string> common_files; // Common Files
    bool refuse_moves = false;                       // FileMove fails (a reader holds the file)
    int last_error = 0;
    std::vector<std::string> printed;

    // Trade desk: each call takes the next code (10009 done when none is left) and is
    // written down as one line.
    std::deque<int> codes;
    std::vector<std::string> requests;
    unsigned long next_ticket = 5001;
    double fill_shift = 0.0; // a market order fills this far from the quote (slippage)

    // The platforms' own trade desks (fake_mt4.cpp, fake_mt5.cpp).
    std::map<int, long> account_integers; // properties beyond the shared ones
    bool hedging = true;                  // MetaTrader 5 margin mode
    bool hide_new_positions = false;
    unsigned long selected_ticket = 0;       // MetaTrader 4's order, MetaTrader 5's position
    unsigned long selected_order_ticket = 0; // MetaTrader 5's order
    unsigned result_retcode = 0;             // CTrade's last result
    unsigned long result_order = 0;
    double result_price = 0.0;
    double result_volume = 0.0;
    unsigned long trade_magic = 0;
    unsigned long trade_deviation = 0;

    FakeSymbol* symbol(const std::string& name);
    FakeOrder* order(unsigned long ticket);
    int take_code();
};

// The one terminal the built-ins answer for; each test starts with reset_fake_terminal().
FakeTerminal& fake_terminal();
void reset_fake_terminal();

// A symbol with the usual shape of its kind of quote.
FakeSymbol fx5(const std::string& name, double bid);    // 5 digits
FakeSymbol fx4(const std::string& name, double bid);    // 4 digits
FakeSymbol jpy3(const std::string& name, double bid);   // 3 digits
FakeSymbol metal2(const std::string& name, double bid); // 2 digits

// A number as the request lines show it: up to ten significant digits, no trailing zeros.
std::string num(double value);
