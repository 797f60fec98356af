// The alert history on a real SQLite file in a temporary folder: what is handed over comes
// back joined, survives a restart, is pruned by age and size, and a file that cannot serve
// is named and, when damaged, moved aside rather than lost.
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "history/history_csv.hpp"
#include "history/history_pages.hpp"
#include "history/history_query.hpp"
#include "history/history_writer.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t DAY_MS = 24LL * 60 * 60 * 1000;
// 2024-06-10 12:00 UTC.
constexpr std::int64_t NOW_MS = 1'718'020'800'000;
constexpr auto WAIT = 30s;

AlertRecord alert(const std::string& signal_id, std::int64_t received_ms,
                  const std::string& text = "Open@buy@0.01\nXAUUSD")
{
    ParsedSignal signal;
    signal.open_action = "BUY";
    signal.open_lot = 0.01;
    signal.symbol = "XAUUSD";
    signal._signal_id = signal_id;
    return make_alert_record(signal, {AlertSource::Webhook, "203.0.113.7", text}, received_ms);
}

ReportRecord report(const std::string& signal_id, const std::string& status,
                    const std::string& account, std::int64_t received_ms)
{
    ReportRecord r;
    r.signal_id = signal_id;
    r.status = status;
    r.short_message = status + " for " + account;
    r.detail = "[Signal] BUY XAUUSD\n[Result] " + status;
    r.ea_time = "2024.06.10 14:05:10";
    r.account = account;
    r.broker = "Demo Broker Ltd";
    r.received_ms = received_ms;
    return r;
}

class HistoryFixture : public ::testing::Test
{
protected:
    fs::path file() const { return dir_ / "velquor_history.sqlite3"; }

    HistorySettings settings() const
    {
        HistorySettings s;
        s.file = file();
        return s;
    }

    std::unique_ptr<HistoryWriter> started(HistorySettings s)
    {
        auto writer = std::make_unique<HistoryWriter>(
            std::move(s),
            [this](const HistoryProblem& p) {
                std::lock_guard lock(problems_mutex_);
                problems_.push_back(p);
            },
            [] {
                return std::chrono::system_clock::time_point(std::chrono::milliseconds(NOW_MS));
            });
        writer->start();
        EXPECT_TRUE(writer->wait_opened(WAIT));
        return writer;
    }
    std::unique_ptr<HistoryWriter> started() { return started(settings()); }

    HistoryQuery query() const
    {
        std::string error;
        auto q = HistoryQuery::open(file(), &error);
        EXPECT_TRUE(q) << error;
        return std::move(*q);
    }

    std::vector<HistoryProblem> problems()
    {
        std::lock_guard lock(problems_mutex_);
        return problems_;
    }

    TempDir dir_;
    std::mutex problems_mutex_; // guards problems_
    std::vector<HistoryProblem> problems_;
};

