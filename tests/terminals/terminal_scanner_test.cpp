#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "terminals/terminal_scanner.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class FakeListing : public ProcessListing
{
public:
    explicit FakeListing(std::vector<RunningProcess> p)
        : processes(std::move(p))
    {
    }
    std::vector<RunningProcess> list() override { return processes; }
    std::vector<RunningProcess> processes;
};

// Counts overlapping sequences: the interface has one connection per process.
struct Mt5Calls
{
    std::atomic<int> open{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> initialized{0};
};

class FakeMt5 : public Mt5Terminal
{
public:
    FakeMt5(Mt5Calls& calls, std::map<std::string, Mt5Account> accounts, std::string throw_for = {})
        : calls_(calls)
        , accounts_(std::move(accounts))
        , throw_for_(std::move(throw_for))
    {
    }
    bool initialize(const std::string& path) override
    {
        if (calls_.open++ > 0)
            ++calls_.overlaps;
        std::this_thread::sleep_for(2ms); // widen the window for a second scan
        if (path == throw_for_) {
            --calls_.open;
            throw std::runtime_error("IPC timeout");
        }
        ++calls_.initialized;
        if (!accounts_.count(path)) {
            --calls_.open;
            return false;
        }
        path_ = path;
        return true;
    }
    std::optional<Mt5Account> account_info() override { return accounts_.at(path_); }
    void shutdown() override
    {
        if (!path_.empty()) {
            path_.clear();
            --calls_.open;
        }
    }

private:
    Mt5Calls& calls_;
    std::map<std::string, Mt5Account> accounts_;
    std::string throw_for_;
    std::string path_;
};

class TerminalScan : public ::testing::Test
{
protected:
    std::unique_ptr<TerminalScanner> scanner(std::vector<RunningProcess> processes,
                                             Mt5TerminalLoader mt5 = {}, TerminalList extras = {})
    {
        ScanSources sources;
        sources.listing = [processes] { return std::make_unique<FakeListing>(processes); };
        sources.load_mt5 = mt5 ? mt5 : [] { return std::unique_ptr<Mt5Terminal>(); };
        sources.appdata = [this] { return std::optional<fs::path>(dir.path()); };
        sources.listing_errors = &out;
        return std::make_unique<TerminalScanner>(registry, console, logger, sources,
                                                 std::move(extras), [this] { ++scanned; });
    }
    fs::path data_folder(const std::string& name, const std::string& exe)
    {
        const auto folder = dir.path() / "MetaQuotes" / "Terminal" / name;
        fs::create_directories(folder);
        write_file(folder / "origin.txt", exe);
        return folder;
    }

    TempDir dir;
    std::ostringstream out;
    ConsoleLog console{out};
    AppLogger logger;
    TerminalRegistry registry;
    std::atomic<int> scanned{0};
};

TEST_F(TerminalScan, WithoutTheMt5InterfaceTerminalsGetDefaultsAndTheirFilesFolder)
{
    const std::string mt4 = R"(C:\Program Files (x86)\MetaTrader 4\terminal.exe)";
    const auto folder = data_folder("ABC", mt4);
    scanner({{"7", "terminal.exe", mt4}, {"8", "terminal64.exe", "/x/terminal64.exe"}})
        ->_scan_running_terminals_thread();
    const auto list = registry.snapshot();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].platform, "MT4");
    EXPECT_EQ((*list)[0].broker, "Unknown (Install MT5 package)");
    EXPECT_EQ((*list)[0].login, "N/A");
    EXPECT_EQ((*list)[0].data_folder, folder.string());
    EXPECT_EQ((*list)[0].files_path, (folder / "MQL4" / "Files").string());
    EXPECT_EQ((*list)[1].platform, "MT5");
    EXPECT_EQ((*list)[1].files_path, std::nullopt);
    EXPECT_NE(out.str().find("📊 Found 2 MT process(es) running"), std::string::npos);
    EXPECT_NE(out.str().find("⚠️ MetaTrader5 package not installed - limited info"),
              std::string::npos);
    EXPECT_EQ(scanned, 1);
}

