#pragma once

#include <string>

// One rewriting rule of the scanner: when `search` occurs in a message, every occurrence of
// `item` is replaced by `replace`. Both matches ignore case; no character is special.
struct ScanRule
{
    std::string item;
    std::string search;
    std::string replace;

    bool operator==(const ScanRule&) const = default;
};
