// Velquor Expert Advisor: reads the signal, trades, answers with feedback.
//
// Shared by Velquor_EA.mq4 and Velquor_EA.mq5, written in the part of MQL that is also C++
// (see Text.mqh). Needs Text, Signal, Types, Report, Files and Symbols before it, and the
// platform's trade functions (Types.mqh names them).

class VqEngine
  {
public:
                     VqEngine(void)
     {
      m_magic = 0;
      m_slippage = 0;
      m_max_age = 60;
      m_read_common = false;
      m_feedback_common = false;
      m_symbol_map = "";
      m_state_name = "";
      m_last_id = "";
      m_unsent = "";
     }

   void              Setup(const long magic, const int slippage, const int max_age_seconds,
                           const bool read_common, const bool feedback_common,
                           const string symbol_map)
     {
      m_magic = magic;
      m_slippage = slippage;
      m_max_age = max_age_seconds;
      m_read_common = read_common;
      m_feedback_common = feedback_common;
      m_symbol_map = symbol_map;
      // One per magic number: two charts of one terminal act on a signal once.
      m_state_name = "Velquor_EA.last_signal." + IntegerToString(magic);
      m_last_id = "";
      // Made here, before any signal, so that a claim is only ever a change by condition.
      if(!GlobalVariableCheck(m_state_name))
         GlobalVariableSet(m_state_name, 0.0);
     }

   // One look at the signal file: acts on a new signal and reports it. The timer's work.
   void              Poll(void)
     {
      if(m_unsent != "" && VqWriteFeedback(m_unsent, m_feedback_common))
         m_unsent = "";
      string line = VqReadSignalLine(m_read_common);
      if(line == "")
         return;
      VqSignal signal;
      if(!signal.Parse(line) || signal.id == m_last_id)
         return;
      m_last_id = signal.id;
      if(!Claim(signal.id))
         return;
      VqReport report;
      report.Begin(signal.id);
      Act(signal, report);
      Deliver(report);
     }

   // The signal id acted on last, as kept by the terminal: "" when none.
   string            LastActedId(void)
     {
      if(!GlobalVariableCheck(m_state_name) || GlobalVariableGet(m_state_name) == 0.0)
         return "";
      return DoubleToString(GlobalVariableGet(m_state_name), 0);
     }

private:
   long              m_magic;
   int               m_slippage;
   int               m_max_age;
   bool              m_read_common;
   bool              m_feedback_common;
   string            m_symbol_map;
   string            m_state_name;
   string            m_last_id;
   string            m_unsent; // a record whose file could not be written yet

   // Marks the signal as acted on before acting, in the terminal's global variable, which
   // outlives a restart of the terminal or of the Expert Advisor: a signal is never traded
   // twice. False when it was acted on already, here or on another chart.
   bool              Claim(const string id)
     {
      double wanted = StringToDouble(id);
      // Deleted by hand since the start: made again.
      if(!GlobalVariableCheck(m_state_name))
         GlobalVariableSet(m_state_name, 0.0);
      double last = GlobalVariableGet(m_state_name);
      // The change by condition is atomic: of two charts, one wins.
      if(last == wanted || !GlobalVariableSetOnCondition(m_state_name, wanted, last))
         return false;
      // The terminal saves its global variables when it closes; a crash must not undo the
      // claim and let the signal trade again at the next start.
      GlobalVariablesFlush();
      return true;
     }

   bool              MagicMatches(const long magic)
     {
      return m_magic == 0 || magic == m_magic;
     }

   void              Act(VqSignal &signal, VqReport &report)
     {
      report.Line("[Signal] " + signal.Describe());
      double age = ((double)TimeGMT() * 1000.0 - StringToDouble(signal.id)) / 1000.0;
      if(age > m_max_age)
        {
         report.Reject("stale signal (" + DoubleToString(age, 0) + " s old)",
                       "[Check] REJECTED: stale signal, " + DoubleToString(age, 0) +
                       " s old, the limit is " + IntegerToString(m_max_age) + " s");
         return;
        }
      string refusal = TradingRefusal();
      if(refusal != "")
        {
         report.Reject(refusal, "[Check] REJECTED: " + refusal);
         return;
        }
      if(signal.close_text == "" && signal.action == "")
        {
         report.Note("nothing to do", "[Check] nothing to close or open");
         return;
        }
      if(signal.close_text != "")
         CloseStep(signal.close_text, report);
      if(signal.action != "")
         OpenStep(signal, report);
     }

   string            TradingRefusal(void)
     {
      if(TerminalInfoInteger(TERMINAL_TRADE_ALLOWED) == 0)
         return "trading disabled in the terminal (AutoTrading is off)";
      if(MQLInfoInteger(MQL_TRADE_ALLOWED) == 0)
         return "live trading is not allowed for the Expert Advisor";
      if(AccountInfoInteger(ACCOUNT_TRADE_ALLOWED) == 0)
         return "trading disabled for the account";
      if(AccountInfoInteger(ACCOUNT_TRADE_EXPERT) == 0)
         return "automated trading disabled for the account";
      return "";
     }

   // Closes the orders whose comment is the text; when none has it and the text names a
   // symbol, every position on that symbol.
   void              CloseStep(const string text, VqReport &report)
     {
      int closed = 0;
      int failed = 0;
      for(int i = VqOrdersTotal() - 1; i >= 0; i--)
        {
         VqOrder order;
         VqResetOrder(order);
         if(!VqSelectOrder(i, order) || order.comment != text || !MagicMatches(order.magic))
            continue;
         if(CloseOne(order, report))
            closed++;
         else
            failed++;
        }
      string what = "#" + text;
      if(closed + failed == 0)
        {
         string note = "";
         string symbol = VqResolveSymbol(text, m_symbol_map, note);
         for(int i = VqOrdersTotal() - 1; symbol != "" && i >= 0; i--)
           {
            VqOrder order;
            VqResetOrder(order);
            if(!VqSelectOrder(i, order) || order.pending || order.symbol != symbol ||
               !MagicMatches(order.magic))
               continue;
            if(CloseOne(order, report))
               closed++;
            else
               failed++;
           }
         what = symbol == "" ? what : symbol;
        }
      if(closed + failed == 0)
        {
         report.Note("nothing to close for " + what,
                     "[Close] " + what + ": no order with this comment or symbol");
         return;
        }
      if(closed > 0)
         report.Ok("closed " + IntegerToString(closed) + " of " + what, "");
      if(failed > 0)
         report.Fail(IntegerToString(failed) + " not closed of " + what, "");
     }

   bool              CloseOne(VqOrder &order, VqReport &report)
     {
      VqTradeReply reply;
      VqResetReply(reply);
      VqCloseOrder(order, m_slippage, reply);
      string what = (order.pending ? "[Close] order " : "[Close] position ") +
                    IntegerToString((long)order.ticket) + " " + order.symbol;
      report.Line(what + (reply.ok ? ": OK" : ": FAILED") + Code(reply));
      return reply.ok;
     }

   string            Code(VqTradeReply &reply)
     {
      string text = " (code " + IntegerToString(reply.code);
      if(reply.text != "")
         text = text + " " + reply.text;
      return text + ")";
     }

   void              OpenStep(VqSignal &signal, VqReport &report)
     {
      string what = signal.action + " " + signal.symbol;
      int kind = VqKindOf(signal.action);
      string refusal = "";
      if(kind < 0)
         refusal = "unknown action " + signal.action;
      else if(!VqIsDecimal(signal.lot_text))
         refusal = "lot " + signal.lot_text + " is not a number";
      else if(!VqIsWholeNumber(signal.sl_text) || !VqIsWholeNumber(signal.tp_text))
         refusal = "stop loss " + signal.sl_text + " or take profit " + signal.tp_text +
                   " is not a whole number of pips";
      else if(StringToDouble(signal.sl_text) < 0 || StringToDouble(signal.tp_text) < 0)
         refusal = "negative stop loss or take profit (" + signal.sl_text + ", " +
                   signal.tp_text + " pips)";
      else if(VqIsPendingKind(kind) &&
              (!VqIsDecimal(signal.price_text) || VqToDouble(signal.price_text) <= 0.0))
         refusal = signal.action + " needs a price, got " + signal.price_text;
      string symbol = "";
      if(refusal == "")
         symbol = VqResolveSymbol(signal.symbol, m_symbol_map, refusal);
      double lot = 0.0;
      bool changed = false;
      if(refusal == "")
         lot = VqFitLot(symbol, VqToDouble(signal.lot_text), refusal, changed);
      if(refusal != "")
        {
         report.Reject(what + " rejected: " + refusal, "[Open] REJECTED: " + refusal);
         return;
        }
      if(symbol != signal.symbol)
         report.Line("[Open] symbol " + signal.symbol + " is " + symbol + " here");
      if(changed)
         report.Adjust("[Open] lot " + signal.lot_text + " changed to " + VqNumber(lot, 8) +
                       " (step " + VqNumber(SymbolInfoDouble(symbol, SYMBOL_VOLUME_STEP), 8) +
                       ", min " + VqNumber(SymbolInfoDouble(symbol, SYMBOL_VOLUME_MIN), 8) +
                       ", max " + VqNumber(SymbolInfoDouble(symbol, SYMBOL_VOLUME_MAX), 8) +
                       ")");

      int sl_pips = (int)StringToInteger(signal.sl_text);
      int tp_pips = (int)StringToInteger(signal.tp_text);
      int digits = (int)SymbolInfoInteger(symbol, SYMBOL_DIGITS);
      VqOpenRequest request;
      VqResetRequest(request);
      request.symbol = symbol;
      request.kind = kind;
      request.volume = lot;
      request.comment = signal.comment;
      request.magic = m_magic;
      request.slippage = m_slippage;
      if(VqIsPendingKind(kind))
        {
         // A pending order fills at its own price: its stops are known before it is sent.
         request.price = NormalizeDouble(VqToDouble(signal.price_text), digits);
         request.sl = VqStopPrice(symbol, kind, request.price, sl_pips, true);
         request.tp = VqStopPrice(symbol, kind, request.price, tp_pips, false);
        }
      VqTradeReply reply;
      VqResetReply(reply);
      VqSendOrder(request, reply);
      string sent = VqKindName(kind) + " " + symbol + " " + VqNumber(lot, 8);
      if(!reply.ok)
        {
         report.Fail(sent + " refused" + Code(reply), "[Open] " + sent + ": FAILED" + Code(reply));
         return;
        }
      string at = " at " + DoubleToString(reply.price, digits);
      report.Ok(sent + (VqIsPendingKind(kind) ? " placed" : " opened") + at,
                "[Open] " + sent + at + ": OK ticket " + IntegerToString((long)reply.ticket) +
                    Code(reply));
      if(reply.volume > 0.0 && MathAbs(reply.volume - lot) > 1e-9)
         report.Adjust("[Open] filled " + VqNumber(reply.volume, 8) + " of " + VqNumber(lot, 8));
      if(VqIsPendingKind(kind) || (sl_pips == 0 && tp_pips == 0))
         return;
      // Market orders: the stops are measured from the price the order was filled at.
      double sl = VqStopPrice(symbol, kind, reply.price, sl_pips, true);
      double tp = VqStopPrice(symbol, kind, reply.price, tp_pips, false);
      VqTradeReply stops;
      VqResetReply(stops);
      VqSetStops(reply.ticket, symbol, sl, tp, stops);
      string levels = "SL " + DoubleToString(sl, digits) + " TP " + DoubleToString(tp, digits);
      if(stops.ok)
         report.Line("[Stops] " + levels + ": OK" + Code(stops));
      else
         report.Fail("stops not set" + Code(stops), "[Stops] " + levels + ": FAILED" + Code(stops));
     }

   void              Deliver(VqReport &report)
     {
      string record = report.Record(TimeToString(TimeLocal(), TIME_DATE | TIME_SECONDS),
                                    IntegerToString(AccountInfoInteger(ACCOUNT_LOGIN)),
                                    AccountInfoString(ACCOUNT_COMPANY));
      Print("Velquor signal " + report.id + ": " + report.Status() + " " + report.summary);
      if(!VqWriteFeedback(record, m_feedback_common))
        {
         // Tried again at the next look; a newer report takes its place.
         m_unsent = record;
         Print("Velquor: cannot write " + VQ_FEEDBACK_FILE + " yet, error " +
               IntegerToString(GetLastError()));
        }
     }
  };
