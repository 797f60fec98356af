// Allowed-source entries and caller addresses as a user or a caller could write them: no
// crash; a list is taken whole or refused whole; an address entry and the base of a CIDR
// entry are inside their own list; an IPv4 caller and its IPv4-mapped IPv6 form are judged
// alike; TradingView's senders stay allowed whatever the user adds.
//
// Input: entries separated by newlines, then a NUL byte and the caller's address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "webhook/tradingview_addresses.hpp"
#include "webhook/webhook_access.hpp"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Four groups of digits: the form that has an IPv4-mapped IPv6 twin ("1682" alone is no
// IPv4 address, while "::ffff:1682" is an IPv6 one).
bool is_dotted_quad_form(std::string_view text)
{
    return text.find_first_not_of("0123456789.") == std::string_view::npos &&
           std::count(text.begin(), text.end(), '.') == 3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const auto list_text = input.substr(0, nul);
    const std::string caller(nul == std::string_view::npos ? std::string_view()
                                                           : input.substr(nul + 1));
    std::vector<std::string> entries;
    for (std::size_t start = 0; start <= list_text.size() && entries.size() < 16;) {
        const auto end = std::min(list_text.find('\n', start), list_text.size());
        entries.emplace_back(list_text.substr(start, end - start));
        start = end + 1;
    }

    std::string error;
    const auto list = SourceList::parse(entries, &error);
    bool every_entry_parses = true;
    bool inside_one = false;
    for (const auto& entry : entries) {
        const auto one = SourceList::parse({entry}, nullptr);
        if (!one) {
            every_entry_parses = false;
            continue;
        }
        inside_one = inside_one || one->contains(caller);
        const auto trimmed = std::string(text::trim(entry));
        if (trimmed.empty())
            continue;
        // An address is inside its own entry, and the base address inside its range.
        check(one->contains(trimmed.substr(0, trimmed.find('/'))));
    }
    check(list.has_value() == every_entry_parses);
    if (!list) {
        check(!error.empty());
        return 0;
    }
    check(list->contains(caller) == inside_one);
    if (is_dotted_quad_form(caller))
        check(list->contains(caller) == list->contains("::ffff:" + caller));

    static const auto tradingview = SourceList::parse(tradingview_address_list(), nullptr);
    WebhookAccess access;
    check(access.set({false, "", true, entries}, nullptr));
    check(access.source_allowed(caller) ==
          (list->contains(caller) || tradingview->contains(caller)));
    for (const auto address : TRADINGVIEW_ADDRESSES)
        check(access.source_allowed(address));
    return 0;
}
