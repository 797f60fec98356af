// Velquor Expert Advisor: text helpers.
//
// Shared by Velquor_EA.mq4 and Velquor_EA.mq5 and written in the part of MQL that is also
// C++ (no pointers, dynamic arrays, member initialisers, macros with arguments or C++-only
// features), so that the tests compile it as C++ against a stand-in for the terminal.
// Include order: Text, Signal, Types, Report, Files, Symbols, then the platform's trade
// functions, then Engine.

// StringSubstr with a length of 0 returns the rest of the text on some builds: ask for
// pieces of one character or more only.
string VqPiece(const string text, const int start, const int length)
{
   if(length <= 0 || start >= StringLen(text))
      return "";
   return StringSubstr(text, start, length);
}

bool VqIsSpace(const int c)
{
   return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

string VqTrim(const string text)
{
   int first = 0;
   int last = StringLen(text) - 1;
   while(first <= last && VqIsSpace(StringGetCharacter(text, first)))
      first++;
   while(last >= first && VqIsSpace(StringGetCharacter(text, last)))
      last--;
   return VqPiece(text, first, last - first + 1);
}

// ASCII letters to upper case; symbol names are ASCII.
string VqUpper(const string text)
{
   string out = "";
   int length = StringLen(text);
   for(int i = 0; i < length; i++)
     {
      int c = StringGetCharacter(text, i);
      if(c >= 'a' && c <= 'z')
         c = c - 'a' + 'A';
      out = out + ShortToString((ushort)c);
     }
   return out;
}

bool VqStartsWith(const string text, const string head)
{
   int length = StringLen(head);
   return length > 0 && StringLen(text) >= length && VqPiece(text, 0, length) == head;
}

bool VqEndsWith(const string text, const string tail)
{
   int length = StringLen(tail);
   int at = StringLen(text) - length;
   return length > 0 && at >= 0 && VqPiece(text, at, length) == tail;
}

bool VqIsDigit(const int c)
{
   return c >= '0' && c <= '9';
}

// One or more decimal digits and nothing else.
bool VqIsDigits(const string text)
{
   int length = StringLen(text);
   if(length == 0)
      return false;
   for(int i = 0; i < length; i++)
      if(!VqIsDigit(StringGetCharacter(text, i)))
         return false;
   return true;
}

// An optional minus sign and digits: the stop-loss and take-profit fields.
bool VqIsWholeNumber(const string text)
{
   if(StringGetCharacter(text, 0) == '-')
      return VqIsDigits(VqPiece(text, 1, StringLen(text) - 1));
   return VqIsDigits(text);
}

// A decimal number as the application writes it: 0.25, 100.0, 1e-05, 1.5e+16, -0.0.
// inf, nan and anything else are not numbers.
bool VqIsDecimal(const string text)
{
   int length = StringLen(text);
   int i = 0;
   if(i < length && (StringGetCharacter(text, i) == '-' || StringGetCharacter(text, i) == '+'))
      i++;
   int digits = 0;
   while(i < length && VqIsDigit(StringGetCharacter(text, i)))
     {
      i++;
      digits++;
     }
   if(i < length && StringGetCharacter(text, i) == '.')
     {
      i++;
      while(i < length && VqIsDigit(StringGetCharacter(text, i)))
        {
         i++;
         digits++;
        }
     }
   if(digits == 0)
      return false;
   if(i < length && (StringGetCharacter(text, i) == 'e' || StringGetCharacter(text, i) == 'E'))
     {
      i++;
      if(i < length && (StringGetCharacter(text, i) == '-' || StringGetCharacter(text, i) == '+'))
         i++;
      int exponent = 0;
      while(i < length && VqIsDigit(StringGetCharacter(text, i)))
        {
         i++;
         exponent++;
        }
      if(exponent == 0)
         return false;
     }
   return i == length;
}

// The value of a number VqIsDecimal accepts. StringToDouble is given the digits and point
// only: the reference does not say that it reads an exponent, and 1e+16 read as 1 would trade.
double VqToDouble(const string text)
{
   int at = StringFind(text, "e");
   if(at < 0)
      at = StringFind(text, "E");
   if(at < 0)
      return StringToDouble(text);
   double mantissa = StringToDouble(VqPiece(text, 0, at));
   string exponent = VqPiece(text, at + 1, StringLen(text) - at - 1);
   int sign = 1;
   if(StringGetCharacter(exponent, 0) == '-' || StringGetCharacter(exponent, 0) == '+')
     {
      if(StringGetCharacter(exponent, 0) == '-')
         sign = -1;
      exponent = VqPiece(exponent, 1, StringLen(exponent) - 1);
     }
   return mantissa * MathPow(10.0, sign * (double)StringToInteger(exponent));
}

// A number with at most the given decimals and no trailing zeros: 0.1, 2750.5, 3.
string VqNumber(const double value, const int digits)
{
   string text = DoubleToString(value, digits);
   if(StringFind(text, ".") < 0)
      return text;
   int last = StringLen(text) - 1;
   while(last > 0 && StringGetCharacter(text, last) == '0')
      last--;
   if(StringGetCharacter(text, last) == '.')
      last--;
   return VqPiece(text, 0, last + 1);
}

// A feedback field holds no TAB and no line break: they would split the record.
string VqOneLine(const string text)
{
   string out = "";
   int length = StringLen(text);
   for(int i = 0; i < length; i++)
     {
      int c = StringGetCharacter(text, i);
      if(c == '\t' || c == '\r' || c == '\n')
         c = ' ';
      out = out + ShortToString((ushort)c);
     }
   return out;
}
