//+------------------------------------------------------------------+
//| Velquor_EA.mq4: trades the signals Velquor writes, reports back.  |
//+------------------------------------------------------------------+
// Every 100 ms the Expert Advisor reads mt_signal.txt from this terminal's MQL4\Files
// folder. A new signal (an id it has not acted on, at most MaxSignalAgeSeconds old) closes
// the orders whose comment is field 2 (or every position on the symbol it names), opens
// field 3's order, and the outcome goes to mt_feedback.txt beside it for Velquor's alerts
// table. The logic is in Include\Velquor; this file holds the MetaTrader 4 trade calls.
//
// Inputs:
//   MagicNumber=0              put on every order opened; only orders with it are closed
//                              (0: opens with 0 and closes any order)
//   Slippage=30                largest price deviation accepted, in points
//   MaxSignalAgeSeconds=60     an older signal is answered REJECTED "stale signal"
//   SymbolMap=""               broker names for signal symbols, "XAUUSD=GOLD;US30=DJ30"
//   ReadCommonFiles=false      read the Common Files copy instead of this terminal's own
//                              (it would let a terminal disabled in Velquor trade)
//   FeedbackToCommonFiles=false  write feedback to Common Files (terminals writing there
//                              replace each other's reports)
#property copyright "Velquor"
#property version   "1.00"
#property strict

#include <Velquor\Text.mqh>
#include <Velquor\Signal.mqh>
#include <Velquor\Types.mqh>
#include <Velquor\Report.mqh>
#include <Velquor\Files.mqh>
#include <Velquor\Symbols.mqh>


// MetaTrader 4 answers with the terminal's last error; 0 after success.
void VqTakeError(VqTradeReply &reply, const bool ok)
  {
   reply.ok = ok;
   reply.code = ok ? 0 : GetLastError();
   reply.text = "";
  }

int VqOrdersTotal()
  {
   return OrdersTotal();
  }

bool VqSelectOrder(const int index, VqOrder &order)
  {
   if(!OrderSelect(index, SELECT_BY_POS, MODE_TRADES))
      return false;
   order.ticket = (ulong)OrderTicket();
   order.symbol = OrderSymbol();
   order.comment = OrderComment();
   order.magic = OrderMagicNumber();
   order.lots = OrderLots();
   order.type = OrderType();
   order.pending = OrderType() != OP_BUY && OrderType() != OP_SELL;
   return true;
  }

bool VqCloseOrder(VqOrder &order, const int slippage, VqTradeReply &reply)
  {
   ResetLastError();
   bool ok = false;
   if(order.pending)
      ok = OrderDelete((int)order.ticket, clrNONE);
   else
     {
      // A buy closes at the bid, a sell at the ask.
      double price = SymbolInfoDouble(order.symbol, order.type == OP_BUY ? SYMBOL_BID : SYMBOL_ASK);
      ok = OrderClose((int)order.ticket, order.lots, price, slippage, clrNONE);
     }
   VqTakeError(reply, ok);
   reply.ticket = order.ticket;
   return ok;
  }

int VqCommandOf(const int kind)
  {
   if(kind == VQ_BUY)
      return OP_BUY;
   if(kind == VQ_SELL)
      return OP_SELL;
   if(kind == VQ_BUY_LIMIT)
      return OP_BUYLIMIT;
   if(kind == VQ_SELL_LIMIT)
      return OP_SELLLIMIT;
   if(kind == VQ_BUY_STOP)
      return OP_BUYSTOP;
   return OP_SELLSTOP;
  }

bool VqSendOrder(VqOpenRequest &request, VqTradeReply &reply)
  {
   ResetLastError();
   RefreshRates();
   double price = request.price;
   if(request.kind == VQ_BUY)
      price = SymbolInfoDouble(request.symbol, SYMBOL_ASK);
   else if(request.kind == VQ_SELL)
      price = SymbolInfoDouble(request.symbol, SYMBOL_BID);
   int ticket = OrderSend(request.symbol, VqCommandOf(request.kind), request.volume, price,
                          request.slippage, request.sl, request.tp, request.comment,
                          (int)request.magic, 0, clrNONE);
   VqTakeError(reply, ticket > 0);
   if(!reply.ok)
      return false;
   reply.ticket = (ulong)ticket;
   reply.price = price;
   reply.volume = request.volume;
   if(OrderSelect(ticket, SELECT_BY_TICKET, MODE_TRADES))
     {
      reply.price = OrderOpenPrice();
      reply.volume = OrderLots();
     }
   return true;
  }

bool VqSetStops(const ulong ticket, const string symbol, const double sl, const double tp,
                VqTradeReply &reply)
  {
   ResetLastError();
   bool ok = OrderSelect((int)ticket, SELECT_BY_TICKET, MODE_TRADES) &&
             OrderModify((int)ticket, OrderOpenPrice(), sl, tp, 0, clrNONE);
   VqTakeError(reply, ok);
   reply.ticket = ticket;
   return ok;
  }

#include <Velquor\Engine.mqh>
#include <Velquor\Program.mqh>
