// velquor --export-history and --history-stats as a user runs them, on a history written
// by the writer; the CSV is read back by Python's csv module, as a spreadsheet-minded
// script would read it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "history/history_csv.hpp"
#include "history/history_writer.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::int64_t HOUR_MS = 60LL * 60 * 1000;

const char* const READ_BACK = R"py(
import csv, json, sys
raw = open(sys.argv[1], 'rb').read()
assert raw.startswith(b'\xef\xbb\xbf'), 'no byte-order mark'
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    print(json.dumps(list(csv.DictReader(f))))
)py";

AlertRecord alert(const std::string& signal_id, std::int64_t received_ms, const std::string& text,
                  const std::string& comment)
{
    ParsedSignal signal;
    signal.close_comment = comment;
    signal.open_action = "SELL";
    signal.open_lot = 0.25;
    signal.symbol = "GBPUSD";
    signal.sl = -5;
    signal._signal_id = signal_id;
    return make_alert_record(signal, {AlertSource::Webhook, "203.0.113.7", text}, received_ms);
}

TEST(HistoryExport, CsvOfADateRangeReadsBackWithQuotesCommasBreaksAndNonAscii)
{
    TempDir dir;
    const auto day = local_day_start_ms("2024-06-10").value();
    const auto next_day = local_day_start_ms("2024-06-11").value();
    const std::string tricky = "He said \"hi, there\"\r\nthen, left\n✅ Vàng 黄金";
    {
        HistorySettings s;
        s.file = dir / HISTORY_FILE;
        s.days = 36500;
        HistoryWriter writer(s, {});
        writer.start();
        ASSERT_TRUE(writer.wait_opened(std::chrono::seconds(30)));
        writer.add_alert(alert("1", day - HOUR_MS, "before the range", "a"));
        writer.add_alert(alert("2", day + HOUR_MS, tricky, "c,1"));
        writer.set_counts({"2", 2, 1, 0});
        writer.add_alert(alert("3", next_day + 23 * HOUR_MS, "=HYPERLINK(\"x\")", "@b"));
        writer.add_alert(alert("4", next_day + 25 * HOUR_MS, "after the range", "d"));
        ReportRecord r;
        r.signal_id = "2";
        r.status = "OK";
        r.short_message = "SELL GBPUSD opened, 0.25";
        r.detail = "[Signal] SELL\n[Result] OK";
        r.account = "5012345";
        r.broker = "Broker \"Ltd\"";
        r.received_ms = day + HOUR_MS + 500;
        writer.add_report(r);
        r.account = "5099999";
        r.status = "REJECTED";
        writer.add_report(r);
        ASSERT_TRUE(writer.close(std::chrono::seconds(30)));
    }

    ChildProcess exporter(VELQUOR_BINARY,
                          {"--export-history", "2024-06-10", "2024-06-11", "--out", "range.csv"},
                          dir.path());
    ASSERT_EQ(exporter.wait(), 0) << exporter.err();
    EXPECT_NE(exporter.err().find("3 rows written to range.csv"), std::string::npos)
        << exporter.err();

    write_file(dir / "read_back.py", READ_BACK);
    ChildProcess python("/usr/bin/python3", {"read_back.py", "range.csv"}, dir.path());
    ASSERT_EQ(python.wait(), 0) << python.err();
    const auto rows = json::parse(python.out());
    ASSERT_EQ(rows.size(), 3u) << rows.dump(1);
    // An alert with two reports is a line for each; its alert columns repeat.
    for (std::size_t i : {0u, 1u}) {
        const auto& row = rows[i];
        EXPECT_EQ(row["signal_id"], "2");
        EXPECT_EQ(row["raw_text"], tricky);
        EXPECT_EQ(row["raw_length"], std::to_string(tricky.size()));
        EXPECT_EQ(row["close_comment"], "c,1");
        EXPECT_EQ(row["type"], "C+O");
        EXPECT_EQ(row["open_lot"], "0.25");
        EXPECT_EQ(row["sl"], "-5");
        EXPECT_EQ(row["terminals"], "2");
        EXPECT_EQ(row["relayed"], "1");
        EXPECT_EQ(row["forwarded"], "0");
        EXPECT_EQ(row["source"], "webhook");
        EXPECT_EQ(row["sender"], "203.0.113.7");
        EXPECT_EQ(row["broker"], "Broker \"Ltd\"");
        EXPECT_EQ(row["detail"], "[Signal] SELL\n[Result] OK");
        EXPECT_EQ(row["received"].get<std::string>().substr(0, 10), "2024-06-10");
    }
    EXPECT_EQ(rows[0]["account"], "5012345");
    EXPECT_EQ(rows[0]["status"], "OK");
    EXPECT_EQ(rows[1]["account"], "5099999");
    EXPECT_EQ(rows[1]["status"], "REJECTED");
    // Outside text that a spreadsheet would run as a formula is kept as text.
    EXPECT_EQ(rows[2]["raw_text"], "'=HYPERLINK(\"x\")");
    EXPECT_EQ(rows[2]["close_comment"], "'@b");
    EXPECT_EQ(rows[2]["status"], "");
    EXPECT_EQ(rows[2]["terminals"], "");

    ChildProcess stats(VELQUOR_BINARY, {"--history-stats"}, dir.path());
    ASSERT_EQ(stats.wait(), 0) << stats.err();
    const auto out = stats.out();
    EXPECT_NE(out.find("2024-06-10  REJECTED        1"), std::string::npos) << out;
    EXPECT_NE(out.find("2024-06-11  NO REPORT       1"), std::string::npos) << out;
    EXPECT_NE(out.find("Total: 4 alerts"), std::string::npos) << out;
}

TEST(HistoryExport, DatesThatAreNotDatesAndAMissingHistoryAreRefused)
{
    TempDir dir;
    struct Case
    {
        std::vector<std::string> args;
        int code;
        const char* said;
    };
    const Case cases[] = {
        {{"--export-history", "2024-02-30", "2024-03-01"}, 2, "expected two dates"},
        {{"--export-history", "10/06/2024", "2024-06-11"}, 2, "expected two dates"},
        {{"--export-history", "2024-06-10", "2024-06-11"}, 1, "no alert history yet"},
        {{"--history-stats"}, 1, "no alert history yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        ChildProcess velquor(VELQUOR_BINARY, c.args, dir.path());
        EXPECT_EQ(velquor.wait(), c.code);
        EXPECT_NE(velquor.err().find(c.said), std::string::npos) << velquor.err();
    }
    EXPECT_FALSE(fs::exists(dir / HISTORY_FILE)) << "reading never creates the file";
}

} // namespace
