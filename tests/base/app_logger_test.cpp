#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/version.hpp"
#include "support/start_gate.hpp"
#include "support/temp_dir.hpp"

namespace {

// Splits at line feeds only: a closing one adds no empty line, and a stray carriage return would
// stay in the text.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The logger is declared last, so it is destroyed before the stream it writes to and before the
// folder that holds its file.
class AppLoggerFixture : public ::testing::Test
{
protected:
    TempDir dir_;
    std::ostringstream console_;
    AppLogger logger_;
    std::filesystem::path file() const { return dir_ / "zorq_connector.log"; }
};

TEST_F(AppLoggerFixture, BannerOnceThenRecordsInTheDocumentedForm)
{
    logger_.setup(file(), &console_);
    logger_.setup(file(), &console_); // a second construction changes nothing
    logger_.info("hello");
    logger_.alert_event("SETUP_EA", "User initiated EA setup");
    logger_.webhook_event("SERVER_STOP");
    logger_.warning("careful");
    logger_.error("broken");

    const auto lines = lines_of(read_file(file()));
    // Four banner lines and five records: the second setup() must not add a banner.
    ASSERT_EQ(lines.size(), 9u);
    // The level is padded to eight characters, as in "INFO" and four spaces, which keeps the
    // messages aligned.
    const std::regex record(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| (.{8}) \| (.*))");
    std::vector<std::pair<std::string, std::string>> parsed;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, record)) << line;
        parsed.emplace_back(m[1], m[2]);
    }
    EXPECT_EQ(parsed[0].second, std::string(60, '='));
    EXPECT_EQ(parsed[1].second, std::string("APPLICATION STARTED - Velquor v") + VELQUOR_VERSION);
    EXPECT_EQ(parsed[2].second, "Log file: " + std::filesystem::absolute(file()).string());
    EXPECT_EQ(parsed[3].second, std::string(60, '='));
    EXPECT_EQ(parsed[4], (std::pair<std::string, std::string>{"INFO    ", "hello"}));
    EXPECT_EQ(parsed[5].second, "[ALERT] SETUP_EA - User initiated EA setup");
    // With no details given the separator is still written, so the record ends in a dash and a
    // space.
    EXPECT_EQ(parsed[6].second, "[WEBHOOK] SERVER_STOP - ");
    EXPECT_EQ(parsed[7].first, "WARNING ");
    EXPECT_EQ(parsed[8].first, "ERROR   ");
    EXPECT_EQ(console_.str(), read_file(file())) << "info and above reach the console too";
}

TEST_F(AppLoggerFixture, DebugReachesOnlyTheFile)
{
    logger_.setup(file(), &console_);
    logger_.debug("quiet");
    EXPECT_NE(read_file(file()).find("| DEBUG    | quiet"), std::string::npos);
    EXPECT_EQ(console_.str().find("quiet"), std::string::npos);
}

TEST_F(AppLoggerFixture, LineBreaksInMessagesCannotForgeRecords)
{
    logger_.setup(file(), &console_);
    logger_.webhook_event("WEBHOOK_RECEIVED",
                          "Message: a\n2024-01-01 00:00:00 | ERROR    | fake\r...");
    const auto lines = lines_of(read_file(file()));
    // The banner and one record: had the line feed gone through, the forged text would stand as a
    // sixth line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[4].find("a\\n2024-01-01"), std::string::npos);
}

TEST_F(AppLoggerFixture, ControlCharactersCannotDriveTheTerminalOrSplitALine)
{
    logger_.setup(file(), &console_);
    std::ostringstream out;
    ConsoleLog console(out);
    using namespace std::string_literals;
    // The literal is split because a hex escape takes every hex digit after it: \x07 followed
    // directly by "a" would be read as \x7a. The `s` suffix keeps the text beyond the embedded
    // zero byte.
    const auto hostile = "\x1b[2J\x1b]0;owned\x07"
                         "a\0b\x0b\x0c\xC2\x85"
                         "c\xE2\x80\xA8"
                         "d\xFF Mua vàng 买入 🚀 C:\\Users\\mt5"s;
    logger_.info(hostile);
    console.log_message(hostile, "ALERT");
    console.print("first line\n" + hostile);

    const std::string escaped = "\\x1b[2J\\x1b]0;owned\\x07a\\x00b\\x0b\\x0c\\u0085c\\u2028"
                                "d\\xff Mua vàng 买入 🚀 C:\\Users\\mt5";
    const auto file_lines = lines_of(read_file(file()));
    ASSERT_EQ(file_lines.size(), 5u);
    // The marker searched for is 13 characters long, so this leaves just the message.
    EXPECT_EQ(file_lines[4].substr(file_lines[4].find("| INFO     | ") + 13), escaped);
    const auto console_lines = lines_of(out.str());
    // One line comes from log_message() and two from print(), whose own line feed stands.
    ASSERT_EQ(console_lines.size(), 3u) << "print keeps its own line break, and only that";
    EXPECT_EQ(console_lines[0].substr(console_lines[0].find("[ALERT] ") + 8), escaped);
    EXPECT_EQ(console_lines[1], "first line");
    EXPECT_EQ(console_lines[2], escaped);
}