TEST_F(HistoryFixture, AlertsAndReportsComeBackJoinedBySignalId)
{
    // Counts that arrive while the alert still waits are folded into its insert; later ones
    // are an update of the row already written. Both must land.
    for (const bool written_first : {false, true}) {
        SCOPED_TRACE(written_first ? "counts after the alert was written" : "counts in its batch");
        TempDir dir;
        auto s = settings();
        s.file = dir / "velquor_history.sqlite3";
        auto writer = started(s);
        ASSERT_TRUE(writer->add_alert(alert("1001", NOW_MS)));
        if (written_first) {
            ASSERT_TRUE(writer->flush(WAIT));
        }
        writer->set_counts({"1001", 3, std::nullopt, std::nullopt});
        writer->set_counts({"1001", std::nullopt, 2, 1});
        writer->add_alert(alert("1002", NOW_MS + 1));
        writer->add_alert(alert("1003", NOW_MS + 2));
        writer->add_report(report("1001", "OK", "5012345", NOW_MS + 10));
        writer->add_report(report("1001", "PARTIAL", "5099999", NOW_MS + 11));
        writer->add_report(report("1002", "REJECTED", "5012345", NOW_MS + 12));
        ASSERT_TRUE(writer->flush(WAIT));

        std::string error;
        auto q = HistoryQuery::open(s.file, &error);
        ASSERT_TRUE(q) << error;
        const auto rows = q->latest(10);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].alert.signal_id, "1003");
        EXPECT_FALSE(rows[0].report);
        ASSERT_TRUE(rows[1].report);
        EXPECT_EQ(rows[1].report->status, "REJECTED");
        // The report taken last is the one the row shows.
        const auto& first = rows[2];
        EXPECT_EQ(first.alert.signal_id, "1001");
        ASSERT_TRUE(first.report);
        EXPECT_EQ(first.report->account, "5099999");
        EXPECT_EQ(first.alert.terminals, 3);
        EXPECT_EQ(first.alert.relayed, 2);
        EXPECT_EQ(first.alert.forwarded, 1);
        EXPECT_EQ(first.alert.raw_text, "Open@buy@0.01\nXAUUSD");
        EXPECT_EQ(first.alert.sender, "203.0.113.7");
        EXPECT_EQ(first.alert.signal.symbol, "XAUUSD");
        EXPECT_DOUBLE_EQ(first.alert.signal.open_lot, 0.01);
        EXPECT_FALSE(rows[1].alert.terminals);

        const auto reports = q->reports_for("1001");
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].status, "OK");
        EXPECT_EQ(reports[0].detail, "[Signal] BUY XAUUSD\n[Result] OK");
        EXPECT_EQ(reports[1].status, "PARTIAL");
        EXPECT_EQ(writer->figures().written, 8u);
    }
}

TEST_F(HistoryFixture, RestartShowsTheLastAlertsWithOutcomesAndPagesOlderOnes)
{
    {
        auto writer = started();
        for (int i = 0; i < 250; ++i) {
            const auto id = std::to_string(1'718'000'000'000 + i);
            writer->add_alert(alert(id, NOW_MS - 1000 + i));
            if (i % 2 == 0)
                writer->add_report(report(id, i % 4 == 0 ? "OK" : "ERROR", "7", NOW_MS + i));
        }
        ASSERT_TRUE(writer->close(WAIT));
    }
    auto writer = started(); // the next start: the file is taken over as it was
    EXPECT_TRUE(problems().empty());
    auto q = query();
    const auto page = q.latest(200);
    ASSERT_EQ(page.size(), 200u);
    EXPECT_EQ(page.front().alert.signal_id, "1718000000249");
    EXPECT_FALSE(page.front().report);
    ASSERT_TRUE(page[1].report);
    EXPECT_EQ(page[1].report->status, "OK"); // 248
    ASSERT_TRUE(page[3].report);
    EXPECT_EQ(page[3].report->status, "ERROR"); // 246
    for (std::size_t i = 1; i < page.size(); ++i)
        ASSERT_LT(page[i].alert.id, page[i - 1].alert.id);

    const auto older = q.older_than(page.back().alert.id, 200);
    ASSERT_EQ(older.size(), 50u);
    EXPECT_EQ(older.front().alert.id, page.back().alert.id - 1);
    EXPECT_EQ(older.back().alert.signal_id, "1718000000000");
    EXPECT_TRUE(q.older_than(older.back().alert.id, 200).empty());
}