// Wine keeps each prefix's data folders under its own users; APPDATA has none of them.
TEST_F(TerminalScan, WineTerminalsFindTheirDataFolderInTheirPrefix)
{
    const std::string exe = R"(C:\Program Files\MetaTrader 5\terminal64.exe)";
    data_folder("SAME", exe); // under APPDATA: not this terminal's
    const auto roaming = dir / "pfx" / "drive_c" / "users" / "trader" / "AppData" / "Roaming";
    const auto wanted = roaming / "MetaQuotes" / "Terminal" / "D0E8";
    fs::create_directories(wanted);
    write_file(wanted / "origin.txt", "C:/program files/metatrader 5\r\n");
    const auto empty = dir / "empty";
    fs::create_directories(empty / "drive_c" / "users" / "trader" / "Application Data");

    scanner({{"7", "terminal64.exe", exe, (dir / "pfx").string()},
             {"8", "terminal.exe", R"(C:\MT4\terminal.exe)", empty.string()},
             {"9", "terminal.exe", R"(C:\MT4\terminal.exe)", (dir / "none").string()}})
        ->_scan_running_terminals_thread();
    const auto list = registry.snapshot();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].data_folder, wanted.string());
    EXPECT_EQ((*list)[0].files_path, (wanted / "MQL5" / "Files").string());
    EXPECT_EQ((*list)[0].wine_appdata, roaming.string());
    // No data folder matches: the prefix's Common Files still have a home.
    EXPECT_EQ((*list)[1].data_folder, std::nullopt);
    EXPECT_EQ((*list)[1].wine_appdata,
              (empty / "drive_c" / "users" / "trader" / "Application Data").string());
    EXPECT_EQ((*list)[2].wine_appdata, std::nullopt);
    EXPECT_EQ((*list)[2].wine_prefix, (dir / "none").string());
    EXPECT_NE(
        out.str().find("🔍 MT5 under Wine: " + exe + " (prefix " + (dir / "pfx").string() + ")"),
        std::string::npos);
}

TEST_F(TerminalScan, ConnectedMt5TerminalsCarryTheirAccountAndFailuresKeepDefaults)
{
    Mt5Calls calls;
    std::map<std::string, Mt5Account> accounts{
        {"/a/terminal64.exe", {"Demo Broker Ltd", 5012345, "Demo-1", 10234.56, 10300.0, "EUR"}}};
    scanner({{"1", "terminal64.exe", "/a/terminal64.exe"},
             {"2", "terminal64.exe", "/b/terminal64.exe"},
             {"3", "terminal64.exe", "/c/terminal64.exe"},
             {"4", "terminal.exe", "/mt4/terminal.exe"}},
            [&] { return std::make_unique<FakeMt5>(calls, accounts, "/c/terminal64.exe"); })
        ->_scan_running_terminals_thread();
    const auto list = registry.snapshot();
    ASSERT_EQ(list->size(), 4u);
    EXPECT_TRUE((*list)[0].connected);
    EXPECT_EQ((*list)[0].broker, "Demo Broker Ltd");
    EXPECT_EQ((*list)[0].login, "5012345");
    EXPECT_EQ((*list)[0].currency, "EUR");
    EXPECT_EQ((*list)[1].broker, "Unknown"); // initialize refused: silent
    EXPECT_EQ((*list)[2].broker, "Unknown"); // the interface threw
    EXPECT_EQ((*list)[3].broker, "Unknown");
    EXPECT_EQ(calls.initialized, 2); // MT4 is never asked
    const auto text = out.str();
    EXPECT_NE(text.find("✅ Connected: Demo Broker Ltd - Account 5012345"), std::string::npos);
    EXPECT_NE(text.find("⚠️ Cannot get MT5 info: IPC timeout"), std::string::npos);
    EXPECT_NE(text.find("🔗 Connecting to MT4: terminal.exe..."), std::string::npos);
}

