#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "signal/message_parser.hpp"
#include "signal/signal_file_writer.hpp"
#include "support/temp_dir.hpp"
#include "terminals/terminal_registry.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

ParsedSignal signal_with_id(const char* message, const char* id)
{
    auto s = parse_tradingview_message(message);
    s._signal_id = id;
    return s;
}

TerminalInfo terminal(const fs::path& files, bool enabled, std::string broker = "Broker",
                      std::string login = "42")
{
    TerminalInfo t;
    t.platform = "MT5";
    t.files_path = files.string();
    t.enabled = enabled;
    t.broker = std::move(broker);
    t.login = std::move(login);
    return t;
}

#ifndef _WIN32
// One read call, as an Expert Advisor polling the file makes it; nothing when the file
// cannot be opened, with the reason in `error`.
struct ReadOnce : std::optional<std::string>
{
    std::string error;
};

ReadOnce read_once(const fs::path& file, std::vector<char>& buf)
{
    ReadOnce out;
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) {
        out.error = std::strerror(errno);
        return out;
    }
    const auto n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    out.emplace(buf.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}
#endif

// A writer over a temporary working folder and APPDATA, with its console captured.
class SignalWriterFixture : public ::testing::Test
{
protected:
    SignalWriterFixture()
        : console_(console_out_)
        , writer_(SignalFolders{dir_ / "work", [this] { return appdata_; }}, terminals_, console_,
                  logger_)
    {
        fs::create_directories(dir_ / "work");
        logger_.setup(dir_ / "test.log", &log_console_);
    }

    fs::path common_file() const
    {
        return dir_ / "appdata" / "MetaQuotes" / "Terminal" / "Common" / "Files" / SIGNAL_FILE;
    }
    fs::path local_file() const { return dir_ / "work" / SIGNAL_FILE; }
    void unset_appdata() { appdata_.reset(); }

    TempDir dir_;
    std::optional<fs::path> appdata_ = dir_ / "appdata";
    std::ostringstream console_out_, log_console_;
    ConsoleLog console_;
    AppLogger logger_;
    TerminalRegistry terminals_;
    SignalFileWriter writer_;
};

TEST(SignalLine, DocumentedExamples)
{
    EXPECT_EQ(format_signal_line(signal_with_id("Close@7781\nOpen@sell@0.25@7782\ngbpusd\n"
                                                "Price@1.2710\n300\n450.9",
                                                "1718000000123"),
                                 ""),
              "1718000000123|7781|SELL|0.25|7782|GBPUSD|1.271|300|450");
    EXPECT_EQ(format_signal_line(signal_with_id("Open@buy@0.05\nusdjpy", "1718000000456"), ""),
              "1718000000456||BUY|0.05||USDJPY|0.0|0|0");
    EXPECT_EQ(format_signal_line(signal_with_id("close@AbC", "1718000000789"), ""),
              "1718000000789|AbC||0.0|||0.0|0|0");
}

TEST(SignalLine, MissingIdentifierTakesTheFallback)
{
    EXPECT_EQ(format_signal_line(ParsedSignal{}, "99"), "99|||0.0|||0.0|0|0");
}

TEST_F(SignalWriterFixture, WritesEveryTargetAndCountsOnlyTerminals)
{
    terminals_.replace({terminal(dir_ / "t1" / "MQL5" / "Files", true),
                        terminal(dir_ / "t2" / "Files", false),
                        terminal(dir_ / "t3" / "Files", true, "Other", "7")});
    const auto s = signal_with_id(
        "Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n300\n450.9", "1718000000123");
    EXPECT_EQ(writer_.write_signal_v3(s), 2);

    const std::string line = "1718000000123|7781|SELL|0.25|7782|GBPUSD|1.271|300|450";
    EXPECT_EQ(read_file(local_file()), line);
    EXPECT_EQ(read_file(common_file()), line);
    EXPECT_EQ(read_file(dir_ / "t1" / "MQL5" / "Files" / SIGNAL_FILE), line) << "folder created";
    EXPECT_FALSE(fs::exists(dir_ / "t2")) << "a disabled terminal is left untouched";
    EXPECT_EQ(read_file(dir_ / "t3" / "Files" / SIGNAL_FILE), line);

    const auto out = console_out_.str();
    EXPECT_NE(out.find("[SUCCESS] Signal -> Broker (42)"), std::string::npos);
    EXPECT_NE(out.find("[SUCCESS] Signal -> Other (7)"), std::string::npos);
    EXPECT_NE(out.find("[SUCCESS] Signal v3.1 sent to 2 terminal(s): " + line), std::string::npos);
    EXPECT_NE(
        read_file(dir_ / "test.log").find("[ALERT] SIGNAL_SENT - Signal v3.1 sent to 2 terminals"),
        std::string::npos);
}