// The monitor takes a report again once its keys are forgotten (Clear, the next start) while
// the Expert Advisor's file still lies in the folder: the history keeps it once.
TEST_F(HistoryFixture, AReportTakenAgainIsKeptOnceAndANewOneBesideIt)
{
    {
        auto writer = started();
        writer->add_alert(alert("1001", NOW_MS));
        writer->add_report(report("1001", "OK", "5012345", NOW_MS + 10));
        ASSERT_TRUE(writer->flush(WAIT));
        writer->add_report(report("1001", "OK", "5012345", NOW_MS + 20)); // after a Clear
        ASSERT_TRUE(writer->close(WAIT));
    }
    auto writer = started();
    writer->add_report(report("1001", "OK", "5012345", NOW_MS + 30)); // the next start
    auto answer = report("1001", "OK", "5099999", NOW_MS + 40);       // another account
    writer->add_report(answer);
    answer.account = "5012345";
    answer.ea_time = "2024.06.10 14:06:00"; // a later report of the same account
    writer->add_report(answer);
    writer->add_report(answer); // twice in one batch
    ASSERT_TRUE(writer->flush(WAIT));
    const auto reports = query().reports_for("1001");
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].received_ms, NOW_MS + 10);
    EXPECT_EQ(reports[1].account, "5099999");
    EXPECT_EQ(reports[2].ea_time, "2024.06.10 14:06:00");
}

TEST_F(HistoryFixture, DeleteAllTakesWhatCameBeforeItAndKeepsWhatCameAfter)
{
    {
        auto writer = started();
        for (int i = 0; i < 400; ++i) {
            writer->add_alert(alert(std::to_string(i), NOW_MS + i, std::string(2000, 'x')));
            writer->add_report(report(std::to_string(i), "OK", "7", NOW_MS + i));
        }
        ASSERT_TRUE(writer->close(WAIT));
    }
    const auto before = fs::file_size(file());
    auto writer = started();
    writer->add_alert(alert("still queued", NOW_MS + 500)); // handed over before: goes too
    std::mutex m;
    std::optional<HistoryStore::Deleted> outcome;
    ASSERT_TRUE(writer->delete_all([&](const HistoryStore::Deleted& d) {
        std::lock_guard lock(m);
        outcome = d;
    }));
    writer->add_alert(alert("after", NOW_MS + 600));
    writer->add_report(report("after", "ERROR", "7", NOW_MS + 601));
    ASSERT_TRUE(writer->wait_idle(WAIT));
    {
        std::lock_guard lock(m);
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->status.ok()) << outcome->status.message;
        EXPECT_EQ(outcome->alerts, 401u);
        EXPECT_EQ(outcome->reports, 400u);
    }
    {
        auto q = query();
        const auto rows = q.latest(10);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].alert.signal_id, "after");
        ASSERT_TRUE(rows[0].report);
        EXPECT_TRUE(q.reports_for("0").empty());
    }
    ASSERT_TRUE(writer->close(WAIT));
    // The freed pages went back to the disk (the last connection's close folds the log in).
    EXPECT_LT(fs::file_size(file()), before / 4);

    // Without an open history nothing is asked of the file.
    auto s = settings();
    s.days = 0;
    HistoryWriter off(s, {});
    off.start();
    EXPECT_FALSE(off.delete_all([](const HistoryStore::Deleted&) { ADD_FAILURE(); }));
}

