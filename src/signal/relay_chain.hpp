#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The instances a relayed alert has passed through, in order, as carried by the header
// X-Velquor-Via ("id1,id2,..."). Each instance names itself by an id made at process start;
// one that finds its own id in the chain is looking at its own alert again (a relay loop).
struct RelayChain
{
    static constexpr const char* HEADER = "X-Velquor-Via";
    // A chain longer than this is refused rather than trusted: no real set-up relays
    // through more machines.
    static constexpr std::size_t MAX_IDS = 16;
    static constexpr std::size_t MAX_HEADER_LENGTH = 512;

    std::vector<std::string> ids;

    // The header's value from a request: an empty or blank value is an empty chain; nothing
    // when the value is too long, names too many instances or holds anything but ids.
    static std::optional<RelayChain> parse(std::string_view header);

    bool contains(std::string_view id) const;
    RelayChain with(std::string id) const;
    // "id1,id2,..."; empty for an empty chain.
    std::string header_value() const;
};

// A fresh random instance id: 16 lower-case hexadecimal digits.
std::string make_instance_id();
bool is_instance_id(std::string_view text);
