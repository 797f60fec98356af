#pragma once

// The MetaTrader 5 built-ins that Velquor_EA.mq5 uses beyond mql_builtins.hpp, declared
// only: the tests compile the program to check its calls, they do not run it.

#include "mql_builtins.hpp"

enum ENUM_POSITION_PROPERTY_INTEGER
{
    POSITION_TICKET,
    POSITION_TYPE,
    POSITION_MAGIC
};
enum ENUM_POSITION_PROPERTY_DOUBLE
{
    POSITION_VOLUME,
    POSITION_PRICE_OPEN
};
enum ENUM_POSITION_PROPERTY_STRING
{
    POSITION_SYMBOL,
    POSITION_COMMENT
};
enum ENUM_ORDER_PROPERTY_INTEGER
{
    ORDER_TYPE,
    ORDER_MAGIC
};
enum ENUM_ORDER_PROPERTY_DOUBLE
{
    ORDER_VOLUME_CURRENT
};
enum ENUM_ORDER_PROPERTY_STRING
{
    ORDER_SYMBOL,
    ORDER_COMMENT
};
enum ENUM_ORDER_TYPE_TIME
{
    ORDER_TIME_GTC
};
enum ENUM_ORDER_TYPE
{
    ORDER_TYPE_BUY,
    ORDER_TYPE_SELL,
    ORDER_TYPE_BUY_LIMIT,
    ORDER_TYPE_SELL_LIMIT,
    ORDER_TYPE_BUY_STOP,
    ORDER_TYPE_SELL_STOP,
    ORDER_TYPE_BUY_STOP_LIMIT,
    ORDER_TYPE_SELL_STOP_LIMIT,
    ORDER_TYPE_CLOSE_BY
};
enum ENUM_ACCOUNT_MARGIN_MODE
{
    ACCOUNT_MARGIN_MODE_RETAIL_NETTING,
    ACCOUNT_MARGIN_MODE_EXCHANGE,
    ACCOUNT_MARGIN_MODE_RETAIL_HEDGING
};
const ENUM_ACCOUNT_INFO_INTEGER ACCOUNT_MARGIN_MODE = ENUM_ACCOUNT_INFO_INTEGER(100);
const uint TRADE_RETCODE_PLACED = 10008;
const uint TRADE_RETCODE_DONE = 10009;
const uint TRADE_RETCODE_DONE_PARTIAL = 10010;

int PositionsTotal();
ulong PositionGetTicket(int index);
bool PositionSelect(const string& symbol);
bool PositionSelectByTicket(ulong ticket);
long PositionGetInteger(ENUM_POSITION_PROPERTY_INTEGER property_id);
double PositionGetDouble(ENUM_POSITION_PROPERTY_DOUBLE property_id);
string PositionGetString(ENUM_POSITION_PROPERTY_STRING property_id);
int OrdersTotal();
ulong OrderGetTicket(int index);
long OrderGetInteger(ENUM_ORDER_PROPERTY_INTEGER property_id);
double OrderGetDouble(ENUM_ORDER_PROPERTY_DOUBLE property_id);
string OrderGetString(ENUM_ORDER_PROPERTY_STRING property_id);
