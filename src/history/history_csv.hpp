#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "history/sqlite_db.hpp"

class HistoryQuery;

// One CSV field as RFC 4180 has it: quoted, with quotes doubled, when it holds a comma, a
// quote or a line break. A text that a spreadsheet would take for a formula (leading =, +,
// -, @, tab or carriage return) gets a leading apostrophe: alert texts come from outside.
std::string csv_text_field(std::string_view text);

struct CsvExport
{
    std::size_t rows = 0;
    SqlStatus status;
};

// The alerts received in [from_ms, to_ms), joined with their reports (a line per report, one
// line for an alert without any), every column, as CSV: UTF-8 with a byte-order mark, so
// that spreadsheets read it as UTF-8, CRLF line ends, a header line first.
CsvExport write_history_csv(HistoryQuery& query, std::int64_t from_ms, std::int64_t to_ms,
                            std::ostream& out);

// Local midnight at the start of an ISO date (YYYY-MM-DD), in UTC milliseconds; nothing
// when the text is not such a date.
std::optional<std::int64_t> local_day_start_ms(std::string_view iso_date);
// Local midnight at the start of the day after.
std::optional<std::int64_t> local_day_end_ms(std::string_view iso_date);

// "2024-06-10 14:05:09.123", local.
std::string local_time_ms(std::int64_t utc_ms);
