// Velquor Expert Advisor: its inputs and the terminal's events, the same on both platforms.
//
// Shared by Velquor_EA.mq4 and Velquor_EA.mq5, written in the part of MQL that is also C++
// (see Text.mqh). Included last, after Engine.mqh. The inputs are described at the top of
// both programs.

input long   MagicNumber = 0;
input int    Slippage = 30;
input int    MaxSignalAgeSeconds = 60;
input string SymbolMap = "";
input bool   ReadCommonFiles = false;
input bool   FeedbackToCommonFiles = false;

VqEngine g_engine;

int OnInit()
  {
   g_engine.Setup(MagicNumber, Slippage, MaxSignalAgeSeconds, ReadCommonFiles,
                  FeedbackToCommonFiles, SymbolMap);
   if(!EventSetMillisecondTimer(100))
     {
      Print("Velquor: cannot start the timer, error " + IntegerToString(GetLastError()));
      return INIT_FAILED;
     }
   Print("Velquor: watching " + VQ_SIGNAL_FILE + (ReadCommonFiles ? " in Common Files" : ""));
   return INIT_SUCCEEDED;
  }

void OnDeinit(const int reason)
  {
   EventKillTimer();
  }

void OnTimer()
  {
   g_engine.Poll();
  }

void OnTick()
  {
  }
