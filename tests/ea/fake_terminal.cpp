#include "fake_terminal.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

FakeTerminal& state()
{
    static FakeTerminal terminal;
    return terminal;
}

struct OpenFile
{
    std::map<std::string, std::string>* folder = nullptr;
    std::string name;
    std::string bytes;
    std::size_t pos = 0;
    bool write = false;
};

std::map<int, OpenFile>& handles()
{
    static std::map<int, OpenFile> open;
    return open;
}

std::map<std::string, std::string>& folder(int flags)
{
    return flags & FILE_COMMON ? state().common_files : state().local_files;
}

std::string ascii(const string& text) { return mql_to_latin1(text); }

FakeSymbol symbol_of(const std::string& name, int digits, double bid)
{
    FakeSymbol s;
    s.name = name;
    s.digits = digits;
    s.point = std::pow(10.0, -digits);
    s.bid = bid;
    s.ask = bid + 2 * s.point;
    return s;
}

} // namespace

string mql_from_latin1(const std::string& bytes)
{
    std::u16string units;
    for (unsigned char c : bytes)
        units.push_back(c);
    return string(units);
}

std::string mql_to_latin1(const string& text)
{
    std::string out;
    for (char16_t c : mql_units(text))
        out.push_back(c > 255 ? '?' : static_cast<char>(c));
    return out;
}

FakeTerminal& fake_terminal() { return state(); }

void reset_fake_terminal()
{
    state() = FakeTerminal{};
    handles().clear();
}

FakeSymbol* FakeTerminal::symbol(const std::string& name)
{
    for (auto& s : symbols)
        if (s.name == name)
            return &s;
    return nullptr;
}

FakeOrder* FakeTerminal::order(unsigned long ticket)
{
    for (auto& o : orders)
        if (o.ticket == ticket)
            return &o;
    return nullptr;
}

int FakeTerminal::take_code()
{
    if (codes.empty())
        return 10009;
    const int code = codes.front();
    codes.pop_front();
    return code;
}

FakeSymbol fx5(const std::string& name, double bid) { return symbol_of(name, 5, bid); }
FakeSymbol fx4(const std::string& name, double bid) { return symbol_of(name, 4, bid); }
FakeSymbol jpy3(const std::string& name, double bid) { return symbol_of(name, 3, bid); }
FakeSymbol metal2(const std::string& name, double bid) { return symbol_of(name, 2, bid); }

std::string num(double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", value);
    return buf;
}

// ---- the built-ins ----

int StringLen(const string& s) { return static_cast<int>(mql_units(s).size()); }

