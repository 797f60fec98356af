// A terminal that Wine runs on the same Linux machine as the headless server: found, given
// signals in its own data folder and its prefix's Common Files, and cleaned at shutdown.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/child_process.hpp"
#include "support/http_test_client.hpp"
#include "support/probe_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "terminals/ea_installer.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string WINDOWS_EXE = R"(C:\Program Files\MetaTrader 5\terminal64.exe)";

std::optional<std::string> on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const auto candidate = fs::path(dirs.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

std::string utf16le_with_bom(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

std::string read_proc(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The terminal's process has come up in this prefix under its Windows image name.
bool terminal_running(const fs::path& prefix)
{
    const auto wanted = "WINEPREFIX=" + prefix.string() + std::string(1, '\0');
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec))
        if (read_proc(it->path() / "comm") == "terminal64.exe\n" &&
            read_proc(it->path() / "environ").find(wanted) != std::string::npos)
            return true;
    return false;
}

// Wine names the user's folder after the Unix user.
fs::path roaming_folder(const fs::path& prefix)
{
    const auto users = prefix / "drive_c" / "users";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && fs::is_directory(users / pw->pw_name))
        return users / pw->pw_name / "AppData" / "Roaming";
    for (const auto& entry : fs::directory_iterator(users))
        if (entry.path().filename() != "Public")
            return entry.path() / "AppData" / "Roaming";
    return users / "unknown";
}

class WineTerminal : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifndef WINE_SLEEPER_EXE
        GTEST_SKIP() << "x86_64-w64-mingw32-gcc was not found when the build was configured, so "
                        "there is no Windows program to run as a terminal (scripts/bootstrap "
                        "installs MinGW-w64)";
#else
        wine_ = on_path("wine");
        wineserver_ = on_path("wineserver");
        if (!wine_ || !wineserver_)
            GTEST_SKIP() << "wine is not installed: no Wine-hosted terminal to find "
                            "(scripts/bootstrap installs it)";
        for (const char* folder : {"boot", "terminal", "work", "stop"})
            fs::create_directories(dir_ / folder);
        ChildProcess boot(WINE_RUN, {}, dir_ / "boot", wine_env());
        ASSERT_EQ(boot.wait(240s), 0) << boot.err();
        const auto install = prefix() / "drive_c" / "Program Files" / "MetaTrader 5";
        fs::create_directories(install);
        fs::copy_file(WINE_SLEEPER_EXE, install / "terminal64.exe");
        prefix_started_ = true;
#endif
    }
    void TearDown() override
    {
        if (prefix_started_) {
            ChildProcess stop(*wineserver_, {"-k"}, dir_ / "stop", wine_env());
            stop.wait(60s);
        }
    }

    fs::path prefix() const { return dir_ / "prefix"; }
    std::vector<std::pair<std::string, std::string>> wine_env() const
    {
        return {{"WINEPREFIX", prefix().string()}};
    }

    TempDir dir_;
    std::optional<std::string> wine_, wineserver_;
    bool prefix_started_ = false;
};

