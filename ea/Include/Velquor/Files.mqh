// Velquor Expert Advisor: the signal and feedback files.
//
// Shared by Velquor_EA.mq4 and Velquor_EA.mq5, written in the part of MQL that is also C++
// (see Text.mqh).
//
// Both files are ISO-8859-1, one byte per character. The signal file is opened with shared
// read and write and closed at once: the application renames a new file over it, which
// Windows refuses while a reader holds it without sharing.

const string VQ_SIGNAL_FILE = "mt_signal.txt";
const string VQ_FEEDBACK_FILE = "mt_feedback.txt";
const string VQ_FEEDBACK_TEMP = "mt_feedback.tmp";
// A signal line is far shorter; anything longer is not one.
const int VQ_MAX_LINE = 4096;

// The signal line, or "" when the file is missing, cannot be opened or holds no line.
string VqReadSignalLine(const bool common)
  {
   int location = common ? FILE_COMMON : 0;
   if(!FileIsExist(VQ_SIGNAL_FILE, location))
      return "";
   int handle = FileOpen(VQ_SIGNAL_FILE,
                         FILE_READ | FILE_BIN | FILE_SHARE_READ | FILE_SHARE_WRITE | location);
   if(handle == INVALID_HANDLE)
      return "";
   int size = (int)FileSize(handle);
   string line = "";
   bool whole = size > 0 && size <= VQ_MAX_LINE;
   for(int i = 0; whole && i < size; i++)
     {
      int b = FileReadInteger(handle, CHAR_VALUE) & 255;
      // A file being written may show zeros where its bytes will be.
      if(b == 0)
         whole = false;
      else
         line = line + ShortToString((ushort)b);
     }
   FileClose(handle);
   return whole ? line : "";
  }

// Writes the record to a temporary file and moves it over the feedback file, so that the
// application never reads half a record. False when any step failed.
bool VqWriteFeedback(const string record, const bool common)
  {
   int location = common ? FILE_COMMON : 0;
   // A temporary left by a failed move may be longer than this record; start from none.
   if(FileIsExist(VQ_FEEDBACK_TEMP, location))
      FileDelete(VQ_FEEDBACK_TEMP, location);
   int handle = FileOpen(VQ_FEEDBACK_TEMP, FILE_WRITE | FILE_BIN | location);
   if(handle == INVALID_HANDLE)
      return false;
   bool written = true;
   int length = StringLen(record);
   for(int i = 0; i < length; i++)
     {
      int c = StringGetCharacter(record, i);
      if(c > 255)
         c = '?';
      if(FileWriteInteger(handle, c, CHAR_VALUE) != 1)
         written = false;
     }
   FileClose(handle);
   if(!written)
     {
      FileDelete(VQ_FEEDBACK_TEMP, location);
      return false;
     }
   return FileMove(VQ_FEEDBACK_TEMP, location, VQ_FEEDBACK_FILE, FILE_REWRITE | location);
  }
