// Velquor Expert Advisor: the feedback record of one signal.
//
// Shared by Velquor_EA.mq4 and Velquor_EA.mq5, written in the part of MQL that is also C++
// (see Text.mqh). Needs Text.mqh before it.
//
// The application reads one record of TAB-separated fields: signal id, status (OK,
// PARTIAL, ERROR, REJECTED), short message, detail ("[NL]" between its lines), the
// terminal's time, account, broker. Its detail window colours a line by the words OK,
// FAILED, REJECTED and by [Signal] and [Result].

class VqReport
  {
public:
   string            id;
   string            summary;
   string            detail;
   int               oks;      // steps the trade server carried out
   int               fails;    // steps the trade server refused
   int               rejects;  // steps refused before anything was sent
   bool              adjusted; // a step was carried out otherwise than asked (lot, fill)

                     VqReport(void) { Begin(""); }

   void              Begin(const string signal_id)
     {
      id = signal_id;
      summary = "";
      detail = "";
      oks = 0;
      fails = 0;
      rejects = 0;
      adjusted = false;
     }

   void              Line(const string line)
     {
      detail = detail == "" ? line : detail + "[NL]" + line;
     }
   void              Ok(const string short_text, const string line)
     {
      oks++;
      Add(short_text, line);
     }
   void              Fail(const string short_text, const string line)
     {
      fails++;
      Add(short_text, line);
     }
   void              Reject(const string short_text, const string line)
     {
      rejects++;
      Add(short_text, line);
     }
   // A step that needed no trade: nothing to close, say.
   void              Note(const string short_text, const string line)
     {
      Add(short_text, line);
     }
   void              Adjust(const string line)
     {
      adjusted = true;
      Line(line);
     }

   string            Status(void)
     {
      if(oks == 0)
        {
         if(fails > 0)
            return "ERROR";
         return rejects > 0 ? "REJECTED" : "OK";
        }
      if(fails > 0 || rejects > 0 || adjusted)
         return "PARTIAL";
      return "OK";
     }

   // The whole record, one line of seven fields.
   string            Record(const string ea_time, const string account, const string broker)
     {
      string status = Status();
      string text = summary == "" ? "nothing to do" : summary;
      string full = detail == "" ? "[Result] " + status : detail + "[NL][Result] " + status;
      return VqOneLine(id) + "\t" + status + "\t" + VqOneLine(text) + "\t" + VqOneLine(full) +
             "\t" + VqOneLine(ea_time) + "\t" + VqOneLine(account) + "\t" + VqOneLine(broker);
     }

private:
   void              Add(const string short_text, const string line)
     {
      if(short_text != "")
         summary = summary == "" ? short_text : summary + "; " + short_text;
      if(line != "")
         Line(line);
     }
  };
