#include "signal/alert_row.hpp"

#include "signal/number_format.hpp"

AlertRow make_alert_row(const ParsedSignal& signal, std::string time)
{
    AlertRow row;
    row.signal_id = signal.signal_id();
    row.time = std::move(time);
    row.symbol = signal.symbol;
    if (signal.closes() && signal.opens()) {
        row.type = "C+O";
        row.action =
            "#" + signal.close_comment + "→" + signal.open_action + "#" + signal.open_comment;
        row.tag = "both";
    } else if (signal.closes()) {
        row.type = "Close";
        row.action = "#" + signal.close_comment;
        row.tag = "close";
    } else if (signal.opens()) {
        row.type = "Open";
        row.action = signal.open_action + "#" + signal.open_comment;
        row.tag = "open";
    } else {
        row.type = "N/A";
        row.action = "N/A";
        row.tag = "success";
    }
    row.lot = signal.open_lot > 0 ? format_float(signal.open_lot) : "-";
    row.price = signal.price > 0 ? format_float(signal.price) : "-";
    row.sl = signal.sl > 0 ? format_whole(signal.sl) : "-";
    row.tp = signal.tp > 0 ? format_whole(signal.tp) : "-";
    return row;
}
