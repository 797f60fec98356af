#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/console_log.hpp"
#include "signal/alert_row.hpp"
#include "signal/feedback_monitor.hpp"
#include "support/temp_dir.hpp"
#include "terminals/terminal_registry.hpp"

namespace fs = std::filesystem;

namespace {

TEST(ParseFeedback, FieldsDefaultsAndLineBreakMarks)
{
    const auto r = parse_feedback(" 1718000000123\tok\t BUY XAUUSD opened \tA[NL]B\t2024.06.10 "
                                  "14:05:10\t5012345\tDemo Broker Ltd\textra\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->signal_id, "1718000000123");
    EXPECT_EQ(r->status, "ok");
    EXPECT_EQ(r->short_message, "BUY XAUUSD opened");
    EXPECT_EQ(r->detail, "A\nB");
    EXPECT_EQ(r->ea_time, "2024.06.10 14:05:10");
    EXPECT_EQ(r->account, "5012345");
    EXPECT_EQ(r->broker, "Demo Broker Ltd");
    EXPECT_EQ(feedback_key(*r), "1718000000123_5012345");

    const auto three = parse_feedback("1\tERROR\tno money\n");
    ASSERT_TRUE(three);
    EXPECT_EQ(three->detail, "no money");
    EXPECT_EQ(feedback_key(*three), "1_");
}

TEST(ParseFeedback, TooFewFieldsOrOddBytesAreHandled)
{
    EXPECT_FALSE(parse_feedback(""));
    EXPECT_FALSE(parse_feedback(" \r\n\t "));
    EXPECT_FALSE(parse_feedback("1\tOK"));
    EXPECT_FALSE(parse_feedback("1\nOK\nshort")); // line breaks do not separate
    // Latin-1 bytes, a UTF-16 byte-order mark and NULs never break the parser.
    const auto latin = parse_feedback("1\tOK\tR\xE9ussi\t\t\t\tSoci\xE9t\xE9");
    ASSERT_TRUE(latin);
    EXPECT_EQ(latin->short_message, "Réussi");
    EXPECT_EQ(latin->broker, "Société");
    EXPECT_FALSE(parse_feedback(std::string("\xFF\xFE"
                                            "1\0\t\0O\0K\0",
                                            10)));
}

TEST(FeedbackDisplay, StatusTable)
{
    struct Case
    {
        const char* status;
        const char* icon;
        const char* tag;
        const char* colour;
        const char* word;
    };
    const Case cases[] = {{"OK", "✅", "fb_ok", "#10B981", "✅ Filled"},
                          {"Ok", "✅", "fb_ok", "#10B981", "✅ Filled"},
                          {"partial", "⚠️", "fb_partial", "#F59E0B", "⚠️ Partial"},
                          {"ERROR", "❌", "fb_error", "#EF4444", "❌ Error"},
                          {"REJECTED", "🚫", "fb_rejected", "#7C3AED", "🚫 Rejected"},
                          {"DONE", "❓", "fb_error", "#EF4444", "❓ Unknown"}};
    for (const auto& c : cases) {
        const auto d = feedback_display(c.status, "msg", "");
        EXPECT_EQ(d.icon, c.icon) << c.status;
        EXPECT_EQ(d.tag, c.tag) << c.status;
        EXPECT_EQ(d.colour, c.colour) << c.status;
        EXPECT_EQ(d.status_text, std::string(c.word) + " · msg") << c.status;
    }
    EXPECT_EQ(feedback_display("OK", "BUY XAUUSD opened", "5012345").status_text,
              "✅ Filled · BUY XAUUSD opened [5012345]");
    EXPECT_EQ(feedback_display("ERROR", "", "").status_text, "❌ Error");
}

TEST(OutcomeWord, PendingShowsAShortAge)
{
    const struct
    {
        long long seconds;
        const char* word;
    } cases[] = {
        {0, "⏳ Pending 0 s"},      {12, "⏳ Pending 12 s"},           {59, "⏳ Pending 59 s"},
        {60, "⏳ Pending 1 min"},   {3599, "⏳ Pending 59 min"},       {7300, "⏳ Pending 2 h"},
        {86399, "⏳ Pending 23 h"}, {3 * 86400 + 5, "⏳ Pending 3 d"}, {-3, "⏳ Pending 0 s"}};
    for (const auto& c : cases)
        EXPECT_EQ(outcome_word(AlertOutcome::Pending, std::chrono::seconds(c.seconds)), c.word)
            << c.seconds;
    EXPECT_EQ(status_cell_text(AlertOutcome::NoTerminals, "", ""), "⚠️ 0 terminals");
}

class Monitor : public ::testing::Test
{
protected:
    Monitor()
    {
        fs::create_directories(common);
        TerminalInfo a;
        a.files_path = (dir.path() / "A").string();
        TerminalInfo b;
        b.enabled = false;
        b.files_path = (dir.path() / "B").string();
        TerminalInfo none;
        registry.replace({a, none, b});
        fs::create_directories(dir.path() / "A");
        fs::create_directories(dir.path() / "B");
    }
    SignalFolders folders()
    {
        return SignalFolders{dir.path(), [p = dir.path()] { return std::optional<fs::path>(p); }};
    }

    TempDir dir;
    fs::path common = dir.path() / "MetaQuotes" / "Terminal" / "Common" / "Files";
    TerminalRegistry registry;
    std::ostringstream out;
    ConsoleLog console{out};
    std::vector<FeedbackRecord> taken;
    FeedbackMonitor monitor{folders(), registry, console,
                            [this](const FeedbackRecord& r) { taken.push_back(r); }};
};

TEST_F(Monitor, WatchesCommonFilesThenEveryTerminalFolder)
{
    EXPECT_EQ(monitor._get_feedback_paths(),
              (std::vector<fs::path>{common / FEEDBACK_FILE, dir.path() / "A" / FEEDBACK_FILE,
                                     dir.path() / "B" / FEEDBACK_FILE}));

    // Terminals that Wine runs answer in their prefix's Common Files, one per prefix.
    auto list = *registry.snapshot();
    for (auto& terminal : list)
        terminal.wine_appdata = (dir.path() / "prefix").string();
    registry.replace(list);
    const auto wine_common =
        dir.path() / "prefix" / "MetaQuotes" / "Terminal" / "Common" / "Files" / FEEDBACK_FILE;
    EXPECT_EQ(monitor._get_feedback_paths(),
              (std::vector<fs::path>{common / FEEDBACK_FILE, wine_common,
                                     dir.path() / "A" / FEEDBACK_FILE,
                                     dir.path() / "B" / FEEDBACK_FILE}));
    fs::create_directories(wine_common.parent_path());
    write_file(wine_common, "9\tOK\tfilled in Wine\n");
    EXPECT_EQ(monitor._check_feedback_files(), 1);
}

#ifdef __linux__
// Watches the kernel holds for the whole process, whoever asked for them.
std::size_t inotify_watches()
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo")) {
        std::istringstream info(read_file(entry.path()));
        for (std::string line; std::getline(info, line);)
            count += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
    }
    return count;
}

