#include "scanner/scan_transform.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utf8proc.h>

#include "base/text.hpp"

namespace {

using text::CodePoint;

// A character, or cp < 0 for a byte that starts no well-formed sequence: here such a byte
// stands for itself, one at a time, in foldings, matches and counts.
CodePoint decode(std::string_view s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80)
        return {b, 1};
    const auto c = text::decode_code_point(s, i);
    return c.cp < 0 ? CodePoint{-1, 1} : c;
}

// Space separators, and whatever bidirectional text treats as a paragraph, segment or word
// break: tab, the line ends, the ASCII separators 0x1C-0x1F, NEL, U+2028 and U+2029.
bool is_white_space(std::int32_t cp)
{
    if (cp < 0)
        return false;
    if (cp < 0x80)
        return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
    const auto* p = utf8proc_get_property(cp);
    switch (p->category) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
        return true;
    default:
        break;
    }
    // NEL has a control category, so the switch misses it and its bidi class catches it here. The
    // no-break space is already caught above as a space separator.
    return p->bidi_class == UTF8PROC_BIDI_CLASS_B || p->bidi_class == UTF8PROC_BIDI_CLASS_S ||
           p->bidi_class == UTF8PROC_BIDI_CLASS_WS;
}

// Digits and combining marks are not letters: a precomposed "é" passes, but "e" followed by a
// separate accent does not.
bool is_letter(std::int32_t cp)
{
    if (cp < 0)
        return false;
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
        return true;
    default:
        return false;
    }
}

std::string_view trim(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto c = decode(s, begin);
        if (!is_white_space(c.cp))
            break;
        begin += c.len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Back to the lead byte of the last character; a stray byte is no white space.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        // The character must end exactly at end. With a space followed by a stray 0x80, the walk
        // back stops at the space, whose length 1 falls short of end; without the test the stray
        // byte would be cut off as white space.
        const auto c = decode(s, start);
        if (start + c.len != end || !is_white_space(c.cp))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// The tokens are views into s, so s must outlive them. Here start is npos between tokens, which is
// why runs of white space yield no empty ones.
std::vector<std::string_view> split_at_white_space(std::string_view s)
{
    std::vector<std::string_view> tokens;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = decode(s, i);
        if (is_white_space(c.cp)) {
            if (start != std::string_view::npos)
                tokens.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += c.len;
    }
    if (start != std::string_view::npos)
        tokens.push_back(s.substr(start));
    return tokens;
}

std::size_t code_point_count(std::string_view s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n)
        i += decode(s, i).len;
    return n;
}

// True for an empty text, so callers must rule that out themselves.
bool letters_only(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = decode(s, i);
        if (!is_letter(c.cp))
            return false;
        i += c.len;
    }
    return true;
}

// Removes every character of `chars` (all ASCII) from both ends.
std::string_view strip(std::string_view s, std::string_view chars)
{
    // Working byte by byte is sound because an ASCII byte never occurs inside a longer UTF-8
    // sequence. Only the ends are touched: "(1.5)," loses its brackets and comma but keeps the
    // point.
    const auto begin = s.find_first_not_of(chars);
    if (begin == std::string_view::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(chars) - begin + 1);
}

// Appends the full case folding of one character. ASCII folds to lower case and a stray byte
// stands for itself; returns the number of bytes appended.
std::size_t append_folding(std::string& out, std::string_view s, std::size_t i, CodePoint c)
{
    // A stray byte has cp -1, so it takes this branch too and is copied unchanged.
    if (c.cp < 0x80) {
        const auto b = static_cast<unsigned char>(s[i]);
        out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
        return 1;
    }
    std::array<utf8proc_int32_t, 8> folded{};
    int boundclass = 0;
    auto n =
        utf8proc_decompose_char(c.cp, folded.data(), static_cast<utf8proc_ssize_t>(folded.size()),
                                UTF8PROC_CASEFOLD, &boundclass);
    // On an error, or a folding longer than the buffer, the character stands for itself, so at
    // least one byte is still appended.
    if (n <= 0 || n > static_cast<utf8proc_ssize_t>(folded.size())) {
        folded[0] = c.cp;
        n = 1;
    }
    const auto before = out.size();
    for (utf8proc_ssize_t k = 0; k < n; ++k) {
        utf8proc_uint8_t bytes[4];
        const auto len = utf8proc_encode_char(folded[static_cast<std::size_t>(k)], bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(len));
    }
    return out.size() - before;
}