string StringSubstr(const string& s, int start, int length)
{
    const int size = StringLen(s);
    if (start < 0 || start >= size)
        return string();
    // As on the builds where 0 means "to the end": the shared code must not ask for 0.
    if (length <= 0 || start + length > size)
        length = size - start;
    return string(
        mql_units(s).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
}

int StringFind(const string& s, const string& match, int start)
{
    if (start < 0 || start > StringLen(s) || mql_units(match).empty())
        return -1;
    const auto at = mql_units(s).find(mql_units(match), static_cast<std::size_t>(start));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

ushort StringGetCharacter(const string& s, int pos)
{
    if (pos < 0 || pos >= StringLen(s))
        return 0;
    return mql_units(s)[static_cast<std::size_t>(pos)];
}

string ShortToString(ushort code) { return string(std::u16string(1, static_cast<char16_t>(code))); }

// The plain decimal form only: the reference does not promise that an exponent is read.
double StringToDouble(const string& value)
{
    const auto text = ascii(value);
    std::size_t end = text.find_first_not_of(' ');
    if (end == std::string::npos)
        return 0.0;
    const std::size_t start = end;
    if (text[end] == '-' || text[end] == '+')
        ++end;
    end = text.find_first_not_of("0123456789", end);
    if (end != std::string::npos && text[end] == '.')
        end = text.find_first_not_of("0123456789", end + 1);
    return std::strtod(text.substr(start, end == std::string::npos ? end : end - start).c_str(),
                       nullptr);
}

long StringToInteger(const string& value) { return std::strtol(ascii(value).c_str(), nullptr, 10); }

string IntegerToString(long number, int str_len, ushort fill)
{
    std::string text = std::to_string(number);
    while (static_cast<int>(text.size()) < str_len)
        text.insert(text.begin(), static_cast<char>(fill));
    return string(text.c_str());
}

string DoubleToString(double value, int digits)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", digits, value);
    return string(buf);
}

string TimeToString(datetime value, int mode)
{
    const std::time_t t = value;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::string format;
    if (mode & TIME_DATE)
        format = "%Y.%m.%d";
    if (mode & (TIME_MINUTES | TIME_SECONDS))
        format +=
            std::string(format.empty() ? "" : " ") + (mode & TIME_SECONDS ? "%H:%M:%S" : "%H:%M");
    std::strftime(buf, sizeof buf, format.c_str(), &tm);
    return string(buf);
}

double MathAbs(double value) { return std::fabs(value); }
double MathFloor(double value) { return std::floor(value); }
double MathPow(double base, double exponent) { return std::pow(base, exponent); }
bool MathIsValidNumber(double number) { return std::isfinite(number); }

double NormalizeDouble(double value, int digits)
{
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

datetime TimeGMT() { return state().gmt; }
datetime TimeLocal() { return state().local; }

int SymbolsTotal(bool selected)
{
    int count = 0;
    for (const auto& s : state().symbols)
        count += !selected || s.market_watch;
    return count;
}

string SymbolName(int pos, bool selected)
{
    for (const auto& s : state().symbols)
        if ((!selected || s.market_watch) && pos-- == 0)
            return string(s.name.c_str());
    return string();
}

bool SymbolSelect(const string& name, bool select)
{
    if (auto* s = state().symbol(ascii(name))) {
        s->market_watch = select;
        return true;
    }
    return false;
}

double SymbolInfoDouble(const string& name, ENUM_SYMBOL_INFO_DOUBLE prop)
{
    const auto* s = state().symbol(ascii(name));
    if (!s)
        return 0.0;
    switch (prop) {
    case SYMBOL_BID:
        return s->bid;
    case SYMBOL_ASK:
        return s->ask;
    case SYMBOL_POINT:
        return s->point;
    case SYMBOL_VOLUME_MIN:
        return s->volume_min;
    case SYMBOL_VOLUME_MAX:
        return s->volume_max;
    case SYMBOL_VOLUME_STEP:
        return s->volume_step;
    }
    return 0.0;
}

long SymbolInfoInteger(const string& name, ENUM_SYMBOL_INFO_INTEGER prop)
{
    const auto* s = state().symbol(ascii(name));
    if (!s)
        return 0;
    return prop == SYMBOL_DIGITS ? s->digits : s->market_watch;
}

int TerminalInfoInteger(ENUM_TERMINAL_INFO_INTEGER) { return state().terminal_trade_allowed; }
int MQLInfoInteger(ENUM_MQL_INFO_INTEGER) { return state().program_trade_allowed; }

long AccountInfoInteger(ENUM_ACCOUNT_INFO_INTEGER prop)
{
    switch (prop) {
    case ACCOUNT_LOGIN:
        return state().login;
    case ACCOUNT_TRADE_ALLOWED:
        return state().account_trade_allowed;
    case ACCOUNT_TRADE_EXPERT:
        return state().account_expert_allowed;
    }
    const auto it = state().account_integers.find(prop);
    return it == state().account_integers.end() ? 0 : it->second;
}

string AccountInfoString(ENUM_ACCOUNT_INFO_STRING) { return mql_from_latin1(state().company); }

bool GlobalVariableCheck(const string& name) { return state().globals.count(ascii(name)) > 0; }

double GlobalVariableGet(const string& name)
{
    const auto it = state().globals.find(ascii(name));
    return it == state().globals.end() ? 0.0 : it->second;
}

datetime GlobalVariableSet(const string& name, double value)
{
    state().globals[ascii(name)] = value;
    return state().local;
}

bool GlobalVariableSetOnCondition(const string& name, double value, double check_value)
{
    const auto it = state().globals.find(ascii(name));
    if (it == state().globals.end() || it->second != check_value)
        return false;
    it->second = value;
    return true;
}

void GlobalVariablesFlush() { state().saved_globals = state().globals; }

bool FileIsExist(const string& file_name, int common_flag)
{
    return folder(common_flag).count(ascii(file_name)) > 0;
}

int FileOpen(const string& file_name, int flags, short, uint)
{
    auto& files = folder(flags);
    const auto name = ascii(file_name);
    OpenFile file{&files, name, "", 0, (flags & FILE_WRITE) != 0};
    const auto it = files.find(name);
    if (flags & FILE_READ) {
        if (it == files.end())
            return INVALID_HANDLE;
        file.bytes = it->second;
    } else if (it != files.end()) {
        // The reference does not say that opening for writing truncates: assume it does not.
        file.bytes = it->second;
    }
    static int next = 1;
    handles()[next] = file;
    return next++;
}

void FileClose(int handle)
{
    const auto it = handles().find(handle);
    if (it == handles().end())
        return;
    if (it->second.write)
        (*it->second.folder)[it->second.name] = it->second.bytes;
    handles().erase(it);
}

ulong FileSize(int handle)
{
    const auto it = handles().find(handle);
    return it == handles().end() ? 0 : it->second.bytes.size();
}

int FileReadInteger(int handle, int size)
{
    auto& file = handles().at(handle);
    int value = 0;
    for (int i = 0; i < size && file.pos < file.bytes.size(); ++i)
        value |= static_cast<unsigned char>(file.bytes[file.pos++]) << (8 * i);
    // Fewer than four bytes read are always positive.
    return value;
}

uint FileWriteInteger(int handle, int value, int size)
{
    auto& file = handles().at(handle);
    for (int i = 0; i < size; ++i, ++file.pos) {
        const auto byte = static_cast<char>((value >> (8 * i)) & 0xFF);
        if (file.pos < file.bytes.size())
            file.bytes[file.pos] = byte;
        else
            file.bytes.push_back(byte);
    }
    return static_cast<uint>(size);
}

bool FileMove(const string& src, int common_flag, const string& dst, int mode_flags)
{
    auto& from = folder(common_flag);
    auto& to = folder(mode_flags);
    const auto it = from.find(ascii(src));
    if (state().refuse_moves || it == from.end() ||
        (to.count(ascii(dst)) && !(mode_flags & FILE_REWRITE))) {
        state().last_error = 5004;
        return false;
    }
    const auto bytes = it->second;
    from.erase(it);
    to[ascii(dst)] = bytes;
    return true;
}

bool FileDelete(const string& file_name, int common_flag)
{
    return folder(common_flag).erase(ascii(file_name)) > 0;
}

void Print(const string& text) { state().printed.push_back(ascii(text)); }
int GetLastError() { return state().last_error; }
void ResetLastError() { state().last_error = 0; }
bool EventSetMillisecondTimer(int) { return true; }
void EventKillTimer() {}
