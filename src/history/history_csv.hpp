#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    bool stopped = false; // by the progress callback
};

// Told the lines written so far, every CSV_PROGRESS_ROWS lines; false stops the export.
using CsvProgress = std::function<bool(std::size_t rows)>;
inline constexpr std::size_t CSV_PROGRESS_ROWS = 1'000;

// The alerts received in [from_ms, to_ms), joined with their reports (a line per report, one
// line for an alert without any), every column, as CSV: UTF-8 with a byte-order mark, so
// that spreadsheets read it as UTF-8, CRLF line ends, a header line first.
CsvExport write_history_csv(HistoryQuery& query, std::int64_t from_ms, std::int64_t to_ms,
                            std::ostream& out, const CsvProgress& progress = {});

struct CsvFileExport
{
    std::size_t rows = 0;
    std::optional<std::string> error; // why nothing was written
    bool stopped = false;
};

// The same into a file, read through a connection of its own to the history `store`. The
// CSV goes to a temporary file beside `file` that replaces it once complete: a failure or a
// stop leaves whatever `file` held as it was. Any thread.
CsvFileExport export_history_csv(const std::filesystem::path& store, std::int64_t from_ms,
                                 std::int64_t to_ms, const std::filesystem::path& file,
                                 const CsvProgress& progress = {});

// Local midnight at the start of an ISO date (YYYY-MM-DD), in UTC milliseconds; nothing
// when the text is not such a date.
std::optional<std::int64_t> local_day_start_ms(std::string_view iso_date);
// Local midnight at the start of the day after.
std::optional<std::int64_t> local_day_end_ms(std::string_view iso_date);

// "2024-06-10 14:05:09.123", local.
std::string local_time_ms(std::int64_t utc_ms);
