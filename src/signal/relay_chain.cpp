/*
 * Parses, extends and writes the chain of instance ids carried in a relay header, and makes and
 * checks the ids. parse() accepts a chain whole or not at all.
 */
#include "signal/relay_chain.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

#include "base/text.hpp"

namespace {

constexpr std::size_t ID_LENGTH = 16;

} // namespace

std::optional<RelayChain> RelayChain::parse(std::string_view header)
{
    if (header.size() > MAX_HEADER_LENGTH)
        return std::nullopt;
    RelayChain chain;
    if (text::trim(header).empty())
        return chain;
    for (const auto piece : text::split(header, ',')) {
        const auto id = text::trim(piece);
        // An empty piece, as in two commas in a row, is no id and refuses the whole header, as
        // does a seventeenth id.
        if (!is_instance_id(id) || chain.ids.size() == MAX_IDS)
            return std::nullopt;
        chain.ids.emplace_back(id);
    }
    return chain;
}

bool RelayChain::contains(std::string_view id) const
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

RelayChain RelayChain::with(std::string id) const
{
    // Works on a copy and applies no limit: a chain of 16 grows to 17, which parse() would refuse.
    RelayChain longer = *this;
    longer.ids.push_back(std::move(id));
    return longer;
}

std::string RelayChain::header_value() const
{
    std::string value;
    for (const auto& id : ids) {
        if (!value.empty())
            value += ',';
        value += id;
    }
    return value;
}

std::string make_instance_id()
{
    std::uint64_t n = 0;
    try {
        std::random_device device;
        n = std::uniform_int_distribution<std::uint64_t>()(device);
    } catch (...) {
        // No entropy source: the clock still tells two processes apart.
        std::mt19937_64 fallback(static_cast<std::uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count()));
        n = fallback();
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string id(ID_LENGTH, '0');
    // Filled from the right, four bits per digit, so a small number keeps its leading zeros: 0x2f
    // ends in "002f".
    for (auto it = id.rbegin(); it != id.rend(); ++it, n >>= 4)
        *it = digits[n & 0xF];
    return id;
}

bool is_instance_id(std::string_view text)
{
    // Upper-case digits are refused, which gives each id one spelling and lets contains() compare
    // exactly.
    return text.size() == ID_LENGTH && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}
