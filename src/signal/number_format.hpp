#pragma once

#include <cstdint>
#include <string>

// The text forms of the signal line.

// Shortest round-trip digits; positional with at least one digit after the point for
// decimal exponents -4..15, else exponent form with a sign and two or more digits.
std::string format_float(double value);

std::string format_whole(std::int64_t value);