// What the alerts table reads back at the next start, a page at a time.
TEST_F(HistoryFixture, TablePagesShowEachAlertWithItsOutcomeNewestFirst)
{
    EXPECT_TRUE(HistoryPages(file()).next(10).empty()) << "no history yet";
    {
        auto writer = started();
        writer->add_alert(alert("answered", NOW_MS));
        writer->add_report(report("answered", "PARTIAL", "5012345", NOW_MS + 900));
        writer->add_alert(alert("nowhere", NOW_MS + 1));
        writer->set_counts({"nowhere", 0, std::nullopt, std::nullopt});
        writer->add_alert(alert("waiting", NOW_MS + 2));
        writer->set_counts({"waiting", 1, std::nullopt, std::nullopt});
        ASSERT_TRUE(writer->close(WAIT));
    }
    HistoryPages pages(file());
    const auto first = pages.next(2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].row.signal_id, "waiting");
    EXPECT_TRUE(first[0].pending());
    EXPECT_EQ(first[0].tag, "open");
    EXPECT_EQ(first[0].row.received_ms, NOW_MS + 2);
    EXPECT_EQ(first[0].row.sender, "203.0.113.7");
    EXPECT_EQ(first[0].row.text, "Open@buy@0.01\nXAUUSD");
    EXPECT_EQ(first[0].row.shown_action, "BUY");
    EXPECT_EQ(first[0].row.lot, "0.01");
    EXPECT_EQ(first[1].status_text, "⚠️ 0 terminals");
    EXPECT_EQ(first[1].tag, "fb_partial");
    EXPECT_GT(first[0].history_id, first[1].history_id);

    const auto second = pages.next(2);
    ASSERT_EQ(second.size(), 1u);
    const auto& answered = second[0];
    EXPECT_EQ(answered.outcome, AlertOutcome::Partial);
    EXPECT_EQ(answered.status_text, "⚠️ Partial · PARTIAL for 5012345 [5012345]");
    EXPECT_EQ(answered.tag, "fb_partial");
    ASSERT_TRUE(answered.report);
    EXPECT_EQ(answered.report->detail, "[Signal] BUY XAUUSD\n[Result] PARTIAL");
    EXPECT_EQ(answered.report->broker, "Demo Broker Ltd");
    EXPECT_EQ(
        answered.report->received_at,
        format_local(std::chrono::system_clock::time_point(std::chrono::milliseconds(NOW_MS + 900)),
                     "%Y-%m-%d %H:%M:%S"));
    EXPECT_TRUE(pages.next(2).empty());
}

