#pragma once

// The MetaTrader 4 built-ins that Velquor_EA.mq4 uses beyond mql_builtins.hpp, declared
// only: the tests compile the program to check its calls, they do not run it.

#include "mql_builtins.hpp"

const int OP_BUY = 0;
const int OP_SELL = 1;
const int OP_BUYLIMIT = 2;
const int OP_SELLLIMIT = 3;
const int OP_BUYSTOP = 4;
const int OP_SELLSTOP = 5;
const int SELECT_BY_POS = 0;
const int SELECT_BY_TICKET = 1;
const int MODE_TRADES = 0;

int OrdersTotal();
bool OrderSelect(int index, int select, int pool = MODE_TRADES);
int OrderTicket();
string OrderSymbol();
string OrderComment();
int OrderMagicNumber();
double OrderLots();
int OrderType();
double OrderOpenPrice();
bool OrderClose(int ticket, double lots, double price, int slippage, color arrow_color);
bool OrderDelete(int ticket, color arrow_color);
int OrderSend(const string& symbol, int cmd, double volume, double price, int slippage,
              double stoploss, double takeprofit, const string& comment = "", int magic = 0,
              datetime expiration = 0, color arrow_color = clrNONE);
bool OrderModify(int ticket, double price, double stoploss, double takeprofit, datetime expiration,
                 color arrow_color);
bool RefreshRates();