TEST_F(AppLoggerFixture, RotatesBySizeKeepingFiveOldFiles)
{
    write_file(file(), std::string(150, 'x') + "\n"); // an earlier run's log
    // Set before setup(), so that the limit already holds for the banner, which is added to the
    // 151 bytes in the file.
    logger_.set_rotation(300, 5);
    logger_.setup(file(), &console_);
    for (int i = 0; i < 60; ++i)
        logger_.info("record " + std::to_string(1000 + i));

    // Old files carry a number after the full name, with 1 the newest and 5 the oldest.
    const auto numbered = [&](int n) {
        auto p = file();
        p += "." + std::to_string(n);
        return p;
    };
    EXPECT_FALSE(std::filesystem::exists(numbered(6)));
    std::string kept;
    for (int n = 5; n >= 0; --n) {
        const auto f = n == 0 ? file() : numbered(n);
        ASSERT_TRUE(std::filesystem::exists(f)) << f;
        EXPECT_LE(std::filesystem::file_size(f), 300u) << f;
        kept += read_file(f);
    }
    // Oldest file first, the kept records are an unbroken run that ends with the last one.
    const auto lines = lines_of(kept);
    // A record line here is 33 characters of time and level, 11 of message and a line end, 45
    // bytes in all. Six of them make 270 and a seventh would pass 300, so the five old files alone
    // can hold about 30.
    ASSERT_GT(lines.size(), 20u);
    // The records run from 1000 to 1059. If 36 lines were kept, the first would be 1060 - 36 =
    // 1024 and the last 1059; a lost or repeated record would shift the numbers.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("| record " + std::to_string(1060 - lines.size() + i)),
                  std::string::npos)
            << lines[i];
    // Four banner lines and all 60 records.
    EXPECT_EQ(lines_of(console_.str()).size(), 64u) << "the console is not rotated";
}

TEST_F(AppLoggerFixture, AppendsAcrossRunsAndSurvivesAnUnopenableFile)
{
    write_file(file(), "earlier run\n");
    logger_.setup(file(), &console_);
    // A search from the end that may match only at position 0 is a test of the file's beginning.
    EXPECT_EQ(read_file(file()).rfind("earlier run\n", 0), 0u);

    AppLogger broken;
    std::ostringstream broken_console;
    // The folders do not exist, so the file cannot be opened; setup must go on with the console
    // alone.
    broken.setup(dir_ / "no" / "such" / "folder" / "x.log", &broken_console);
    broken.info("still on the console");
    EXPECT_NE(broken_console.str().find("still on the console"), std::string::npos);
}

TEST_F(AppLoggerFixture, ManyThreadsNeverInterleaveWithinALine)
{
    logger_.setup(file(), &console_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i)
                logger_.info(std::string(100, static_cast<char>('a' + t)));
        });
    for (auto& t : threads)
        t.join();
    const auto lines = lines_of(read_file(file()));
    ASSERT_EQ(lines.size(), 4u + 1200u);
    for (std::size_t i = 4; i < lines.size(); ++i) {
        // Each thread repeats a single letter of its own 100 times, so a line put together from
        // two threads would show two letters or the wrong length.
        const auto message = lines[i].substr(lines[i].size() - 100);
        EXPECT_EQ(message, std::string(100, message[0])) << lines[i];
    }
}