TEST_F(WineTerminal, HeadlessServerFindsItWritesItsFoldersAndCleansThemOnSigterm)
{
    const auto roaming = roaming_folder(prefix());
    const auto data = roaming / "MetaQuotes" / "Terminal" / "D0E8209F77C8CF37AD8BF550E51FF075";
    write_file(data / "origin.txt", utf16le_with_bom(R"(C:\Program Files\MetaTrader 5)"));
    const auto terminal_file = data / "MQL5" / "Files" / "mt_signal.txt";
    const auto common_file =
        roaming / "MetaQuotes" / "Terminal" / "Common" / "Files" / "mt_signal.txt";

    ChildProcess terminal(WINE_RUN, {WINDOWS_EXE}, dir_ / "terminal", wine_env());
    ASSERT_TRUE(eventually([&] { return terminal_running(prefix()); }, 120s))
        << read_file(dir_ / "terminal" / "child.err");

    ProbeListener probe;
    const auto port = closed_port();
    ChildProcess velquor(VELQUOR_BINARY,
                         {"--headless", "--port", std::to_string(port), "--probe",
                          "127.0.0.1:" + std::to_string(probe.port()), "--allow-private"},
                         dir_ / "work",
                         {{"APPDATA", (dir_ / "appdata").string()}, {"VELQUOR_PROBE", ""}});
    const auto scan_line =
        "🔍 MT5 under Wine: " + WINDOWS_EXE + " (prefix " + prefix().string() + ")";
    ASSERT_TRUE(eventually([&] { return velquor.out().find(scan_line) != std::string::npos; }, 60s))
        << velquor.out() << velquor.err();
    ASSERT_TRUE(eventually([&] { return http_request(port, "GET", "/ping").status == 200; }))
        << velquor.out();

    // The scan publishes its list just after naming the terminal.
    ASSERT_TRUE(eventually(
        [&] {
            const auto res = http_request(port, "POST", "/webhook",
                                          "Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n"
                                          "300\n450.9",
                                          "text/plain");
            return res.status == 200 && fs::exists(terminal_file);
        },
        30s))
        << velquor.out();
    const auto line = read_file(dir_ / "work" / "mt_signal.txt");
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\d{13}\|7781\|SELL\|0\.25\|7782\|GBPUSD\|1\.271\|300\|450)")))
        << line;
    EXPECT_EQ(read_file(terminal_file), line);
    EXPECT_EQ(read_file(common_file), line);

    velquor.send_signal(SIGTERM);
    EXPECT_EQ(velquor.wait(), 0) << velquor.out();
    EXPECT_FALSE(fs::exists(terminal_file));
    EXPECT_FALSE(fs::exists(common_file));
}

// Setup EA on the Linux side: the sources go into the data folder in the terminal's prefix
// and the terminal's own MetaEditor (a MinGW stand-in) compiles them through Wine, given
// the prefix's Windows paths.
TEST_F(WineTerminal, SetupEaCompilesWithTheTerminalsMetaEditorThroughWine)
{
#ifndef METAEDITOR_STAND_IN_EXE
    GTEST_SKIP() << "x86_64-w64-mingw32-g++ was not found when the build was configured: no "
                    "Windows MetaEditor stand-in";
#else
    const auto roaming = roaming_folder(prefix());
    const auto data = roaming / "MetaQuotes" / "Terminal" / "D0E8209F77C8CF37AD8BF550E51FF075";
    write_file(data / "origin.txt", utf16le_with_bom(R"(C:\Program Files\MetaTrader 5)"));
    const auto install = prefix() / "drive_c" / "Program Files" / "MetaTrader 5";
    fs::copy_file(METAEDITOR_STAND_IN_EXE, install / "metaeditor64.exe");
    const auto app = dir_ / "app";
    write_file(app / "ea" / "Velquor_EA.mq5", "#include <Velquor\\Engine.mqh>\n");
    write_file(app / "ea" / "Include" / "Velquor" / "Engine.mqh", "// engine\n");

    TerminalInfo terminal;
    terminal.exe_path = WINDOWS_EXE;
    terminal.platform = "MT5";
    terminal.wine_prefix = prefix().string();
    terminal.wine_appdata = roaming.string();
    std::ostringstream out;
    ConsoleLog console(out);
    AppLogger logger;
    const auto result = setup_ea_files({terminal}, app, std::nullopt, console, logger);

    EXPECT_EQ(result.success, 1) << result.text;
    ASSERT_EQ(result.blocks.size(), 1u);
    EXPECT_TRUE(result.blocks[0].ends_with("\n  [Compile] ✅ compiled, 0 errors")) << result.text;
    const auto experts = data / "MQL5" / "Experts";
    EXPECT_EQ(read_file(experts / "Velquor_EA.ex5"), "stand-in compiled Velquor_EA.mq5");
    EXPECT_EQ(read_file(data / "MQL5" / "Include" / "Velquor" / "Engine.mqh"), "// engine\n");
    // The installation folder on the prefix's drive, not a Linux folder named "C:".
    EXPECT_TRUE(fs::exists(install / "MQL5" / "Experts" / "Velquor_EA.mq5"));
    // The stand-in was given Windows paths: its log names the source as C:\...
    const auto log = read_file(experts / "Velquor_EA.log");
    EXPECT_NE(log.find(std::string("C\0:\0\\\0", 6)), std::string::npos);
#endif
}

} // namespace
