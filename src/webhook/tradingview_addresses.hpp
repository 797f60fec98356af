#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

// The addresses TradingView sends webhook alerts from, as TradingView publishes them.
inline constexpr std::array<std::string_view, 4> TRADINGVIEW_ADDRESSES = {
    "52.89.214.238", "34.212.75.30", "54.218.53.128", "52.32.178.7"};

inline bool is_tradingview_address(std::string_view address)
{
    return std::find(TRADINGVIEW_ADDRESSES.begin(), TRADINGVIEW_ADDRESSES.end(), address) !=
           TRADINGVIEW_ADDRESSES.end();
}

inline std::vector<std::string> tradingview_address_list()
{
    return {TRADINGVIEW_ADDRESSES.begin(), TRADINGVIEW_ADDRESSES.end()};
}