// Terminals that Wine runs read the Common Files of their own prefix.
TEST_F(SignalWriterFixture, EachWinePrefixGetsItsCommonFilesOnceAndCleanupEmptiesIt)
{
    const auto roaming = [&](const char* prefix) {
        return dir_ / prefix / "drive_c" / "users" / "u" / "AppData" / "Roaming";
    };
    const auto common = [&](const char* prefix) {
        return roaming(prefix) / "MetaQuotes" / "Terminal" / "Common" / "Files" / SIGNAL_FILE;
    };
    const auto data = [&](const char* prefix, const char* hash) {
        return roaming(prefix) / "MetaQuotes" / "Terminal" / hash / "MQL5" / "Files";
    };
    const auto wine = [&](const char* prefix, const char* hash, bool enabled) {
        auto t = terminal(data(prefix, hash), enabled);
        t.wine_appdata = roaming(prefix).string();
        return t;
    };
    terminals_.replace({wine("a", "H1", true), wine("a", "H2", true), wine("off", "H3", false)});
    const std::string line = "1000|1||0.0|||0.0|0|0";
    EXPECT_EQ(writer_.write_signal_v3(signal_with_id("Close@1", "1000")), 2);
    EXPECT_EQ(read_file(common("a")), line);
    EXPECT_EQ(read_file(common_file()), line) << "APPDATA's own Common Files as ever";
    EXPECT_FALSE(fs::exists(common("off"))) << "no enabled terminal in that prefix";
    const auto out = console_out_.str();
    const auto first = out.find("Common: " + common("a").string());
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("Common: " + common("a").string(), first + 1), std::string::npos);

    // The terminals are gone from the list by shutdown: their prefix is cleaned all the same,
    // with the feedback the Expert Advisor left.
    write_file(data("a", "H1").parent_path().parent_path() / "MQL4" / "Files" / FEEDBACK_FILE, "x");
    terminals_.replace({});
    EXPECT_EQ(writer_.cleanup_signal_files(), 6); // local, two Common Files, H1 twice, H2
    EXPECT_FALSE(fs::exists(common("a")));
    EXPECT_FALSE(fs::exists(data("a", "H2") / SIGNAL_FILE));
}

TEST_F(SignalWriterFixture, SameSignalTwiceGivesIdenticalBytes)
{
    const auto s = signal_with_id("Open@buy@1\nXAUUSD", "5");
    writer_.write_signal_v3(s);
    const auto first = read_file(local_file());
    writer_.write_signal_v3(s);
    EXPECT_EQ(read_file(local_file()), first);
    EXPECT_EQ(first, "5||BUY|1.0||XAUUSD|0.0|0|0");
}

TEST_F(SignalWriterFixture, LatinOneCharactersAreSingleBytes)
{
    writer_.write_signal_v3(signal_with_id("Close@caf\xC3\xA9", "1"));
    EXPECT_EQ(read_file(local_file()), "1|caf\xE9||0.0|||0.0|0|0");
}

TEST_F(SignalWriterFixture, CharacterOutsideLatinOneWritesNothingAnywhere)
{
    terminals_.replace({terminal(dir_ / "t1", true)});
    // The dong sign U+20AB.
    EXPECT_EQ(writer_.write_signal_v3(signal_with_id("Close@x\xE2\x82\xAB", "1")), 0);
    EXPECT_FALSE(fs::exists(local_file()));
    EXPECT_FALSE(fs::exists(common_file()));
    EXPECT_FALSE(fs::exists(dir_ / "t1"));
    EXPECT_NE(console_out_.str().find("[ERROR] Error writing signal: "), std::string::npos);
    EXPECT_NE(read_file(dir_ / "test.log").find("Error writing signal v3.1: "), std::string::npos);
}