// The window's export: a file the user already has is replaced only by a whole CSV.
TEST_F(HistoryFixture, ExportToAFileReplacesItOnlyWhenComplete)
{
    {
        auto writer = started();
        for (int i = 0; i < 2'500; ++i)
            writer->add_alert(alert(std::to_string(i), NOW_MS + i));
        writer->add_alert(alert("tomorrow", NOW_MS + DAY_MS));
        ASSERT_TRUE(writer->close(WAIT));
    }
    const auto target = dir_ / "alerts.csv";
    const auto part = dir_ / "alerts.csv.velquor-part";
    // Lines end in CRLF; the alert texts hold bare line breaks.
    const auto count_lines = [](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
            ++n;
        return n;
    };

    write_file(target, "kept");
    std::vector<std::size_t> told;
    auto done = export_history_csv(file(), NOW_MS, NOW_MS + DAY_MS, target, [&](std::size_t n) {
        told.push_back(n);
        return true;
    });
    ASSERT_FALSE(done.error) << *done.error;
    EXPECT_EQ(done.rows, 2'500u);
    EXPECT_EQ(told, (std::vector<std::size_t>{1'000, 2'000}));
    const auto csv = read_file(target);
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(count_lines(csv), 2'501u); // and the header
    EXPECT_FALSE(fs::exists(part));

    struct Case
    {
        const char* name;
        std::function<void()> fault;
        CsvProgress progress;
        const char* error;
    };
    const Case cases[] = {
        {"the disk is full",
         [&] {
#ifdef __linux__
             fs::create_symlink("/dev/full", part);
#endif
         },
         {},
         "No space left on device"},
        {"the user stops it", [] {}, [](std::size_t) { return false; }, "stopped"},
        {"the place is a folder",
         [&] { fs::create_directory(target.string() + ".d"); },
         {},
         "cannot replace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef __linux__
        if (std::string(c.name) == "the disk is full")
            continue;
#endif
        write_file(target, "kept");
        c.fault();
        const auto to = std::string(c.name) == "the place is a folder"
                            ? fs::path(target.string() + ".d")
                            : target;
        const auto failed = export_history_csv(file(), NOW_MS, NOW_MS + DAY_MS, to, c.progress);
        ASSERT_TRUE(failed.error);
        EXPECT_NE(failed.error->find(c.error), std::string::npos) << *failed.error;
        EXPECT_EQ(read_file(target), "kept");
        EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << "its temporary is gone";
        EXPECT_FALSE(fs::exists(fs::symlink_status(to.string() + ".velquor-part")));
    }

    const auto missing = export_history_csv(dir_ / "none.sqlite3", 0, 1, target);
    ASSERT_TRUE(missing.error);
    EXPECT_NE(missing.error->find("no alert history yet"), std::string::npos) << *missing.error;
}

TEST_F(HistoryFixture, RetentionDropsAlertsAndReportsOlderThanTheDaysKept)
{
    {
        auto s = settings();
        s.days = 3650; // nothing is old yet
        auto writer = started(s);
        writer->add_alert(alert("old", NOW_MS - 91 * DAY_MS));
        writer->add_report(report("old", "OK", "1", NOW_MS - 91 * DAY_MS + 5));
        writer->add_alert(alert("kept", NOW_MS - 89 * DAY_MS));
        writer->add_report(report("kept", "OK", "1", NOW_MS - 89 * DAY_MS + 5));
        ASSERT_TRUE(writer->close(WAIT));
    }
    auto s = settings();
    s.prune_chunk = 1; // several small deletes
    auto writer = started(s);
    ASSERT_TRUE(writer->wait_idle(WAIT));
    auto q = query();
    const auto rows = q.latest(10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].alert.signal_id, "kept");
    EXPECT_TRUE(rows[0].report);
    EXPECT_TRUE(q.reports_for("old").empty());
    EXPECT_EQ(writer->figures().pruned, 2u);
}

TEST_F(HistoryFixture, RetentionKeepsTheFileBelowItsSizeWhileRunningAndAtStart)
{
    const std::string text(1500, 'x');
    constexpr std::uint64_t LIMIT = 512 * 1024;
    auto s = settings();
    s.max_bytes = LIMIT;
    {
        auto writer = started(s);
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(writer->add_alert(alert(std::to_string(i), NOW_MS + i, text)));
        ASSERT_TRUE(writer->wait_idle(WAIT));
        ASSERT_TRUE(writer->close(WAIT));
    }
    EXPECT_LE(fs::file_size(file()), LIMIT);
    {
        auto q = query();
        const auto newest = q.latest(1);
        ASSERT_EQ(newest.size(), 1u);
        EXPECT_EQ(newest[0].alert.signal_id, "2999");
        EXPECT_LT(q.older_than(newest[0].alert.id, 3000).size(), 2999u);
    } // the last connection to close folds the log into the file

    // A lower limit at the next start prunes before anything new is written.
    s.max_bytes = LIMIT / 4;
    auto writer = started(s);
    ASSERT_TRUE(writer->wait_idle(WAIT));
    ASSERT_TRUE(writer->close(WAIT));
    EXPECT_LE(fs::file_size(file()), LIMIT / 4);
    EXPECT_EQ(query().latest(1).at(0).alert.signal_id, "2999");
}

TEST_F(HistoryFixture, DamagedFileIsMovedAsideAndANewHistoryBegins)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    const Case cases[] = {
        {"not a database", [](const fs::path& f) { write_file(f, std::string(8192, 'Z')); }},
        {"a damaged page",
         [](const fs::path& f) {
             std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
             io.seekp(static_cast<std::streamoff>(fs::file_size(f) / 2));
             const std::string junk(4096, '\x55');
             io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto s = settings();
        s.file = dir / "velquor_history.sqlite3";
        {
            auto writer = started(s);
            for (int i = 0; i < 500; ++i)
                writer->add_alert(alert(std::to_string(i), NOW_MS + i, std::string(300, 'y')));
            ASSERT_TRUE(writer->close(WAIT));
        }
        c.damage(s.file);
        const auto damaged = read_file(s.file);
        {
            std::lock_guard lock(problems_mutex_);
            problems_.clear();
        }

        auto writer = started(s);
        ASSERT_EQ(writer->state(), HistoryWriter::State::Open);
        const auto seen = problems();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, HistoryProblem::Kind::MovedAside);
        std::vector<fs::path> moved;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const auto name = entry.path().filename().string();
            if (name.find(".corrupt-") != std::string::npos && !name.ends_with("-wal") &&
                !name.ends_with("-shm"))
                moved.push_back(entry.path());
        }
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(read_file(moved[0]), damaged) << "kept as it was, never deleted";
        EXPECT_NE(seen[0].text.find(moved[0].filename().string()), std::string::npos)
            << seen[0].text;

        writer->add_alert(alert("fresh", NOW_MS));
        ASSERT_TRUE(writer->flush(WAIT));
        std::string error;
        auto q = HistoryQuery::open(s.file, &error);
        ASSERT_TRUE(q) << error;
        const auto rows = q->latest(10);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].alert.signal_id, "fresh");
    }
}