// Folds the rule texts. It must map characters exactly as FoldedText::assign does, or a rule would
// miss text it should match.
std::string fold(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = decode(s, i);
        append_folding(out, s, i, c);
        i += c.len;
    }
    return out;
}

// A text in full case folding, with the way back to the original bytes: origin[i] is the
// offset of the original character whose folding starts at byte i, or INSIDE when byte i
// lies within a folding. A match counts only from one boundary to another, so "s" does not
// match half of the "ss" that "ß" folds to.
class FoldedText
{
public:
    static constexpr std::uint32_t INSIDE = std::numeric_limits<std::uint32_t>::max();

    explicit FoldedText(std::string_view s) { assign(s); }

    // For "aß", three bytes long, the folded text is "ass" and origin_ is 0, 1, INSIDE, 3.
    // Assigning again reuses the buffers.
    void assign(std::string_view s)
    {
        text_.clear();
        origin_.clear();
        text_.reserve(s.size());
        origin_.reserve(s.size() + 1);
        for (std::size_t i = 0; i < s.size();) {
            const auto b = static_cast<unsigned char>(s[i]);
            // ASCII shortcut with the same mapping as append_folding; the two have to stay in
            // step.
            if (b < 0x80) {
                text_.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
                origin_.push_back(static_cast<std::uint32_t>(i++));
                continue;
            }
            const auto c = decode(s, i);
            const auto n = append_folding(text_, s, i, c);
            origin_.push_back(static_cast<std::uint32_t>(i));
            // append_folding adds at least one byte, so n - 1 cannot wrap around.
            origin_.insert(origin_.end(), n - 1, INSIDE);
            i += c.len;
        }
        // One extra entry marks the end of the text, so a match that reaches the end has a
        // boundary to land on and p + needle.size() stays in range.
        origin_.push_back(static_cast<std::uint32_t>(s.size()));
    }

    // The first match of a folded needle at or after `from`, aligned on both ends.
    std::size_t find(std::string_view needle, std::size_t from) const
    {
        // An empty needle would match everywhere without moving on, and the replace loop in apply
        // would not end.
        if (needle.empty())
            return std::string::npos;
        // A rejected hit moves on by one byte only, so an aligned match that overlaps it is still
        // found.
        for (auto p = text_.find(needle, from); p != std::string::npos;
             p = text_.find(needle, p + 1)) {
            if (origin_[p] != INSIDE && origin_[p + needle.size()] != INSIDE)
                return p;
        }
        return std::string::npos;
    }

    // Original byte offset of a boundary.
    std::size_t origin(std::size_t folded_offset) const { return origin_[folded_offset]; }

private:
    std::string text_;
    std::vector<std::uint32_t> origin_;
};

// Compared with whole tokens in upper case, so these must be upper case too; "buy_stop" matches,
// "BUYING" does not.
constexpr std::array<std::string_view, 9> ACTION_WORDS = {"BUY",       "SELL",      "BUY_STOP",
                                                          "BUY_LIMIT", "SELL_STOP", "SELL_LIMIT",
                                                          "CLOSE",     "CLOSEBUY",  "CLOSESELL"};
