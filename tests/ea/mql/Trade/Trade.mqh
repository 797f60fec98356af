#pragma once

// The part of MetaTrader 5's standard class CTrade (Include\Trade\Trade.mqh) that
// Velquor_EA.mq5 uses, declared as C++ for the compile check.

#include "../mql5_builtins.hpp"

class CTrade
{
public:
    void SetExpertMagicNumber(const ulong magic);
    void SetDeviationInPoints(const ulong deviation);
    bool SetTypeFillingBySymbol(const string& symbol);
    bool Buy(const double volume, const string& symbol = "", double price = 0.0,
             const double sl = 0.0, const double tp = 0.0, const string& comment = "");
    bool Sell(const double volume, const string& symbol = "", double price = 0.0,
              const double sl = 0.0, const double tp = 0.0, const string& comment = "");
    bool BuyLimit(const double volume, const double price, const string& symbol = "",
                  const double sl = 0.0, const double tp = 0.0,
                  const ENUM_ORDER_TYPE_TIME type_time = ORDER_TIME_GTC,
                  const datetime expiration = 0, const string& comment = "");
    bool BuyStop(const double volume, const double price, const string& symbol = "",
                 const double sl = 0.0, const double tp = 0.0,
                 const ENUM_ORDER_TYPE_TIME type_time = ORDER_TIME_GTC,
                 const datetime expiration = 0, const string& comment = "");
    bool SellLimit(const double volume, const double price, const string& symbol = "",
                   const double sl = 0.0, const double tp = 0.0,
                   const ENUM_ORDER_TYPE_TIME type_time = ORDER_TIME_GTC,
                   const datetime expiration = 0, const string& comment = "");
    bool SellStop(const double volume, const double price, const string& symbol = "",
                  const double sl = 0.0, const double tp = 0.0,
                  const ENUM_ORDER_TYPE_TIME type_time = ORDER_TIME_GTC,
                  const datetime expiration = 0, const string& comment = "");
    bool PositionClose(const ulong ticket, const ulong deviation = 18446744073709551615UL);
    bool PositionModify(const ulong ticket, const double sl, const double tp);
    bool OrderDelete(const ulong ticket);
    uint ResultRetcode() const;
    string ResultRetcodeDescription() const;
    ulong ResultOrder() const;
    double ResultVolume() const;
    double ResultPrice() const;
};