TEST_F(SignalWriterFixture, UnwritableWorkingFolderStopsBeforeOtherTargets)
{
    terminals_.replace({terminal(dir_ / "t1", true)});
    fs::create_directory(local_file()); // a folder where the file should go
    EXPECT_EQ(writer_.write_signal_v3(signal_with_id("Close@1", "1")), 0);
    EXPECT_FALSE(fs::exists(common_file()));
    EXPECT_FALSE(fs::exists(dir_ / "t1"));
}

TEST_F(SignalWriterFixture, MissingAppDataOnlyWarnsAndTerminalsAreWritten)
{
    unset_appdata();
    terminals_.replace({terminal(dir_ / "t1", true)});
    EXPECT_EQ(writer_.write_signal_v3(signal_with_id("Close@1", "1")), 1);
    EXPECT_NE(console_out_.str().find("[WARNING] Cannot write to Common Files: "),
              std::string::npos);
}

TEST_F(SignalWriterFixture, FailingTerminalDoesNotStopTheOthers)
{
    write_file(dir_ / "blocker", "x"); // a file where a folder should be
    terminals_.replace({terminal(dir_ / "blocker" / "Files", true), terminal(dir_ / "ok", true)});
    EXPECT_EQ(writer_.write_signal_v3(signal_with_id("Close@1", "1")), 1);
    EXPECT_NE(console_out_.str().find("[ERROR] Failed to write: "), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "ok" / SIGNAL_FILE));
}

TEST_F(SignalWriterFixture, ConcurrentWritersNeverLeaveAMixedLine)
{
    terminals_.replace({terminal(dir_ / "t1", true)});
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> lines;
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i) {
            // Different lengths, so an unguarded overlap would leave a tail of another line.
            auto s = signal_with_id(
                ("Close@" + std::string(10 + 40 * i, static_cast<char>('a' + i))).c_str(),
                std::to_string(1000 + i).c_str());
            lines.push_back(format_signal_line(s, ""));
            threads.emplace_back([this, s] { writer_.write_signal_v3(s); });
        }
        for (auto& t : threads)
            t.join();
        for (const auto& file : {local_file(), common_file(), dir_ / "t1" / SIGNAL_FILE})
            ASSERT_NE(std::find(lines.begin(), lines.end(), read_file(file)), lines.end())
                << read_file(file);
    }
}

// Signals go one at a time, with the pool or without it: no file is left with an older
// signal than another.
TEST_F(SignalWriterFixture, ConcurrentSignalsLeaveEveryFileWithTheSameLine)
{
    const std::vector<std::pair<const char*, ParallelWrites>> cases{
        {"side by side", {5, std::chrono::microseconds(0)}},
        {"one thread", {0, std::chrono::microseconds(0)}},
    };
    std::vector<fs::path> files{local_file(), common_file()};
    TerminalList list;
    for (int t = 0; t < 6; ++t) {
        const auto folder = dir_ / ("t" + std::to_string(t));
        list.push_back(terminal(folder, true));
        files.push_back(folder / SIGNAL_FILE);
    }
    terminals_.replace(list);
    for (const auto& [name, parallel] : cases) {
        SCOPED_TRACE(name);
        SignalFileWriter writer(SignalFolders{dir_ / "work", [this] { return appdata_; }},
                                terminals_, console_, logger_, system_now, parallel);
        for (int round = 0; round < 20; ++round) {
            std::vector<std::thread> threads;
            for (int i = 0; i < 4; ++i)
                threads.emplace_back([&writer, round, i] {
                    writer.write_signal_v3(
                        signal_with_id("Close@x", std::to_string(round * 10 + i).c_str()));
                });
            for (auto& t : threads)
                t.join();
            const auto last = read_file(files.front());
            for (const auto& file : files)
                ASSERT_EQ(read_file(file), last) << file << " in round " << round;
        }
    }
}