// Short words that would otherwise pass the symbol test, such as the "at" in "BUY at 1900".
constexpr std::array<std::string_view, 17> NEVER_A_SYMBOL = {"A",  "AN", "AT", "BE",  "DO", "GO",
                                                             "IN", "IS", "IT", "NO",  "OF", "ON",
                                                             "OR", "SO", "TO", "AND", "THE"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view w)
{
    return std::find(words.begin(), words.end(), w) != words.end();
}

bool is_close_action(std::string_view action)
{
    return action == "CLOSE" || action == "CLOSEBUY" || action == "CLOSESELL";
}

// "-123" and "123." are ids; "12a" and "-" are not.
bool is_order_id(std::string_view bare)
{
    // With nothing but hyphens the search gives npos, which min turns into the size, leaving an
    // empty rest that is refused.
    const auto digits = bare.substr(std::min(bare.find_first_not_of('-'), bare.size()));
    return !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Upper case by the parser's mapping; ASCII, the usual case, needs no tables.
std::string upper(std::string_view s)
{
    if (std::any_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return text::to_upper(s);
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

// A stop-loss or take-profit token: "1,000" reads as 1.000, "50." as 50.
std::optional<double> read_number(std::string_view token)
{
    std::string s(strip(token, ".,"));
    std::replace(s.begin(), s.end(), ',', '.');
    return text::parse_number(s);
}

// Whole numbers of at least 1 count; anything else (fractions, negatives, inf, nan) gives 0.
std::int64_t pips(const std::optional<double>& value)
{
    // 100.0 gives 100, while 1.5 and 0.9 give 0.
    if (!value || !std::isfinite(*value) || *value < 1.0 || std::trunc(*value) != *value)
        return 0;
    // From 2^63 on the value does not fit and the cast would be undefined, so it is capped.
    if (*value >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(*value);
}

} // namespace

// Search and item are folded once here for use on many messages. The replacement is only trimmed,
// as it is written out in its own case; an empty one deletes the item. Rule order is kept, since
// it affects the result.
CompiledScanRules::CompiledScanRules(const std::vector<ScanRule>& rules)
{
    for (const auto& rule : rules) {
        auto search = fold(trim(rule.search));
        auto item = fold(trim(rule.item));
        // Without a search a rule never fires; without an item it changes nothing.
        if (search.empty() || item.empty())
            continue;
        rules_.push_back({std::move(search), std::move(item), std::string(trim(rule.replace))});
    }
}

// The search text only decides whether a rule fires; what gets replaced is the item. With search
// "gold", item "buy" and replacement "BUY GOLD", "Buy the gold now" becomes "BUY GOLD the gold
// now". Returns nullopt once a text exceeds MAX_SCAN_TEXT_BYTES, counted in bytes after trimming.
std::optional<std::string> CompiledScanRules::apply(std::string_view message) const
{
    std::string work(trim(message));
    if (work.size() > MAX_SCAN_TEXT_BYTES)
        return std::nullopt;
    if (rules_.empty())
        return work;
    FoldedText folded(work);
    for (const auto& rule : rules_) {
        if (folded.find(rule.search, 0) == std::string::npos)
            continue;
        const auto& item = rule.item;
        std::string out;
        std::size_t copied = 0;
        bool replaced = false;
        // Matches are sought in the text as it was before this rule, each after the end of the
        // last, so an item contained in its own replacement is not replaced again.
        for (auto p = folded.find(item, 0); p != std::string::npos;
             p = folded.find(item, p + item.size())) {
            const auto start = folded.origin(p);
            out.append(work, copied, start - copied);
            out.append(rule.replace);
            copied = folded.origin(p + item.size());
            replaced = true;
            // Checked at each match, since a short item with a long replacement can multiply the
            // text. The check after the loop covers the remaining tail.
            if (out.size() > MAX_SCAN_TEXT_BYTES)
                return std::nullopt;
        }
        if (!replaced)
            continue;
        out.append(work, copied);
        if (out.size() > MAX_SCAN_TEXT_BYTES)
            return std::nullopt;
        work = std::move(out);
        // The offsets in folded belong to the old text, so it must be rebuilt before the next rule
        // runs.
        folded.assign(work);
    }
    return work;
}

std::optional<std::string> apply_scan_rules(std::string_view message,
                                            const std::vector<ScanRule>& rules)
{
    return CompiledScanRules(rules).apply(message);
}

// Compiles the rules on every call; for many messages, keep a CompiledScanRules and use the other
// overload.
std::optional<ParsedSignal> parse_tg_scan_message(std::string_view message,
                                                  const std::vector<ScanRule>& rules)
{
    return parse_tg_scan_message(message, CompiledScanRules(rules));
}

std::optional<ParsedSignal> parse_tg_scan_message(std::string_view message,
                                                  const CompiledScanRules& rules)
{
    if (message.empty())
        return std::nullopt;
    // The tokens below point into this string, so it has to live as long as the loop.
    const auto text = rules.apply(message);
    if (!text)
        return std::nullopt;

    // Names what the next token is expected to be. "12345 buy GOLD 100 200" passes through all of
    // these and gives id 12345, BUY, GOLD, 100 and 200.
    enum class State
    {
        Before,
        Symbol,
        StopLoss,
        TakeProfit,
        Done
    };
    State state = State::Before;
    std::string action, order_id, symbol;
    std::optional<double> first, second;

    for (const auto token : split_at_white_space(*text)) {
        const auto clean = upper(strip(token, ".,!?:()[]"));
        // A token of punctuation alone does not advance the state, so "BUY : GOLD" still finds its
        // symbol.
        if (clean.empty())
            continue;
        if (state == State::Done)
            break;
        switch (state) {
        case State::Before:
            // Exact words go first, or CLOSEBUY would be shortened to CLOSE by the prefix test
            // below.
            if (one_of(ACTION_WORDS, clean)) {
                action = clean;
                state = State::Symbol;
            } else if (clean.starts_with("CLOSE") && code_point_count(clean) > 5) {
                // closed, closes, closeout
                action = "CLOSE";
                state = State::Symbol;
            } else if (const auto bare = strip(token, ".,"); is_order_id(bare)) {
                // Only points and commas are stripped here, so "(123)" is not an id. With several
                // numbers before the action the last one wins, and it keeps its leading hyphen.
                order_id = bare;
            }
            break;
        case State::Symbol:
            // The symbol has to follow the action directly. Otherwise reading stops: "CLOSE 100"
            // is a close with no symbol and both levels 0, while "BUY 100" yields no signal.
            if (letters_only(clean) && code_point_count(clean) >= 2 &&
                !one_of(NEVER_A_SYMBOL, clean)) {
                symbol = clean;
                state = State::StopLoss;
            } else {
                state = State::Done;
            }
            break;
        case State::StopLoss:
            // A token that is no number still uses up this place, so the next one is read as the
            // take profit either way.
            first = read_number(token);
            state = State::TakeProfit;
            break;
        case State::TakeProfit:
            second = read_number(token);
            state = State::Done;
            break;
        case State::Done:
            break;
        }
    }

    if (action.empty())
        return std::nullopt;
    // Worked out before action is moved into the signal below.
    const bool closes = is_close_action(action);
    if (!closes && symbol.empty())
        return std::nullopt;

    ParsedSignal signal;
    // A missing id is written "0", where a webhook alert would leave the comment empty.
    auto id = order_id.empty() ? std::string("0") : order_id;
    if (closes) {
        // A close leaves the open fields at their defaults and does not pass its word on, so
        // CLOSE, CLOSEBUY and CLOSESELL give the same signal.
        signal.close_comment = std::move(id);
    } else {
        signal.open_action = std::move(action);
        signal.open_comment = std::move(id);
    }
    signal.symbol = std::move(symbol);
    signal.sl = pips(first);
    signal.tp = pips(second);
    return signal;
}