TEST(ConsoleLine, TimeLevelAndMessage)
{
    std::ostringstream out;
    ConsoleLog console(out);
    console.log_message("Server stopped");
    console.log_message("Oops", "ERROR");
    const auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(\[\d\d:\d\d:\d\d\] \[INFO\] Server stopped)")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\d\d:\d\d:\d\d\] \[ERROR\] Oops)")));
}

// Counts the flushes: each is one write to the real console.
class CountingConsole : public std::stringbuf
{
public:
    int flushes = 0;

protected:
    // Flushing the stream ends in this call, so counting here counts the flushes.
    int sync() override
    {
        ++flushes;
        return std::stringbuf::sync();
    }
};

TEST(ConsoleLine, GroupIsWrittenWholeInOrderWithOneFlush)
{
    CountingConsole counting;
    std::ostream out(&counting);
    ConsoleLog console(out);
    constexpr int GROUPS = 300;
    std::vector<std::thread> threads;
    for (const char* name : {"a", "b", "c"})
        threads.emplace_back([&console, name] {
            // The line feed in the first message has to be escaped, or a group would take up four
            // lines rather than three.
            for (int i = 0; i < GROUPS; ++i)
                console.log_messages({{std::string(name) + "0\nforged", "INFO"},
                                      {std::string(name) + "1", "SUCCESS"},
                                      {std::string(name) + "2", "WARNING"}});
        });
    for (auto& t : threads)
        t.join();
    // An empty group must write nothing and not flush, or the count below would be 901 instead of
    // 900.
    console.log_messages({});

    EXPECT_EQ(counting.flushes, 3 * GROUPS);
    const auto lines = lines_of(counting.str());
    ASSERT_EQ(lines.size(), 9u * GROUPS);
    for (std::size_t i = 0; i < lines.size(); i += 3) {
        // The letter after the level names the thread. The next two lines must carry the same
        // letter, so a line from another thread inside the group would fail.
        const char name = lines[i][lines[i].find("] [INFO] ") + 9];
        EXPECT_TRUE(std::regex_match(lines[i],
                                     std::regex(R"(\[\d\d:\d\d:\d\d\] \[INFO\] [abc]0\\nforged)")))
            << lines[i];
        // The time in its brackets and the space after it take 11 characters.
        EXPECT_EQ(lines[i + 1].substr(11), std::string("[SUCCESS] ") + name + "1");
        EXPECT_EQ(lines[i + 2].substr(11), std::string("[WARNING] ") + name + "2");
        EXPECT_EQ(lines[i].substr(0, 11), lines[i + 2].substr(0, 11)) << "one time for the group";
    }
}

TEST(ConsoleLine, AThreadsGroupHoldsItsLinesUntilItEndsAndNoOneElses)
{
    CountingConsole counting;
    std::ostream out(&counting);
    ConsoleLog console(out);
    std::ostringstream other_out;
    ConsoleLog other(other_out);
    {
        ConsoleLog::Group group(console);
        console.log_message("first", "ALERT");
        {
            ConsoleLog::Group inner(console); // joins the outer group
            console.log_messages({{"second", "INFO"}, {"third", "SUCCESS"}});
        }
        console.print("fourth");
        other.log_message("another console");
        std::thread([&console] { console.log_message("another thread"); }).join();
        EXPECT_EQ(other_out.str().substr(11), "[INFO] another console\n");
        EXPECT_EQ(counting.str().substr(11), "[INFO] another thread\n");
        EXPECT_EQ(counting.flushes, 1);
    }
    EXPECT_EQ(counting.flushes, 2) << "the group in one write";
    const auto lines = lines_of(counting.str());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].substr(11), "[ALERT] first");
    EXPECT_EQ(lines[2].substr(11), "[INFO] second");
    EXPECT_EQ(lines[3].substr(11), "[SUCCESS] third");
    EXPECT_EQ(lines[4], "fourth");
}

