#include "history/history_record.hpp"

std::string_view cut_utf8(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // Back over continuation bytes to the start of the character that the limit splits.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

AlertRecord make_alert_record(const ParsedSignal& signal, const AlertOrigin& origin,
                              std::int64_t received_ms)
{
    AlertRecord record;
    record.received_ms = received_ms;
    record.source = origin.source;
    record.sender = std::string(origin.sender);
    record.raw_text = std::string(cut_utf8(origin.text, HISTORY_RAW_TEXT_LIMIT));
    record.raw_length = static_cast<std::int64_t>(origin.text.size());
    record.signal_id = signal.signal_id();
    record.signal = signal;
    record.signal._signal_id.reset();
    return record;
}