TEST_F(HistoryFixture, AFileThatCannotServeIsNamedOnceAndRecordsAreRefused)
{
    auto first = started();
    // A second instance in the same folder.
    auto second = started();
    EXPECT_EQ(second->state(), HistoryWriter::State::Unavailable);
    auto seen = problems();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, HistoryProblem::Kind::NotOpened);
    EXPECT_NE(seen[0].text.find("velquor_history.sqlite3: another Velquor is using it"),
              std::string::npos)
        << seen[0].text;
    EXPECT_FALSE(second->add_alert(alert("1", NOW_MS)));
    EXPECT_TRUE(second->flush(WAIT));
    EXPECT_TRUE(first->add_alert(alert("2", NOW_MS)));
    ASSERT_TRUE(first->close(WAIT));
    second.reset();

    // Written by a newer build: left alone, not taken for damage.
    {
        SqliteDb db;
        ASSERT_TRUE(SqliteDb::open(file(), false, db).ok());
        ASSERT_TRUE(db.exec("PRAGMA user_version = 99").ok());
    }
    auto newer = started();
    EXPECT_EQ(newer->state(), HistoryWriter::State::Unavailable);
    seen = problems();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].text.find("newer Velquor"), std::string::npos) << seen[1].text;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().string().find(".corrupt-"), std::string::npos) << entry.path();
}

TEST_F(HistoryFixture, ZeroDaysKeepsNoHistoryAtAll)
{
    auto s = settings();
    s.days = 0;
    HistoryWriter writer(s, {});
    writer.start();
    EXPECT_EQ(writer.state(), HistoryWriter::State::Off);
    EXPECT_FALSE(writer.add_alert(alert("1", NOW_MS)));
    EXPECT_TRUE(writer.flush(WAIT));
    EXPECT_FALSE(fs::exists(file()));
}

TEST(HistoryRecord, RawTextIsCutAtACharacterBoundaryAndItsLengthKept)
{
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t kept;
    };
    const Case cases[] = {
        {"short", "Close@1", 7},
        {"exactly the limit", std::string(HISTORY_RAW_TEXT_LIMIT, 'a'), HISTORY_RAW_TEXT_LIMIT},
        {"a character across the limit", std::string(HISTORY_RAW_TEXT_LIMIT - 1, 'a') + euro,
         HISTORY_RAW_TEXT_LIMIT - 1},
        {"a character ending at the limit",
         std::string(HISTORY_RAW_TEXT_LIMIT - 3, 'a') + euro + "b", HISTORY_RAW_TEXT_LIMIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = make_alert_record({}, {AlertSource::Relay, "m", c.text}, 1);
        EXPECT_EQ(record.raw_text.size(), c.kept);
        EXPECT_EQ(record.raw_text, c.text.substr(0, c.kept));
        EXPECT_EQ(record.raw_length, static_cast<std::int64_t>(c.text.size()));
    }
}

} // namespace