TEST_F(AppLoggerFixture, AGroupsRecordsGoOutTogetherWhenItEnds)
{
    CountingConsole counting;
    std::ostream console(&counting);
    logger_.setup(file(), &console);
    const auto banner = read_file(file());
    const int flushes = counting.flushes;
    {
        AppLogger::Group group(logger_);
        logger_.webhook_event("WEBHOOK_RECEIVED", "IP: 127.0.0.1");
        logger_.debug("file only");
        {
            AppLogger::Group inner(logger_);
            logger_.alert_event("SIGNAL_SENT", "Signal v3.1 sent to 4 terminals");
        }
        std::thread([this] { logger_.info("another thread"); }).join();
        EXPECT_EQ(read_file(file()).substr(banner.size()).substr(22), "INFO     | another thread\n")
            << "only this thread's records wait";
    }
    EXPECT_EQ(counting.flushes, flushes + 2) << "the other thread's record, then the group";
    const auto added = lines_of(read_file(file()).substr(banner.size()));
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(added[1].substr(22), "INFO     | [WEBHOOK] WEBHOOK_RECEIVED - IP: 127.0.0.1");
    EXPECT_EQ(added[2].substr(22), "DEBUG    | file only");
    EXPECT_EQ(added[3].substr(22),
              "INFO     | [ALERT] SIGNAL_SENT - Signal v3.1 sent to 4 terminals");
    const auto shown = lines_of(counting.str());
    ASSERT_EQ(shown.size(), 4u + 3u) << "the banner, then all but the debug record";
    EXPECT_EQ(shown.back().substr(22),
              "INFO     | [ALERT] SIGNAL_SENT - Signal v3.1 sent to 4 terminals");
}