TEST_F(Monitor, TheWatchedFoldersFollowEveryScanWithoutLeaking)
{
    const auto everyone = *registry.snapshot();
    const std::size_t before = inotify_watches();
    EXPECT_EQ(monitor._check_feedback_files(), 0);
    EXPECT_EQ(monitor.watched_folders(), 3u);
    TerminalInfo gone; // its folder is not there: polled, not watched
    gone.files_path = (dir.path() / "gone").string();
    for (int scan = 0; scan < 10'000; ++scan) {
        registry.replace(scan % 2 ? everyone : TerminalList{everyone[2], gone});
        monitor._check_feedback_files();
        ASSERT_EQ(monitor.watched_folders(), scan % 2 ? 3u : 2u) << scan;
    }
    EXPECT_EQ(inotify_watches(), before + 3);
    registry.replace({});
    monitor._check_feedback_files();
    EXPECT_EQ(monitor.watched_folders(), 1u) << "Common Files";
    EXPECT_EQ(inotify_watches(), before + 1);
}
#endif

TEST(MonitorNotice, AWrittenReportIsTakenWithoutWaitingForTheCycle)
{
    TempDir dir;
    fs::create_directories(dir / "Files");
    TerminalRegistry registry;
    TerminalInfo terminal;
    terminal.files_path = (dir / "Files").string();
    registry.replace({terminal});
    std::ostringstream out;
    ConsoleLog console{out};
    // A cycle that never comes back within the test: only the notice can take the report.
    FeedbackMonitor monitor{SignalFolders{dir.path(), {}}, registry, console, {}, system_now,
                            std::chrono::hours(1)};
    monitor.start_feedback_monitor();
    for (int i = 0; i < 3000 && monitor.watched_folders() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(monitor.watched_folders(), 1u);
    write_file(dir / "Files" / FEEDBACK_FILE, "7\tOK\tfilled\n");
    for (int i = 0; i < 3000 && !monitor.feedback_details("7"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(monitor.feedback_details("7"));
}

TEST_F(Monitor, EachReportIsTakenOnceUntilCleared)
{
    const std::string report = "1718000000123\tOK\tBUY XAUUSD opened\tA[NL]B\tt\t5012345\tDemo\n";
    write_file(common / FEEDBACK_FILE, report);
    write_file(dir.path() / "A" / FEEDBACK_FILE, report);
    EXPECT_EQ(monitor._check_feedback_files(), 1);
    EXPECT_EQ(monitor._check_feedback_files(), 0);
    ASSERT_EQ(taken.size(), 1u);
    const auto stored = monitor.feedback_details("1718000000123");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->detail, "A\nB");
    EXPECT_EQ(stored->received_at.size(), 19u);
    EXPECT_NE(out.str().find("[FEEDBACK] 📡 EA Feedback [OK]: BUY XAUUSD opened (Account: 5012345)"),
              std::string::npos);

    // Another account answering the same signal is a new report and replaces the record.
    write_file(dir.path() / "B" / FEEDBACK_FILE, "1718000000123\tERROR\tno margin\t\t\t777\n");
    EXPECT_EQ(monitor._check_feedback_files(), 1);
    EXPECT_EQ(monitor.feedback_details("1718000000123")->account, "777");

    monitor.clear();
    EXPECT_FALSE(monitor.feedback_details("1718000000123"));
    EXPECT_EQ(monitor._check_feedback_files(), 2);
}

TEST_F(Monitor, BadFilesAreSkippedWithoutAMessage)
{
    write_file(common / FEEDBACK_FILE, "1\tOK");
    fs::create_directories(dir.path() / "A" / FEEDBACK_FILE); // a folder, unreadable as a file
    write_file(dir.path() / "B" / FEEDBACK_FILE, "");
    EXPECT_EQ(monitor._check_feedback_files(), 0);
    EXPECT_EQ(out.str(), "");
    write_file(dir.path() / "B" / FEEDBACK_FILE, "2\tREJECTED\tmarket closed");
    EXPECT_EQ(monitor._check_feedback_files(), 1);
}

TEST_F(Monitor, ReportTextIsEscapedOnTheConsole)
{
    write_file(common / FEEDBACK_FILE, "5\tOK\x1b[8m\tfilled\x1b[2J at C:\\x\\n\t\t\t1\x07\n");
    EXPECT_EQ(monitor._check_feedback_files(), 1);
    EXPECT_NE(out.str().find("EA Feedback [OK\\x1b[8m]: filled\\x1b[2J at C:\\\\x\\\\n "
                             "(Account: 1\\x07)"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(monitor.feedback_details("5")->short_message, "filled\x1b[2J at C:\\x\\n")
        << "the stored report keeps its text";
}

TEST_F(Monitor, HeadlessBoundKeepsTheNewestButNeverAReportStillInAFile)
{
    monitor.keep_newest(3);
    write_file(common / FEEDBACK_FILE, "100\tOK\tidle in Common Files\n");
    write_file(dir.path() / "B" / FEEDBACK_FILE, "200\tOK\tidle terminal\t\t\t2\n");
    EXPECT_EQ(monitor._check_feedback_files(), 2);

    // B's terminal drops out of the list for a while; A answers many signals meanwhile.
    const auto everyone = *registry.snapshot();
    registry.replace({everyone[0]});
    for (int id = 1; id <= 6; ++id) {
        write_file(dir.path() / "A" / FEEDBACK_FILE, std::to_string(id) + "\tOK\tfilled\t\t\t1\n");
        ASSERT_EQ(monitor._check_feedback_files(), 1) << id;
    }
    EXPECT_FALSE(monitor.feedback_details("3"));
    EXPECT_TRUE(monitor.feedback_details("4"));
    EXPECT_TRUE(monitor.feedback_details("6"));

    registry.replace(everyone);
    EXPECT_EQ(monitor._check_feedback_files(), 0) << "reports still lying in files stay taken";
    EXPECT_EQ(taken.size(), 8u);
    // A report no file holds any more was forgotten: that is the bound.
    write_file(dir.path() / "A" / FEEDBACK_FILE, "1\tOK\tfilled\t\t\t1\n");
    EXPECT_EQ(monitor._check_feedback_files(), 1);
}

TEST_F(Monitor, StartsOnceAndKeepsPolling)
{
    monitor.start_feedback_monitor();
    monitor.start_feedback_monitor();
    EXPECT_TRUE(monitor.running());
    const auto text = out.str();
    const std::string started = "📡 EA Feedback monitor started";
    const auto first = text.find(started);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(started, first + 1), std::string::npos) << "announced twice:\n" << text;
    write_file(dir.path() / "A" / FEEDBACK_FILE, "3\tPARTIAL\thalf filled\n");
    for (int i = 0; i < 500 && !monitor.feedback_details("3"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(monitor.feedback_details("3"));
}

} // namespace
