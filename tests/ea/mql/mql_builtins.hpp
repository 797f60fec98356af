#pragma once

// The MQL built-ins that the Expert Advisor's shared include files use, declared as C++ so
// that the tests compile those files; tests/ea/fake_terminal.cpp defines them over a fake
// terminal. Only MQL names are declared here: scripts/check-mql takes this file as the
// list of what MQL supplies. Signatures follow the MQL4/MQL5 reference (a string taken by
// value there is a const reference here).

#include "mql_string.hpp"

static_assert(sizeof(long) == 8, "MQL's long is 64 bits");

typedef unsigned char uchar;
typedef unsigned short ushort;
typedef unsigned int uint;
typedef unsigned long ulong;
typedef long datetime;
typedef uint color;

const int INVALID_HANDLE = -1;
const int CP_ACP = 0;
const int FILE_READ = 1;
const int FILE_WRITE = 2;
const int FILE_BIN = 4;
const int FILE_CSV = 8;
const int FILE_TXT = 16;
const int FILE_ANSI = 32;
const int FILE_UNICODE = 64;
const int FILE_SHARE_READ = 128;
const int FILE_SHARE_WRITE = 256;
const int FILE_REWRITE = 512;
const int FILE_COMMON = 4096;
const int CHAR_VALUE = 1;
const int SHORT_VALUE = 2;
const int INT_VALUE = 4;
const int TIME_DATE = 1;
const int TIME_MINUTES = 2;
const int TIME_SECONDS = 4;
const int INIT_SUCCEEDED = 0;
const int INIT_FAILED = 1;
const color clrNONE = 0xFFFFFFFF;

enum ENUM_SYMBOL_INFO_DOUBLE
{
    SYMBOL_BID,
    SYMBOL_ASK,
    SYMBOL_POINT,
    SYMBOL_VOLUME_MIN,
    SYMBOL_VOLUME_MAX,
    SYMBOL_VOLUME_STEP
};
enum ENUM_SYMBOL_INFO_INTEGER
{
    SYMBOL_SELECT,
    SYMBOL_DIGITS
};
enum ENUM_TERMINAL_INFO_INTEGER
{
    TERMINAL_TRADE_ALLOWED
};
enum ENUM_MQL_INFO_INTEGER
{
    MQL_TRADE_ALLOWED
};
// A fixed type: the platform headers add properties of their own.
enum ENUM_ACCOUNT_INFO_INTEGER : int
{
    ACCOUNT_LOGIN,
    ACCOUNT_TRADE_ALLOWED,
    ACCOUNT_TRADE_EXPERT
};
enum ENUM_ACCOUNT_INFO_STRING
{
    ACCOUNT_COMPANY
};

// Strings
int StringLen(const string& string_value);
string StringSubstr(const string& string_value, int start_pos, int length = -1);
int StringFind(const string& string_value, const string& match_substring, int start_pos = 0);
ushort StringGetCharacter(const string& string_value, int pos);
string ShortToString(ushort symbol_code);
double StringToDouble(const string& value);
long StringToInteger(const string& value);
string IntegerToString(long number, int str_len = 0, ushort fill_symbol = ' ');
string DoubleToString(double value, int digits = 8);
string TimeToString(datetime value, int mode = TIME_DATE | TIME_MINUTES);

// Numbers and time
double MathAbs(double value);
double MathFloor(double val);
double MathPow(double base, double exponent);
bool MathIsValidNumber(double number);
double NormalizeDouble(double value, int digits);
datetime TimeGMT();
datetime TimeLocal();

// Market, terminal, account
int SymbolsTotal(bool selected);
string SymbolName(int pos, bool selected);
bool SymbolSelect(const string& name, bool select);
double SymbolInfoDouble(const string& name, ENUM_SYMBOL_INFO_DOUBLE prop_id);
long SymbolInfoInteger(const string& name, ENUM_SYMBOL_INFO_INTEGER prop_id);
int TerminalInfoInteger(ENUM_TERMINAL_INFO_INTEGER property_id);
int MQLInfoInteger(ENUM_MQL_INFO_INTEGER property_id);
long AccountInfoInteger(ENUM_ACCOUNT_INFO_INTEGER property_id);
string AccountInfoString(ENUM_ACCOUNT_INFO_STRING property_id);

// Terminal global variables
bool GlobalVariableCheck(const string& name);
double GlobalVariableGet(const string& name);
datetime GlobalVariableSet(const string& name, double value);
bool GlobalVariableSetOnCondition(const string& name, double value, double check_value);
void GlobalVariablesFlush();

// Files
bool FileIsExist(const string& file_name, int common_flag = 0);
int FileOpen(const string& file_name, int open_flags, short delimiter = ';',
             uint codepage = CP_ACP);
void FileClose(int file_handle);
ulong FileSize(int file_handle);
int FileReadInteger(int file_handle, int size = INT_VALUE);
uint FileWriteInteger(int file_handle, int value, int size = INT_VALUE);
bool FileMove(const string& src_file_name, int common_flag, const string& dst_file_name,
              int mode_flags);
bool FileDelete(const string& file_name, int common_flag = 0);

// Program
void Print(const string& text);
int GetLastError();
void ResetLastError();
bool EventSetMillisecondTimer(int milliseconds);
void EventKillTimer();