// Each thread's group is its own, also while other threads have groups open on the same
// logger and console.
TEST_F(AppLoggerFixture, GroupsOpenOnSeveralThreadsAtOnceEachGoOutWhole)
{
    CountingConsole log_console;
    std::ostream log_out(&log_console);
    logger_.setup(file(), &log_out);
    const auto banner = read_file(file());
    CountingConsole shown;
    std::ostream out(&shown);
    ConsoleLog console(out);
    constexpr int THREADS = 6;
    StartGate all_open(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, name = "t" + std::to_string(t)] {
            const AppLogger::Group log_group(logger_);
            const ConsoleLog::Group console_group(console);
            logger_.info(name + " first");
            console.log_message(name + " first");
            all_open.arrive_and_wait();
            logger_.info(name + " second");
            console.log_message(name + " second");
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(shown.flushes, THREADS);
    for (const auto& [what, lines, from] :
         {std::tuple{"console", lines_of(shown.str()), std::size_t{18}},
          std::tuple{"log file", lines_of(read_file(file()).substr(banner.size())),
                     std::size_t{33}}}) {
        SCOPED_TRACE(what);
        ASSERT_EQ(lines.size(), 2u * THREADS);
        for (std::size_t i = 0; i < lines.size(); i += 2) {
            const auto name = lines[i].substr(from, lines[i].find(' ', from) - from);
            EXPECT_EQ(lines[i].substr(from), name + " first");
            EXPECT_EQ(lines[i + 1].substr(from), name + " second");
        }
    }
}

// A console that refuses every write while `broken` (a closed pipe, a full disk).
class FlakyConsole : public std::streambuf
{
public:
    bool broken = true;
    std::string text;

protected:
    // No buffer is set, so single characters arrive here and longer runs in xsputn(). Returning
    // eof here, or a short count there, is what makes the stream record a failure.
    int_type overflow(int_type c) override
    {
        if (broken)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            text.push_back(traits_type::to_char_type(c));
        // Gives a value other than eof even when `c` is eof itself, so success is not mistaken for
        // failure.
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (broken)
            return 0;
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }
};

TEST_F(AppLoggerFixture, AFailedConsoleWriteLosesOnlyThatLine)
{
    for (const bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "stream throws on failure" : "stream sets badbit");
        FlakyConsole flaky;
        std::ostream out(&flaky);
        // From here a failed write throws from within the stream call, which the writers have to
        // keep from their callers.
        if (throwing)
            out.exceptions(std::ios::badbit | std::ios::failbit);
        ConsoleLog console(out);
        AppLogger logger;
        // The banner already meets the broken console here, so setup has to get past the failure
        // as well.
        logger.setup(dir_ / (throwing ? "throwing.log" : "bad.log"), &out);

        EXPECT_NO_THROW(console.log_message("lost"));
        EXPECT_NO_THROW(console.log_messages({{"lost", "INFO"}, {"lost too", "ERROR"}}));
        EXPECT_NO_THROW(logger.info("kept in the file"));
        // A stream keeps its error state after the console recovers and drops further output, so
        // the lines below appear only if that state has been cleared.
        flaky.broken = false;
        console.log_message("after");
        console.log_messages({{"group after", "INFO"}});
        logger.info("after too");

        EXPECT_EQ(flaky.text.find("lost"), std::string::npos);
        EXPECT_NE(flaky.text.find("[INFO] after"), std::string::npos) << flaky.text;
        EXPECT_NE(flaky.text.find("[INFO] group after"), std::string::npos) << flaky.text;
        EXPECT_NE(flaky.text.find("| after too"), std::string::npos) << flaky.text;
        // The file is written whether or not the console takes the line.
        EXPECT_NE(
            read_file(dir_ / (throwing ? "throwing.log" : "bad.log")).find("kept in the file"),
            std::string::npos);
    }
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A folder where the rotated file must go: the rename fails whoever runs the test.
TEST_F(AppLoggerFixture, FailedRotationIsSaidOnceAndTriedAgainWithEveryRecord)
{
    const auto rotated = dir_ / "zorq_connector.log.1";
    std::filesystem::create_directories(rotated / "in the way");
    logger_.set_rotation(400, 1);
    logger_.setup(file(), &console_, [] { return std::chrono::system_clock::time_point{}; });
    for (int i = 0; i < 20; ++i)
        logger_.info("record " + std::to_string(i));
    EXPECT_GT(std::filesystem::file_size(file()), 400u) << "grows while it cannot rotate";
    EXPECT_EQ(count_of(console_.str(), "⚠️ Cannot rotate the log file " + file().string()), 1u)
        << console_.str();

    std::filesystem::remove_all(rotated);
    logger_.info("rotated now");
    EXPECT_TRUE(std::filesystem::is_regular_file(rotated));
    EXPECT_LE(std::filesystem::file_size(file()), 400u);
    EXPECT_NE(console_.str().find("✅ The log file " + file().string() + " is written again"),
              std::string::npos);
}

#ifndef _WIN32
// A file size limit cuts a write short as a full disk does.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(AppLoggerFixture, ARecordIsWrittenWholeOrNotAtAllAndTheFailureSaidOnce)
{
    logger_.setup(file(), &console_, [] { return std::chrono::system_clock::time_point{}; });
    logger_.info("before");
    const auto size = std::filesystem::file_size(file());
    {
        FileSizeLimit limit(size + 100);
        logger_.error(std::string(5000, 'e')); // once cut at the limit, merged with the next
        logger_.error(std::string(300, 'f'));
        logger_.info("short fits"); // under the limit: written
    }
    logger_.error("after");

    const auto lines = lines_of(read_file(file()));
    ASSERT_EQ(lines.size(), 7u) << read_file(file());
    EXPECT_NE(lines[4].find("| before"), std::string::npos);
    EXPECT_NE(lines[5].find("| short fits"), std::string::npos) << lines[5];
    EXPECT_NE(lines[6].find("| after"), std::string::npos) << lines[6];
    EXPECT_EQ(count_of(console_.str(), "⚠️ Cannot write the log file " + file().string()), 1u)
        << console_.str();
    // The console still has every record the file could not take.
    EXPECT_NE(console_.str().find(std::string(5000, 'e')), std::string::npos);
}

// A nearly full disk takes the short records between the long ones it cannot: the console
// hears of it once within the minute, not at every turn.
TEST_F(AppLoggerFixture, AWriteFailingOnAndOffIsSaidOncePerMinute)
{
    auto now = std::chrono::system_clock::time_point{};
    logger_.setup(file(), &console_, [&now] { return now; });
    const auto size = std::filesystem::file_size(file());
    const auto said = [&] {
        return std::pair{
            count_of(console_.str(), "⚠️ Cannot write the log file " + file().string()),
            count_of(console_.str(), "✅ The log file " + file().string() + " is written again")};
    };
    {
        FileSizeLimit limit(size + 4000);
        for (int i = 0; i < 10; ++i) {
            logger_.error(std::string(5000, 'e'));
            logger_.info("short " + std::to_string(i));
        }
        EXPECT_EQ(said(), std::pair(std::size_t{1}, std::size_t{1})) << console_.str();

        now += AppLogger::REPORT_EVERY;
        logger_.error(std::string(5000, 'e'));
        logger_.info("short again");
        EXPECT_EQ(said(), std::pair(std::size_t{2}, std::size_t{2})) << console_.str();
    }
    EXPECT_EQ(lines_of(read_file(file())).size(), 4u + 11u);
}
#endif

} // namespace
