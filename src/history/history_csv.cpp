#include "history/history_csv.hpp"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

#include "base/local_time.hpp"
#include "base/paths.hpp"
#include "history/history_query.hpp"
#include "signal/alert_row.hpp"
#include "signal/number_format.hpp"

namespace {

constexpr const char* HEADER[] = {
    "alert_id",
    "received",
    "received_utc_ms",
    "source",
    "sender",
    "signal_id",
    "type",
    "close_comment",
    "open_action",
    "open_lot",
    "open_comment",
    "symbol",
    "price",
    "sl",
    "tp",
    "terminals",
    "relayed",
    "forwarded",
    "raw_length",
    "raw_text",
    "report_id",
    "report_received",
    "account",
    "broker",
    "status",
    "short_message",
    "detail",
    "ea_time",
};

std::string optional_count(const std::optional<int>& value)
{
    return value ? std::to_string(*value) : std::string();
}

class CsvLine
{
public:
    explicit CsvLine(std::ostream& out)
        : out_(out)
    {
    }
    ~CsvLine() { out_ << "\r\n"; }
    CsvLine& text(std::string_view value)
    {
        separate();
        out_ << csv_text_field(value);
        return *this;
    }
    // Numbers and our own words: never quoted, never taken for a formula by their maker.
    CsvLine& plain(std::string_view value)
    {
        separate();
        out_ << value;
        return *this;
    }

private:
    void separate()
    {
        if (!first_)
            out_ << ',';
        first_ = false;
    }
    std::ostream& out_;
    bool first_ = true;
};

std::optional<std::tm> parse_iso_date(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i)
            v = v * 10 + (text[i] - '0');
        return v;
    };
    std::tm tm{};
    tm.tm_year = number(0, 4) - 1900;
    tm.tm_mon = number(5, 2) - 1;
    tm.tm_mday = number(8, 2);
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_year < 70)
        return std::nullopt;
    return tm;
}

std::optional<std::int64_t> local_midnight(std::tm tm, int add_days)
{
    const int year = tm.tm_year, month = tm.tm_mon, day = tm.tm_mday;
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::tm check = tm;
    // A day that the month does not have (2024-02-30) is not a date.
    if (std::mktime(&check) == -1 || check.tm_year != year || check.tm_mon != month ||
        check.tm_mday != day)
        return std::nullopt;
    tm.tm_mday += add_days;
    const auto t = std::mktime(&tm);
    if (t == -1)
        return std::nullopt;
    return static_cast<std::int64_t>(t) * 1000;
}

} // namespace

std::string csv_text_field(std::string_view text)
{
    std::string value;
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                          text[0] == '\t' || text[0] == '\r'))
        value = "'";
    value += text;
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string local_time_ms(std::int64_t utc_ms)
{
    const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(utc_ms));
    const auto ms = ((utc_ms % 1000) + 1000) % 1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms));
    return format_local(t, "%Y-%m-%d %H:%M:%S") + fraction;
}

std::optional<std::int64_t> local_day_start_ms(std::string_view iso_date)
{
    const auto tm = parse_iso_date(iso_date);
    return tm ? local_midnight(*tm, 0) : std::nullopt;
}

std::optional<std::int64_t> local_day_end_ms(std::string_view iso_date)
{
    const auto tm = parse_iso_date(iso_date);
    return tm ? local_midnight(*tm, 1) : std::nullopt;
}

CsvExport write_history_csv(HistoryQuery& query, std::int64_t from_ms, std::int64_t to_ms,
                            std::ostream& out, const CsvProgress& progress)
{
    CsvExport result;
    out << "\xEF\xBB\xBF";
    {
        CsvLine line(out);
        for (const char* name : HEADER)
            line.plain(name);
    }
    result.status =
        query.for_each_in_range(from_ms, to_ms, [&](const AlertRecord& a, const ReportRecord* r) {
            const auto& s = a.signal;
            CsvLine line(out);
            line.plain(std::to_string(a.id))
                .plain(local_time_ms(a.received_ms))
                .plain(std::to_string(a.received_ms))
                .plain(source_name(a.source))
                .text(a.sender)
                .text(a.signal_id)
                .plain(make_alert_row(s, {}).type)
                .text(s.close_comment)
                .text(s.open_action)
                .plain(format_float(s.open_lot))
                .text(s.open_comment)
                .text(s.symbol)
                .plain(format_float(s.price))
                .plain(format_whole(s.sl))
                .plain(format_whole(s.tp))
                .plain(optional_count(a.terminals))
                .plain(optional_count(a.relayed))
                .plain(optional_count(a.forwarded))
                .plain(std::to_string(a.raw_length))
                .text(a.raw_text);
            if (r)
                line.plain(std::to_string(r->id))
                    .plain(local_time_ms(r->received_ms))
                    .text(r->account)
                    .text(r->broker)
                    .text(r->status)
                    .text(r->short_message)
                    .text(r->detail)
                    .text(r->ea_time);
            else
                for (int i = 0; i < 8; ++i)
                    line.plain("");
            ++result.rows;
            if (progress && result.rows % CSV_PROGRESS_ROWS == 0 && !progress(result.rows)) {
                result.stopped = true;
                return false;
            }
            return static_cast<bool>(out);
        });
    return result;
}

CsvFileExport export_history_csv(const std::filesystem::path& store, std::int64_t from_ms,
                                 std::int64_t to_ms, const std::filesystem::path& file,
                                 const CsvProgress& progress)
{
    namespace fs = std::filesystem;
    CsvFileExport result;
    std::string why;
    auto query = HistoryQuery::open(store, &why);
    if (!query) {
        result.error = "cannot read the alert history: " + why;
        return result;
    }
    auto temporary = file;
    temporary += ".velquor-part";
    const auto failed = [&](std::string error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        result.error = std::move(error);
        return result;
    };
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out)
        return failed("cannot write " + path_to_utf8(temporary) + ": " +
                      std::generic_category().message(errno));
    const auto written = write_history_csv(*query, from_ms, to_ms, out, progress);
    out.close();
    const int write_errno = errno;
    result.rows = written.rows;
    if (written.stopped) {
        result.stopped = true;
        return failed("stopped");
    }
    if (!written.status.ok())
        return failed("cannot read the alert history: " + written.status.message);
    if (out.fail())
        return failed("cannot write " + path_to_utf8(temporary) + ": " +
                      std::generic_category().message(write_errno));
    std::error_code ec;
    fs::rename(temporary, file, ec);
    if (ec)
        return failed("cannot replace " + path_to_utf8(file) + ": " + ec.message());
    return result;
}
