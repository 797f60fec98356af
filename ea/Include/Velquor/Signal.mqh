// Velquor Expert Advisor: the signal line.
//
// Shared by Velquor_EA.mq4 and Velquor_EA.mq5, written in the part of MQL that is also C++
// (see Text.mqh). Needs Text.mqh before it.
//
// The application writes one line of nine fields joined by "|":
// id|close comment|open action|lot|open comment|symbol|price|stop loss pips|take profit pips
// The id is the signal's time in milliseconds since 1970 UTC.

const int VQ_SIGNAL_FIELDS = 9;

class VqSignal
  {
public:
   string            id;
   string            close_text;
   string            action;
   string            lot_text;
   string            comment;
   string            symbol;
   string            price_text;
   string            sl_text;
   string            tp_text;

                     VqSignal(void) { Clear(); }

   void              Clear(void)
     {
      id = "";
      close_text = "";
      action = "";
      lot_text = "";
      comment = "";
      symbol = "";
      price_text = "";
      sl_text = "";
      tp_text = "";
     }

   // True for a whole line: nine fields and a numeric id. An empty, short or half-written
   // read is no signal.
   bool              Parse(const string raw)
     {
      Clear();
      string line = raw;
      int length = StringLen(line);
      while(length > 0 && (StringGetCharacter(line, length - 1) == '\n' ||
                           StringGetCharacter(line, length - 1) == '\r'))
         length--;
      line = VqPiece(line, 0, length);
      int start = 0;
      int index = 0;
      while(true)
        {
         int bar = StringFind(line, "|", start);
         int end = bar < 0 ? length : bar;
         if(index >= VQ_SIGNAL_FIELDS)
           {
            Clear();
            return false;
           }
         Set(index, VqPiece(line, start, end - start));
         index++;
         if(bar < 0)
            break;
         start = bar + 1;
        }
      if(index != VQ_SIGNAL_FIELDS || !VqIsDigits(id))
        {
         Clear();
         return false;
        }
      return true;
     }

   string            Describe(void)
     {
      string text = id;
      if(close_text != "")
         text = text + " close #" + close_text;
      if(action != "")
         text = text + " open " + action + " " + lot_text + " " + symbol + " #" + comment +
                " price " + price_text + " sl " + sl_text + " tp " + tp_text;
      return text;
     }

private:
   void              Set(const int index, const string value)
     {
      if(index == 0)
         id = value;
      else if(index == 1)
         close_text = value;
      else if(index == 2)
         action = VqUpper(value);
      else if(index == 3)
         lot_text = value;
      else if(index == 4)
         comment = value;
      else if(index == 5)
         symbol = VqUpper(value);
      else if(index == 6)
         price_text = value;
      else if(index == 7)
         sl_text = value;
      else if(index == 8)
         tp_text = value;
     }
  };
