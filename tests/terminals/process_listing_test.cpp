/*
 * Tests how running MetaTrader processes are found: a rule that derives the platform from a path,
 * the filter that turns a process list into terminal entries, and the system's real listing. The
 * filter is given a fake listing with fixed processes or an error, so its results do not depend on
 * the machine. The real listing is checked against the one process sure to exist, the test itself.
 */
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "terminals/process_listing.hpp"

namespace {

class FakeListing : public ProcessListing
{
public:
    // Set by the test before the call; fail makes list() throw instead of returning these.
    std::vector<RunningProcess> processes;
    bool fail = false;
    std::vector<RunningProcess> list() override
    {
        if (fail)
            throw std::runtime_error("access denied");
        return processes;
    }
};

struct PlatformCase
{
    const char* name;
    const char* path;
    const char* platform;
};

class PlatformRule : public ::testing::TestWithParam<PlatformCase>
{
};

TEST_P(PlatformRule, ClassifiesThePath)
{
    EXPECT_EQ(platform_for_path(GetParam().path), GetParam().platform);
}

// The path means MT5 if it contains "64", "metatrader 5" or "mt5" in any letter case, and the
// match may lie in a folder name: "trader64" turns an MT4 path into MT5. Anything else is MT4,
// even an unrelated program, because the rule does not filter. The lambda gives each case a
// readable test name.
INSTANTIATE_TEST_SUITE_P(
    Paths, PlatformRule,
    ::testing::Values(
        PlatformCase{"Mt4", R"(C:\Program Files (x86)\MetaTrader 4\terminal.exe)", "MT4"},
        PlatformCase{"Terminal64", R"(D:\x\terminal64.exe)", "MT5"},
        PlatformCase{"SixtyFourInFolder", R"(C:\Users\trader64\MT4\terminal.exe)", "MT5"},
        PlatformCase{"MetaTrader5Folder", R"(C:\Program Files\METATRADER 5\terminal.exe)", "MT5"},
        PlatformCase{"Mt5Lower", "/opt/mt5/terminal.exe", "MT5"},
        PlatformCase{"OtherProgram", "/usr/bin/gnome-terminal-server", "MT4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetRunningMtProcesses, KeepsMatchingProcessesInListingOrderWithoutDeduplication)
{
    FakeListing listing;
    listing.processes = {
        {"10", "terminal64.exe", R"(C:\MT5\terminal64.exe)"},
        {"11", "chrome.exe", R"(C:\chrome\chrome.exe)"},
        {"12", "Terminal.EXE", R"(C:\MT4\Terminal.exe)"},
        {"13", "terminal64.exe", ""}, // path hidden from this user
        {"14", "terminal64.exe", R"(C:\MT5\terminal64.exe)"},
        {"15", "metatrader.exe", R"(C:\Tools\x.exe)"}, // name matches, path does not
        {"16", "MetaTrader.exe", R"(C:\MetaTrader\MetaTrader.exe)"},
    };
    std::ostringstream out;
    const auto entries = get_running_mt_processes(listing, out);
    // Processes 10, 12, 14 and 16 remain of the seven. 14 has the same path as 10 and is kept,
    // since entries stand for processes and not for installations.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].pid, "10");
    EXPECT_EQ(entries[0].platform, "MT5");
    EXPECT_EQ(entries[1].pid, "12");
    EXPECT_EQ(entries[1].platform, "MT4");
    EXPECT_EQ(entries[1].exe_path, R"(C:\MT4\Terminal.exe)");
    EXPECT_EQ(entries[2].pid, "14");
    EXPECT_EQ(entries[2].exe_path, entries[0].exe_path);
    EXPECT_EQ(entries[3].pid, "16");
    EXPECT_TRUE(out.str().empty());
}

TEST(GetRunningMtProcesses, FailingListingPrintsTheErrorAndYieldsNothing)
{
    FakeListing listing;
    listing.fail = true;
    std::ostringstream out;
    // The exception must not leave the function: it becomes one printed line and an empty result.
    EXPECT_TRUE(get_running_mt_processes(listing, out).empty());
    EXPECT_EQ(out.str(), "Error getting MT processes: access denied\n");
}

TEST(SystemProcessListing, FindsThisProcess)
{
    const auto processes = make_system_process_listing()->list();
    // The listing holds process ids as text, so the own id is converted before comparing.
    const auto self = std::to_string(
#ifdef _WIN32
        GetCurrentProcessId()
#else
        ::getpid()
#endif
    );
    // Without this flag the test would pass if the loop matched no process at all.
    bool found = false;
    for (const auto& p : processes)
        if (p.pid == self) {
            found = true;
#ifdef _WIN32
            // Only processes named like MetaTrader are opened for their image path.
            EXPECT_EQ(p.exe_path, "");
            EXPECT_EQ(p.name, "process_listing_test.exe");
#else
            // The full name has 20 characters, more than the 15 Linux keeps as a process's command
            // name, so a shortened name would fail here.
            EXPECT_NE(p.exe_path.find("process_listing_test"), std::string::npos);
            EXPECT_EQ(p.name, "process_listing_test");
#endif
        }
    EXPECT_TRUE(found);
}

} // namespace