TEST_F(TerminalScan, TwoScansNeverInterleaveMt5Calls)
{
    Mt5Calls calls;
    std::vector<RunningProcess> processes;
    std::map<std::string, Mt5Account> accounts;
    for (int i = 0; i < 8; ++i) {
        const auto path = "/t" + std::to_string(i) + "/terminal64.exe";
        processes.push_back({std::to_string(i), "terminal64.exe", path});
        accounts[path] = {"B", 100 + i, "S", 1, 1, "USD"};
    }
    auto s = scanner(processes, [&] { return std::make_unique<FakeMt5>(calls, accounts); });
    s->scan_running_terminals();
    s->scan_running_terminals();
    for (int i = 0; i < 1000 && scanned < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(scanned, 2);
    EXPECT_EQ(calls.overlaps, 0);
    EXPECT_EQ(calls.initialized, 16);
}

TEST_F(TerminalScan, NoProcessEmptiesTheListButKeepsCommandLineFolders)
{
    TerminalInfo old;
    old.exe_path = "/old/terminal.exe";
    registry.replace({old});
    TerminalInfo extra;
    extra.exe_path = "/files";
    extra.pid = "0";
    extra.files_path = "/files";
    const TerminalList extras{extra};
    auto s = scanner({}, {}, extras);
    s->_scan_running_terminals_thread();
    ASSERT_EQ(registry.snapshot()->size(), 1u);
    EXPECT_EQ((*registry.snapshot())[0].files_path, "/files");
    EXPECT_NE(out.str().find("⚠️ No running MetaTrader found!"), std::string::npos);

    // A disabled command-line folder stays disabled and lends its state to nobody.
    registry.set_enabled(0, false);
    s = scanner({{"5", "terminal.exe", "/mt4/terminal.exe"}}, {}, extras);
    s->_scan_running_terminals_thread();
    const auto list = registry.snapshot();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_TRUE((*list)[0].enabled);
    EXPECT_FALSE((*list)[1].enabled);
}

// Processes that come and go while scans run on other threads.
class ChangingProcesses
{
public:
    void set(std::vector<RunningProcess> p)
    {
        std::lock_guard lock(mutex_);
        processes_ = std::move(p);
    }
    std::vector<RunningProcess> get() const
    {
        std::lock_guard lock(mutex_);
        return processes_;
    }

private:
    mutable std::mutex mutex_; // guards processes_
    std::vector<RunningProcess> processes_;
};

class QuietRescan : public TerminalScan
{
protected:
    std::unique_ptr<TerminalScanner> scanner_over(ChangingProcesses& processes)
    {
        ScanSources sources;
        sources.listing = [&processes] { return std::make_unique<FakeListing>(processes.get()); };
        sources.load_mt5 = [this] { return std::make_unique<FakeMt5>(calls, accounts); };
        sources.appdata = [this] { return std::optional<fs::path>(dir.path()); };
        sources.listing_errors = &out;
        return std::make_unique<TerminalScanner>(registry, console, logger, sources, TerminalList{},
                                                 [this] { ++scanned; });
    }

    Mt5Calls calls;
    std::map<std::string, Mt5Account> accounts{
        {"/a/terminal64.exe", {"Broker A", 111, "S", 1, 1, "USD"}},
        {"/b/terminal64.exe", {"Broker B", 222, "S", 2, 2, "EUR"}}};
    const RunningProcess a{"1", "terminal64.exe", "/a/terminal64.exe"};
    const RunningProcess b{"2", "terminal64.exe", "/b/terminal64.exe"};
};

TEST_F(QuietRescan, AsksOnlyAboutNewProcessesAndSaysNothingWhileTheyAreTheSame)
{
    ChangingProcesses processes;
    processes.set({a});
    auto s = scanner_over(processes);
    s->_scan_running_terminals_thread();
    ASSERT_EQ(calls.initialized, 1);
    registry.set_enabled(0, false);

    out.str("");
    s->rescan_quietly();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(scanned, 1) << "an unchanged list is not published again";

    processes.set({a, b});
    s->rescan_quietly();
    EXPECT_EQ(calls.initialized, 2) << "only the new process is queried";
    auto list = registry.snapshot();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].broker, "Broker A");
    EXPECT_FALSE((*list)[0].enabled) << "a known terminal keeps its own state";
    EXPECT_EQ((*list)[1].broker, "Broker B");
    EXPECT_TRUE((*list)[1].enabled);
    EXPECT_EQ(out.str().find("Connecting to MT5: terminal64.exe"),
              out.str().rfind("Connecting to MT5: terminal64.exe"))
        << "one query, for the new process: " << out.str();
    EXPECT_EQ(scanned, 2);

    processes.set({b});
    s->rescan_quietly();
    list = registry.snapshot();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].login, "222");
    EXPECT_EQ(calls.initialized, 2);
    EXPECT_EQ(scanned, 3);
}

TEST_F(QuietRescan, PeriodicScansFindATerminalStartedLater)
{
    ChangingProcesses processes;
    auto s = scanner_over(processes);
    s->start_periodic_scans(0ms, 5ms);
    ASSERT_TRUE(eventually([&] { return scanned >= 1; }));
    EXPECT_TRUE(registry.snapshot()->empty());

    processes.set({a});
    ASSERT_TRUE(eventually([&] { return registry.snapshot()->size() == 1; }));
    EXPECT_EQ((*registry.snapshot())[0].login, "111");
    s.reset(); // stops the rescans
}

TEST(CarryEnabledOver, ByLoginWithTheLastOldRecordWinning)
{
    const auto rec = [](std::string login, bool enabled) {
        TerminalInfo t;
        t.login = std::move(login);
        t.enabled = enabled;
        return t;
    };
    const TerminalList old{rec("12345", false), rec("N/A", true), rec("N/A", false),
                           rec("777", false)};
    TerminalList fresh{rec("12345", true), rec("N/A", true), rec("N/A", true), rec("999", true)};
    carry_enabled_over(old, fresh);
    EXPECT_FALSE(fresh[0].enabled);
    EXPECT_FALSE(fresh[1].enabled);
    EXPECT_FALSE(fresh[2].enabled);
    EXPECT_TRUE(fresh[3].enabled);
}

TEST(ReportTerminalList, CountsEnabledAndWarnsWhenEmpty)
{
    std::ostringstream out;
    ConsoleLog console(out);
    AppLogger logger;
    TerminalList list(3);
    list[1].enabled = false;
    const auto counts = report_terminal_list(list, console, logger);
    EXPECT_EQ(counts.found, 3u);
    EXPECT_EQ(counts.enabled, 2u);
    EXPECT_NE(out.str().find("[SUCCESS] ✅ Found 3 running MetaTrader(s)"), std::string::npos);
    report_terminal_list({}, console, logger);
    EXPECT_NE(out.str().find("[WARNING] ⚠️ No running MT found!"), std::string::npos);
}

} // namespace
