// Velquor Expert Advisor: symbol names, lots and pips.
//
// Shared by Velquor_EA.mq4 and Velquor_EA.mq5, written in the part of MQL that is also C++
// (see Text.mqh). Needs Text.mqh before it.

// Whether the broker offers a symbol of exactly this name.
bool VqSymbolExists(const string name)
  {
   int total = SymbolsTotal(false);
   for(int i = 0; i < total; i++)
      if(SymbolName(i, false) == name)
         return true;
   return false;
  }

// The broker's name for a signal's symbol from a map "XAUUSD=GOLD;US30=DJ30"; "" when
// the map does not name it.
string VqMappedSymbol(const string wanted, const string map)
  {
   string rest = map;
   while(rest != "")
     {
      int cut = StringFind(rest, ";");
      string pair = cut < 0 ? rest : VqPiece(rest, 0, cut);
      rest = cut < 0 ? "" : VqPiece(rest, cut + 1, StringLen(rest) - cut - 1);
      int equals = StringFind(pair, "=");
      if(equals <= 0)
         continue;
      string from = VqUpper(VqTrim(VqPiece(pair, 0, equals)));
      string to = VqTrim(VqPiece(pair, equals + 1, StringLen(pair) - equals - 1));
      if(from == VqUpper(wanted) && to != "")
         return to;
     }
   return "";
  }

// The broker's symbol for a signal's symbol: the exact name, else the map's, else the one
// Market Watch symbol that is the name with a prefix or suffix (XAUUSD.m, mXAUUSD). ""
// when there is none or more than one; why is in note.
string VqResolveSymbol(const string wanted, const string map, string &note)
  {
   note = "";
   if(wanted == "")
     {
      note = "no symbol";
      return "";
     }
   if(VqSymbolExists(wanted))
     {
      SymbolSelect(wanted, true);
      return wanted;
     }
   string mapped = VqMappedSymbol(wanted, map);
   if(mapped != "")
     {
      if(VqSymbolExists(mapped))
        {
         SymbolSelect(mapped, true);
         return mapped;
        }
      note = "symbol " + wanted + " maps to " + mapped + ", which the broker does not offer";
      return "";
     }
   string upper = VqUpper(wanted);
   string found = "";
   string listed = "";
   int count = 0;
   int total = SymbolsTotal(true);
   for(int i = 0; i < total; i++)
     {
      string name = SymbolName(i, true);
      string name_upper = VqUpper(name);
      if(name_upper == upper || VqStartsWith(name_upper, upper) || VqEndsWith(name_upper, upper))
        {
         count++;
         found = name;
         listed = listed == "" ? name : listed + ", " + name;
        }
     }
   if(count == 1)
      return found;
   if(count == 0)
      note = "unknown symbol " + wanted;
   else
      note = "symbol " + wanted + " is ambiguous: " + listed;
   return "";
  }

// Decimals of a volume step: 0.01 gives 2.
int VqStepDigits(const double step)
  {
   int digits = 0;
   double scaled = step;
   while(digits < 8 && MathAbs(scaled - MathFloor(scaled + 0.5)) > 1e-9)
     {
      scaled = scaled * 10.0;
      digits++;
     }
   return digits;
  }

// The lot to send: rounded down to the volume step and kept within the symbol's minimum
// and maximum. 0 when the lot cannot be traded; why is in note. changed is set when the
// lot differs from the one asked for.
double VqFitLot(const string symbol, const double lot, string &note, bool &changed)
  {
   note = "";
   changed = false;
   double step = SymbolInfoDouble(symbol, SYMBOL_VOLUME_STEP);
   double lowest = SymbolInfoDouble(symbol, SYMBOL_VOLUME_MIN);
   double highest = SymbolInfoDouble(symbol, SYMBOL_VOLUME_MAX);
   if(!MathIsValidNumber(lot) || lot <= 0.0)
     {
      note = "lot " + VqNumber(lot, 8) + " cannot be traded";
      return 0.0;
     }
   if(lot < lowest - 1e-9)
     {
      note = "lot " + VqNumber(lot, 8) + " is below the minimum " + VqNumber(lowest, 8) +
             " of " + symbol;
      return 0.0;
     }
   double fitted = lot;
   int digits = 8;
   if(step > 0.0)
     {
      // The small addition keeps 0.3 / 0.1 (2.9999999999999996) at 3 steps.
      fitted = MathFloor(lot / step + 1e-7) * step;
      digits = VqStepDigits(step);
     }
   if(fitted < lowest)
      fitted = lowest;
   if(highest > 0.0 && fitted > highest)
      fitted = highest;
   fitted = NormalizeDouble(fitted, digits);
   changed = MathAbs(fitted - lot) > 1e-9;
   return fitted;
  }

// One pip: ten points on 3- and 5-digit quotes, one point otherwise.
double VqPipSize(const string symbol)
  {
   int digits = (int)SymbolInfoInteger(symbol, SYMBOL_DIGITS);
   double point = SymbolInfoDouble(symbol, SYMBOL_POINT);
   if(digits == 3 || digits == 5)
      return point * 10.0;
   return point;
  }

// The stop-loss or take-profit price that lies pips away from base, on the losing side
// for a stop loss (loss = true) and on the winning side for a take profit. 0 for no pips.
double VqStopPrice(const string symbol, const int kind, const double base, const int pips,
                   const bool loss)
  {
   if(pips <= 0)
      return 0.0;
   double distance = pips * VqPipSize(symbol);
   bool below = VqIsBuyKind(kind) == loss;
   double price = below ? base - distance : base + distance;
   return NormalizeDouble(price, (int)SymbolInfoInteger(symbol, SYMBOL_DIGITS));
  }