TEST_F(SignalWriterFixture, RecordsOfASignalFollowTheTargetOrder)
{
    // Always on the pool, so that files finishing out of order would show.
    SignalFileWriter writer(SignalFolders{dir_ / "work", [this] { return appdata_; }}, terminals_,
                            console_, logger_, system_now, {5, std::chrono::microseconds(0)});
    terminals_.replace({terminal(dir_ / "a", true, "A", "1"), terminal(dir_ / "b", true, "B", "2"),
                        terminal(dir_ / "c", true, "C", "3")});
    for (int round = 0; round < 2; ++round) {
        console_out_.str("");
        ASSERT_EQ(writer.write_signal_v3(signal_with_id("Close@1", "1")), 3);
        const auto out = console_out_.str();
        std::size_t at = 0;
        for (const char* record : {"[INFO] Local: ", "[INFO] Common: ", "Signal -> A (1)",
                                   "Signal -> B (2)", "Signal -> C (3)", "sent to 3 terminal(s)"}) {
            const auto found = out.find(record, at);
            ASSERT_NE(found, std::string::npos) << record << " missing or out of order:\n" << out;
            at = found;
        }
    }
}

TEST_F(SignalWriterFixture, FailedLocalCopyLeavesKnownFoldersAsTheyWere)
{
    terminals_.replace({terminal(dir_ / "t1", true)});
    const auto first = signal_with_id("Close@first", "1");
    ASSERT_EQ(writer_.write_signal_v3(first), 1);
    // The temporary file can be written, the rename over a folder cannot.
    fs::remove(local_file());
    fs::create_directory(local_file());

    EXPECT_EQ(writer_.write_signal_v3(signal_with_id("Close@second", "2")), 0);
    EXPECT_EQ(read_file(common_file()), format_signal_line(first, ""));
    EXPECT_EQ(read_file(dir_ / "t1" / SIGNAL_FILE), format_signal_line(first, ""));
    EXPECT_NE(console_out_.str().find("[ERROR] Error writing signal: "), std::string::npos);
    for (const auto& folder : {dir_ / "work", dir_ / "t1", common_file().parent_path()})
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != SIGNAL_FILE)
                ADD_FAILURE() << "left behind: " << entry.path();
}

// Folders are made once and remembered; one that disappears is made again.
TEST_F(SignalWriterFixture, FolderRemovedAfterAWriteIsMadeAgain)
{
    const auto terminal_folder = dir_ / "t1" / "MQL5" / "Files";
    const std::vector<std::pair<const char*, fs::path>> cases{
        {"terminal", dir_ / "t1"},
        {"Common Files", dir_ / "appdata"},
    };
    terminals_.replace({terminal(terminal_folder, true)});
    int id = 1;
    ASSERT_EQ(writer_.write_signal_v3(signal_with_id("Close@x", std::to_string(id).c_str())), 1);
    for (const auto& [name, removed] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(removed);
        const auto s = signal_with_id("Close@x", std::to_string(++id).c_str());
        EXPECT_EQ(writer_.write_signal_v3(s), 1);
        EXPECT_EQ(read_file(terminal_folder / SIGNAL_FILE), format_signal_line(s, ""));
        EXPECT_EQ(read_file(common_file()), format_signal_line(s, ""));
    }
}

// A console that stalls every write until opened, as a slow terminal window or a full pipe
// does.
class StallingConsole : public std::stringbuf
{
public:
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until a writer is stalled here; false when none came in time.
    bool wait_stalled()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return stalled_; });
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        stall();
        return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override
    {
        stall();
        return std::stringbuf::overflow(c);
    }

private:
    void stall()
    {
        std::unique_lock lock(mutex_);
        stalled_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stalled_ = false;
    bool open_ = false;
};

