#pragma once

// MQL's string as C++ sees it in the tests: a value of UTF-16 code units, built from ASCII
// literals, joined with +, compared with == and <. No conversion from numbers: MQL code
// says IntegerToString or DoubleToString.

#include <string>

class string
{
public:
    string() = default;
    string(const char* ascii)
    {
        while (*ascii)
            units_.push_back(static_cast<unsigned char>(*ascii++));
    }
    explicit string(std::u16string units)
        : units_(std::move(units))
    {
    }

    // Not a member: MQL's string has none, so MQL code calling one must not compile here.
    friend const std::u16string& mql_units(const string& s) { return s.units_; }

    string& operator+=(const string& other)
    {
        units_ += other.units_;
        return *this;
    }
    friend string operator+(string a, const string& b) { return a += b; }
    friend string operator+(const char* a, const string& b) { return string(a) += b; }
    friend bool operator==(const string& a, const string& b) { return a.units_ == b.units_; }
    friend bool operator!=(const string& a, const string& b) { return a.units_ != b.units_; }
    friend bool operator<(const string& a, const string& b) { return a.units_ < b.units_; }

private:
    std::u16string units_;
};

// For the test side: ISO-8859-1 bytes in and out (characters above 255 become '?').
string mql_from_latin1(const std::string& bytes);
std::string mql_to_latin1(const string& text);
