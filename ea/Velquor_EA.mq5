//+------------------------------------------------------------------+
//| Velquor_EA.mq5: trades the signals Velquor writes, reports back.  |
//+------------------------------------------------------------------+
// Every 100 ms the Expert Advisor reads mt_signal.txt from this terminal's MQL5\Files
// folder. A new signal (an id it has not acted on, at most MaxSignalAgeSeconds old) closes
// the orders whose comment is field 2 (or every position on the symbol it names), opens
// field 3's order, and the outcome goes to mt_feedback.txt beside it for Velquor's alerts
// table. The logic is in Include\Velquor; this file holds the MetaTrader 5 trade calls.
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

#include <Trade\Trade.mqh>
#include <Velquor\Text.mqh>
#include <Velquor\Signal.mqh>
#include <Velquor\Types.mqh>
#include <Velquor\Report.mqh>
#include <Velquor\Files.mqh>
#include <Velquor\Symbols.mqh>


CTrade g_trade;

void VqTakeResult(VqTradeReply &reply, const bool sent)
  {
   uint code = g_trade.ResultRetcode();
   reply.code = (int)code;
   reply.text = g_trade.ResultRetcodeDescription();
   reply.ok = sent && (code == TRADE_RETCODE_DONE || code == TRADE_RETCODE_DONE_PARTIAL ||
                       code == TRADE_RETCODE_PLACED);
   reply.ticket = g_trade.ResultOrder();
   reply.price = g_trade.ResultPrice();
   reply.volume = g_trade.ResultVolume();
  }

int VqOrdersTotal()
  {
   return PositionsTotal() + OrdersTotal();
  }

// Positions first, then pending orders.
bool VqSelectOrder(const int index, VqOrder &order)
  {
   int positions = PositionsTotal();
   if(index < positions)
     {
      ulong ticket = PositionGetTicket(index);
      if(ticket == 0)
         return false;
      order.ticket = ticket;
      order.symbol = PositionGetString(POSITION_SYMBOL);
      order.comment = PositionGetString(POSITION_COMMENT);
      order.magic = PositionGetInteger(POSITION_MAGIC);
      order.lots = PositionGetDouble(POSITION_VOLUME);
      order.type = (int)PositionGetInteger(POSITION_TYPE);
      order.pending = false;
      return true;
     }
   ulong ticket = OrderGetTicket(index - positions);
   if(ticket == 0)
      return false;
   // A market order still being filled is listed with the pending ones: not one to delete.
   long type = OrderGetInteger(ORDER_TYPE);
   if(type < ORDER_TYPE_BUY_LIMIT || type > ORDER_TYPE_SELL_STOP_LIMIT)
      return false;
   order.ticket = ticket;
   order.symbol = OrderGetString(ORDER_SYMBOL);
   order.comment = OrderGetString(ORDER_COMMENT);
   order.magic = OrderGetInteger(ORDER_MAGIC);
   order.lots = OrderGetDouble(ORDER_VOLUME_CURRENT);
   order.type = (int)type;
   order.pending = true;
   return true;
  }

// CTrade answers false and leaves the previous result standing when the position is gone.
bool VqPositionGone(const ulong ticket, VqTradeReply &reply)
  {
   if(PositionSelectByTicket(ticket))
      return false;
   reply.ok = false;
   reply.code = 0;
   reply.text = "position " + IntegerToString((long)ticket) + " not found";
   return true;
  }

bool VqIsHedging()
  {
   return AccountInfoInteger(ACCOUNT_MARGIN_MODE) == ACCOUNT_MARGIN_MODE_RETAIL_HEDGING;
  }

bool VqCloseOrder(VqOrder &order, const int slippage, VqTradeReply &reply)
  {
   if(!order.pending && VqPositionGone(order.ticket, reply))
      return false;
   g_trade.SetDeviationInPoints((ulong)slippage);
   bool sent = order.pending ? g_trade.OrderDelete(order.ticket)
                             : g_trade.PositionClose(order.ticket, (ulong)slippage);
   VqTakeResult(reply, sent);
   return reply.ok;
  }

bool VqSendOrder(VqOpenRequest &request, VqTradeReply &reply)
  {
   g_trade.SetExpertMagicNumber((ulong)request.magic);
   g_trade.SetDeviationInPoints((ulong)request.slippage);
   g_trade.SetTypeFillingBySymbol(request.symbol);
   bool sent = false;
   if(request.kind == VQ_BUY)
      sent = g_trade.Buy(request.volume, request.symbol, 0.0, 0.0, 0.0, request.comment);
   else if(request.kind == VQ_SELL)
      sent = g_trade.Sell(request.volume, request.symbol, 0.0, 0.0, 0.0, request.comment);
   else if(request.kind == VQ_BUY_LIMIT)
      sent = g_trade.BuyLimit(request.volume, request.price, request.symbol, request.sl,
                              request.tp, ORDER_TIME_GTC, 0, request.comment);
   else if(request.kind == VQ_SELL_LIMIT)
      sent = g_trade.SellLimit(request.volume, request.price, request.symbol, request.sl,
                               request.tp, ORDER_TIME_GTC, 0, request.comment);
   else if(request.kind == VQ_BUY_STOP)
      sent = g_trade.BuyStop(request.volume, request.price, request.symbol, request.sl,
                             request.tp, ORDER_TIME_GTC, 0, request.comment);
   else
      sent = g_trade.SellStop(request.volume, request.price, request.symbol, request.sl,
                              request.tp, ORDER_TIME_GTC, 0, request.comment);
   VqTakeResult(reply, sent);
   if(!reply.ok)
      return false;
   if(VqIsPendingKind(request.kind))
     {
      reply.price = request.price;
      return true;
     }
   // A hedging account opens a position under the ticket of the order that opened it, and
   // may hold others on the symbol; a netting account keeps one position per symbol under
   // its own ticket, its open price the average of its deals. The fill price is the deal's.
   bool found = VqIsHedging() ? PositionSelectByTicket(reply.ticket)
                              : PositionSelect(request.symbol);
   if(found)
     {
      reply.ticket = (ulong)PositionGetInteger(POSITION_TICKET);
      if(reply.price <= 0.0)
         reply.price = PositionGetDouble(POSITION_PRICE_OPEN);
     }
   return true;
  }

bool VqSetStops(const ulong ticket, const string symbol, const double sl, const double tp,
                VqTradeReply &reply)
  {
   if(VqPositionGone(ticket, reply))
      return false;
   bool sent = g_trade.PositionModify(ticket, sl, tp);
   VqTakeResult(reply, sent);
   return reply.ok;
  }

#include <Velquor\Engine.mqh>
#include <Velquor\Program.mqh>