TEST_F(SignalWriterFixture, RecordsAreMadeOutsideTheWritersLock)
{
    StallingConsole stalling;
    std::ostream out(&stalling);
    ConsoleLog console(out);
    SignalFileWriter writer(SignalFolders{dir_ / "work", [this] { return appdata_; }}, terminals_,
                            console, logger_);
    terminals_.replace({terminal(dir_ / "t1", true)});
    const auto first = signal_with_id("Close@first", "1");
    const auto second = signal_with_id("Close@second", "2");

    std::thread stuck([&] { writer.write_signal_v3(first); });
    ASSERT_TRUE(stalling.wait_stalled());
    // The first signal is stuck in its records; the second is written all the same.
    std::thread next([&] { writer.write_signal_v3(second); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto expected = format_signal_line(second, "");
    while (read_file(dir_ / "t1" / SIGNAL_FILE) != expected &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(read_file(dir_ / "t1" / SIGNAL_FILE), expected);
    EXPECT_EQ(read_file(local_file()), expected);
    stalling.open();
    stuck.join();
    next.join();
}

#ifndef _WIN32
// On Windows a file held open cannot be renamed over (NTFS without POSIX rename semantics,
// and Wine alike), so a reader polling this hard meets the in-place fallback; what that
// leaves is tested in tests/windows/file_replace_test.cpp.
TEST_F(SignalWriterFixture, ReaderNeverSeesAnEmptyOrMixedLine)
{
    // Lines of different lengths: an overwrite in place shows as an empty file or as a
    // short line followed by the tail of a longer one.
    std::vector<ParsedSignal> signals;
    std::set<std::string> lines;
    for (int i = 0; i < 6; ++i) {
        const auto close = "Close@" + std::string(5 + 700 * i, static_cast<char>('a' + i));
        signals.push_back(signal_with_id(close.c_str(), std::to_string(1000 + i).c_str()));
        lines.insert(format_signal_line(signals.back(), ""));
    }
    writer_.write_signal_v3(signals[0]);

    std::atomic<bool> writing{true};
    std::size_t reads = 0;
    std::vector<std::string> bad;
    std::thread reader([&] {
        std::vector<char> buf(64 * 1024);
        while (writing) {
            const auto got = read_once(local_file(), buf);
            if (!got) {
                bad.push_back("open: " + got.error);
                continue;
            }
            ++reads;
            if (!lines.count(*got))
                bad.push_back(*got);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 150; ++i)
                writer_.write_signal_v3(signals[(w + i) % signals.size()]);
        });
    for (auto& t : writers)
        t.join();
    writing = false;
    reader.join();

    EXPECT_GT(reads, 0u);
    ASSERT_TRUE(bad.empty()) << bad.size() << " of " << reads
                             << " reads were not a whole line, e.g. '" << bad.front().substr(0, 40)
                             << "' of " << bad.front().size() << " bytes";
    for (const auto& entry : fs::directory_iterator(dir_ / "work"))
        EXPECT_EQ(entry.path().filename(), SIGNAL_FILE) << "a temporary file was left behind";
}
#endif

#ifndef _WIN32
// Mount namespaces are Linux's.
// A tiny file system of its own, in a private mount namespace, that the test fills up.
class FullDiskFixture : public SignalWriterFixture
{
protected:
    void SetUp() override
    {
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no private mount namespace (" << std::strerror(errno)
                         << "): needs root in a single-threaded process";
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make mounts private: " << std::strerror(errno);
        fs::create_directories(disk_);
        if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        if (mounted_)
            ::umount2(disk_.c_str(), MNT_DETACH);
    }
    // Takes every free block; the file system answers ENOSPC from then on.
    void fill_disk()
    {
        const int fd = ::open((disk_ / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(1024, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

    fs::path disk_ = dir_ / "disk";
    bool mounted_ = false;
};

TEST_F(FullDiskFixture, FullDiskLeavesThePreviousLineAndNoTemporaryFile)
{
    const auto files = disk_ / "Files";
    terminals_.replace({terminal(files, true)});
    const auto old_signal = signal_with_id("Close@old", "1");
    ASSERT_EQ(writer_.write_signal_v3(old_signal), 1);
    fill_disk();

    // Longer than one block: written in place, only its first block would fit.
    const auto comment = "Close@" + std::string(5000, 'n');
    EXPECT_EQ(writer_.write_signal_v3(signal_with_id(comment.c_str(), "2")), 0);
    EXPECT_NE(console_out_.str().find("[ERROR] Failed to write: No space left on device"),
              std::string::npos)
        << console_out_.str();
    const auto left = read_file(files / SIGNAL_FILE);
    EXPECT_TRUE(left == format_signal_line(old_signal, ""))
        << "holds " << left.size() << " bytes: '" << left.substr(0, 40) << "...'";
    for (const auto& entry : fs::directory_iterator(files))
        EXPECT_EQ(entry.path().filename(), SIGNAL_FILE) << "a temporary file was left behind";
}
#endif

TEST_F(SignalWriterFixture, CleanupRemovesEveryCopyAndCountsThem)
{
    const auto terminal_root = dir_ / "appdata" / "MetaQuotes" / "Terminal";
    write_file(local_file(), "x");
    write_file(dir_ / "work" / FEEDBACK_FILE, "x");
    write_file(terminal_root / "Common" / "Files" / FEEDBACK_FILE, "x");
    write_file(terminal_root / "ABC123" / "MQL4" / "Files" / SIGNAL_FILE, "x");
    write_file(terminal_root / "ABC123" / "MQL5" / "Files" / FEEDBACK_FILE, "x");
    write_file(terminal_root / "COMMON" / "MQL5" / "Files" / SIGNAL_FILE,
               "kept: Common in any case");
    write_file(terminal_root / "not-a-folder", "x");
    write_file(dir_ / "portable" / SIGNAL_FILE, "x");
    terminals_.replace({terminal(dir_ / "portable", false)});

    EXPECT_EQ(writer_.cleanup_signal_files(), 6);
    EXPECT_TRUE(fs::exists(terminal_root / "COMMON" / "MQL5" / "Files" / SIGNAL_FILE));
    EXPECT_NE(console_out_.str().find("✅ Cleaned up 6 file(s)"), std::string::npos);
    EXPECT_EQ(writer_.cleanup_signal_files(), 0);
}

// A process killed between the temporary and its rename leaves the temporary; the next start
// (and every clean-up) removes ours and nothing else.
TEST_F(SignalWriterFixture, StaleTemporariesOfOursGoAndOthersStay)
{
    const auto files = dir_ / "appdata" / "MetaQuotes" / "Terminal" / "ABC123" / "MQL5" / "Files";
    const std::vector<fs::path> ours{dir_ / "work" / "mt_signal.txt.0123456789abcdef.tmp",
                                     files / "mt_signal.txt.fedcba9876543210.tmp",
                                     dir_ / "portable" / "mt_signal.txt.00000000deadbeef.tmp"};
    const std::vector<fs::path> others{dir_ / "work" / "mt_signal.txt.tmp",
#ifndef _WIN32 // the same name as ours[0] where names ignore case
                                       dir_ / "work" / "mt_signal.txt.0123456789ABCDEF.tmp",
#endif
                                       dir_ / "work" / "mt_signal.txt.0123456789abcdef.tmp.x",
                                       dir_ / "work" / "zorq_tg_scan.json.0123456789abcdef.tmp",
                                       files / "mt_feedback.txt.0123456789abcdef.tmp"};
    for (const auto& file : ours)
        write_file(file, "");
    for (const auto& file : others)
        write_file(file, "");
    write_file(local_file(), "1|||0.0||EURUSD|0.0|0|0");
    terminals_.replace({terminal(dir_ / "portable", false)});

    EXPECT_EQ(writer_.remove_stale_temporaries(), 3);
    for (const auto& file : ours)
        EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto& file : others)
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(local_file())) << "the start keeps the signal itself";

    write_file(ours[0], "");
    EXPECT_EQ(writer_.cleanup_signal_files(), 2);
    EXPECT_FALSE(fs::exists(ours[0]));
}

TEST_F(SignalWriterFixture, CleanupWithNothingToRemoveSaysZero)
{
    unset_appdata();
    EXPECT_EQ(writer_.cleanup_signal_files(), 0);
    EXPECT_EQ(console_out_.str(), "🧹 Cleaning up signal files...\n✅ Cleaned up 0 file(s)\n");
}

TEST_F(SignalWriterFixture, NoWriteLandsAfterTheFinalCleanup)
{
    terminals_.replace({terminal(dir_ / "t1", true)});
    const auto s = signal_with_id("Close@1", "1000");
    std::atomic<bool> go{true};
    std::atomic<int> after_close{0};
    std::atomic<bool> closed{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&] {
            while (go) {
                const bool was_closed = closed;
                const int count = writer_.write_signal_v3(s);
                if (was_closed)
                    after_close += count;
            }
        });
    // Let the writers get going: the close must land in the middle of them.
    while (!fs::exists(dir_ / "t1" / SIGNAL_FILE))
        std::this_thread::yield();

    writer_.close_signal_files();
    closed = true;
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(writer_.write_signal_v3(s), 0);
    go = false;
    for (auto& t : writers)
        t.join();

    EXPECT_EQ(after_close.load(), 0);
    for (const auto& file : {local_file(), common_file(), dir_ / "t1" / SIGNAL_FILE})
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_NE(console_out_.str().find("[WARNING] Signal not written: shutting down"),
              std::string::npos);
}

} // namespace
