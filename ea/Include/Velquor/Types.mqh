// Velquor Expert Advisor: what the shared logic and a platform's trade functions exchange.
//
// Shared by Velquor_EA.mq4 and Velquor_EA.mq5, written in the part of MQL that is also C++
// (see Text.mqh).
//
// Each platform defines these functions before it includes Engine.mqh:
//   int  VqOrdersTotal();                       open positions and pending orders
//   bool VqSelectOrder(const int index, VqOrder &order);
//   bool VqCloseOrder(VqOrder &order, const int slippage, VqTradeReply &reply);
//   bool VqSendOrder(VqOpenRequest &request, VqTradeReply &reply);
//   bool VqSetStops(const ulong ticket, const string symbol, const double sl,
//                   const double tp, VqTradeReply &reply);
// Indexes run from 0 to VqOrdersTotal() - 1; closing the order at an index leaves the
// lower indexes in place. The trade calls return reply.ok and fill the reply.

const int VQ_BUY = 0;
const int VQ_SELL = 1;
const int VQ_BUY_LIMIT = 2;
const int VQ_SELL_LIMIT = 3;
const int VQ_BUY_STOP = 4;
const int VQ_SELL_STOP = 5;

struct VqOrder
  {
   ulong             ticket;
   string            symbol;
   string            comment;
   long              magic;
   bool              pending;
   double            lots;
   int               type; // the platform's own order type
  };

struct VqOpenRequest
  {
   string            symbol;
   int               kind; // VQ_BUY ... VQ_SELL_STOP
   double            volume;
   double            price; // pending orders only; market orders take the current quote
   double            sl;    // 0: none
   double            tp;
   string            comment;
   long              magic;
   int               slippage; // points
  };

struct VqTradeReply
  {
   bool              ok;
   int               code; // the trade server's return code, or the terminal's error
   string            text;
   ulong             ticket;
   double            price;  // fill price of a market order, price of a pending one
   double            volume;
  };

void VqResetOrder(VqOrder &order)
  {
   order.ticket = 0;
   order.symbol = "";
   order.comment = "";
   order.magic = 0;
   order.pending = false;
   order.lots = 0.0;
   order.type = -1;
  }

void VqResetRequest(VqOpenRequest &request)
  {
   request.symbol = "";
   request.kind = VQ_BUY;
   request.volume = 0.0;
   request.price = 0.0;
   request.sl = 0.0;
   request.tp = 0.0;
   request.comment = "";
   request.magic = 0;
   request.slippage = 0;
  }

void VqResetReply(VqTradeReply &reply)
  {
   reply.ok = false;
   reply.code = 0;
   reply.text = "";
   reply.ticket = 0;
   reply.price = 0.0;
   reply.volume = 0.0;
  }

bool VqIsBuyKind(const int kind)
  {
   return kind == VQ_BUY || kind == VQ_BUY_LIMIT || kind == VQ_BUY_STOP;
  }

bool VqIsPendingKind(const int kind)
  {
   return kind != VQ_BUY && kind != VQ_SELL;
  }

// The open action of the signal; -1 when it is none of the six.
int VqKindOf(const string action)
  {
   if(action == "BUY")
      return VQ_BUY;
   if(action == "SELL")
      return VQ_SELL;
   if(action == "BUY_LIMIT")
      return VQ_BUY_LIMIT;
   if(action == "SELL_LIMIT")
      return VQ_SELL_LIMIT;
   if(action == "BUY_STOP")
      return VQ_BUY_STOP;
   if(action == "SELL_STOP")
      return VQ_SELL_STOP;
   return -1;
  }

string VqKindName(const int kind)
  {
   if(kind == VQ_BUY)
      return "BUY";
   if(kind == VQ_SELL)
      return "SELL";
   if(kind == VQ_BUY_LIMIT)
      return "BUY_LIMIT";
   if(kind == VQ_SELL_LIMIT)
      return "SELL_LIMIT";
   if(kind == VQ_BUY_STOP)
      return "BUY_STOP";
   return "SELL_STOP";
  }
