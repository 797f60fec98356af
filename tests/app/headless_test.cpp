// The headless server as a user runs it: a child process driven over HTTP and signals.
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <ostream>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/http_test_client.hpp"
#include "support/probe_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_test_server.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;

namespace {

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class HeadlessFixture : public ::testing::Test
{
protected:
    std::vector<std::pair<std::string, std::string>> env() const
    {
        return {{"APPDATA", (dir_ / "appdata").string()}, {"VELQUOR_PROBE", ""}};
    }
    std::string probe() const { return "127.0.0.1:" + std::to_string(probe_.port()); }

    TempDir dir_;
    ProbeListener probe_;
    std::uint16_t port_ = closed_port();
};

TEST_F(HeadlessFixture, ServesAlertsAndCleansUpOnSigterm)
{
    // Left by a run killed between writing a temporary and renaming it: gone at the start.
    fs::create_directories(dir_ / "t1");
    const auto stale = {dir_ / "mt_signal.txt.00000000deadbeef.tmp",
                        dir_ / "t1" / "mt_signal.txt.0123456789abcdef.tmp"};
    for (const auto& file : stale)
        write_file(file, "");
    write_file(dir_ / "t1" / "notes.0123456789abcdef.tmp", "not ours");
    ChildProcess velquor(VELQUOR_BINARY,
                         {"--headless", "--port", std::to_string(port_), "--probe", probe(),
                          "--allow-private", "--files-dir", (dir_ / "t1").string(), "--files-dir",
                          (dir_ / "t2").string()},
                         dir_.path(), env());
    ASSERT_TRUE(eventually([&] { return http_request(port_, "GET", "/ping").status == 200; }))
        << velquor.out() << velquor.err();
    for (const auto& file : stale)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(dir_ / "t1" / "notes.0123456789abcdef.tmp"));

    const auto res = http_request(
        port_, "POST", "/webhook",
        "Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n300\n450.9", "text/plain");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.json()["terminals_count"], 2);
    const std::regex line(R"(\d{13}\|7781\|SELL\|0\.25\|7782\|GBPUSD\|1\.271\|300\|450)");
    for (const auto& folder : {dir_.path(), dir_ / "t1", dir_ / "t2",
                               dir_ / "appdata" / "MetaQuotes" / "Terminal" / "Common" / "Files"})
        EXPECT_TRUE(std::regex_match(read_file(folder / "mt_signal.txt"), line)) << folder;

    velquor.send_signal(SIGTERM);
    EXPECT_EQ(velquor.wait(), 0);
    for (const auto& folder : {dir_.path(), dir_ / "t1", dir_ / "t2"})
        EXPECT_FALSE(fs::exists(folder / "mt_signal.txt")) << folder;

    const auto out = velquor.out();
    EXPECT_NE(out.find("Webhook URL: http://127.0.0.1:" + std::to_string(port_) + "/webhook"),
              std::string::npos);
    EXPECT_NE(out.find("[SUCCESS] Server started: "), std::string::npos);
    // One clean-up, and it removes all four copies: local, both folders and Common Files.
    EXPECT_EQ(occurrences(out, "🧹 Cleaning up signal files..."), 1u) << out;
    EXPECT_EQ(occurrences(out, "✅ Cleaned up "), 1u) << out;
    EXPECT_NE(out.find("✅ Cleaned up 4 file(s)"), std::string::npos) << out;
    const auto log = read_file(dir_ / "zorq_connector.log");
    for (const char* record :
         {"APPLICATION STARTED - Velquor v3.1.0", "[WEBHOOK] SERVER_STARTED - ",
          "APPLICATION CLOSING - Starting cleanup...", "APPLICATION CLOSED by user",
          "APPLICATION SHUTDOWN complete"})
        EXPECT_NE(log.find(record), std::string::npos) << record;
    EXPECT_NE(velquor.err().find("| INFO     | APPLICATION STARTED"), std::string::npos);
}

// A desktop session that ends sends SIGTERM: the window closes as its close button does.
TEST_F(HeadlessFixture, TheWindowClosesCleanlyOnSigterm)
{
    write_file(dir_ / "mt_signal.txt", "1717999999500|||0.0|||0.0|0|0");
    auto environment = env();
    environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
    ChildProcess velquor(VELQUOR_BINARY, {"--probe", probe(), "--allow-private"}, dir_.path(),
                         environment);
    // The first terminal scan is over: the window is up.
    ASSERT_TRUE(eventually([&] {
        const auto out = velquor.out();
        return out.find("No running MT found!") != std::string::npos ||
               out.find("running MetaTrader(s)") != std::string::npos;
    })) << velquor.out()
        << velquor.err();
    velquor.send_signal(SIGTERM);
    EXPECT_EQ(velquor.wait(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "mt_signal.txt"));
    EXPECT_NE(read_file(dir_ / "zorq_connector.log").find("APPLICATION SHUTDOWN complete"),
              std::string::npos);
}

TEST_F(HeadlessFixture, TerminalStartedAfterTheServerIsFoundAndGetsSignals)
{
    ChildProcess velquor(
        VELQUOR_BINARY,
        {"--headless", "--port", std::to_string(port_), "--probe", probe(), "--allow-private"},
        dir_.path(), env());
    const auto report_count = [&] {
        std::size_t n = 0;
        const auto out = velquor.out();
        for (const char* report : {"No running MT found!", "running MetaTrader(s)"})
            for (auto pos = out.find(report); pos != std::string::npos;
                 pos = out.find(report, pos + 1))
                ++n;
        return n;
    };
    // The first scan, half a second after the start, is over.
    ASSERT_TRUE(eventually([&] {
        const auto out = velquor.out();
        return out.find("No running MT found!") != std::string::npos ||
               out.find("running MetaTrader(s)") != std::string::npos;
    })) << velquor.out();

    // A stand-in terminal: any long-running program named like MetaTrader's, with a data
    // folder whose origin.txt names it.
    const auto install = dir_ / "MetaTrader 5";
    fs::create_directories(install);
    const auto exe = install / "terminal64.exe";
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
    const auto data =
        dir_ / "appdata" / "MetaQuotes" / "Terminal" / "D0E8209F77C8CF37AD8BF550E51FF075";
    write_file(data / "origin.txt", exe.string());
    fs::create_directories(dir_ / "mt5");
    const auto signal_file = data / "MQL5" / "Files" / "mt_signal.txt";
    std::size_t reports = report_count();
    ChildProcess terminal(exe.string(), {"60"}, dir_ / "mt5");

    // Found by a rescan, as headless has no Refresh button. Other programs named like a
    // terminal (test binaries) may change the list too: send an alert after every report
    // until one reaches this terminal.
    ASSERT_TRUE(eventually(
        [&] {
            if (report_count() == reports)
                return false;
            reports = report_count();
            const auto res = http_request(port_, "POST", "/webhook", "Close@7781", "text/plain");
            return res.status == 200 && fs::exists(signal_file);
        },
        std::chrono::seconds(30)))
        << velquor.out();
    EXPECT_TRUE(std::regex_match(read_file(signal_file),
                                 std::regex(R"(\d{13}\|7781\|\|0\.0\|\|\|0\.0\|0\|0)")));
}

struct RefusalCase
{
    const char* name;
    bool probe_open;
    bool allow_private;
    bool port_taken;
    const char* text;
};

// Short test names in the runner's listing.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class HeadlessRefusals : public HeadlessFixture, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(HeadlessRefusals, EndAtOnceWithAMessageAndNonZeroExit)
{
    const auto& c = GetParam();
    boost::asio::io_context ioc;
    std::optional<boost::asio::ip::tcp::acceptor> taken;
    if (c.port_taken)
        taken.emplace(ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), port_));
    std::vector<std::string> args{"--headless", "--port", std::to_string(port_), "--probe",
                                  c.probe_open ? probe()
                                               : "127.0.0.1:" + std::to_string(closed_port())};
    if (c.allow_private)
        args.push_back("--allow-private");
    ChildProcess velquor(VELQUOR_BINARY, args, dir_.path(), env());
    const auto code = velquor.wait();
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_NE(*code, 0);
    EXPECT_NE(velquor.out().find(c.text), std::string::npos) << velquor.out();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, HeadlessRefusals,
    ::testing::Values(RefusalCase{"NoInternet", false, true, false, "No internet connection!"},
                      RefusalCase{"PrivateAddress", true, false, false,
                                  "⚠️ Detected Local IP: 127.0.0.1"},
                      RefusalCase{"PortInUse", true, true, true, "Failed to start server: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessFixture, BadAccessSettingsStopTheStartWithTheReason)
{
    const TestCertificate expired({"IP:127.0.0.1", -7200, -3600});
    write_file(dir_ / "old.pem", expired.cert_pem);
    write_file(dir_ / "old.key", expired.key_pem);
    write_file(dir_ / "short", "abc\n");
    const std::string missing = (dir_ / "missing").string();
    struct Case
    {
        std::vector<std::string> args;
        const char* text;
    };
    for (const auto& c :
         {Case{{"--token-file", missing}, "Cannot read the token file"},
          Case{{"--token-file", (dir_ / "short").string()}, "the webhook token must be"},
          Case{{"--allow-source", "10.0.0.0/40"}, "not an address or CIDR range"},
          Case{
              {"--tls-cert", (dir_ / "old.pem").string(), "--tls-key", (dir_ / "old.key").string()},
              "has expired"}}) {
        std::vector<std::string> args{"--headless", "--port", std::to_string(port_),
                                      "--probe",    probe(),  "--allow-private"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess velquor(VELQUOR_BINARY, args, dir_.path(), env());
        const auto code = velquor.wait();
        ASSERT_TRUE(code.has_value()) << "still running";
        EXPECT_NE(*code, 0) << c.text;
        EXPECT_NE(velquor.out().find(c.text), std::string::npos) << velquor.out();
        EXPECT_TRUE(connection_refused(port_)) << c.text;
    }
}

// A deployment file that cannot be taken whole may have lost its token or allowed sources:
// the server must not start at all, with exit code 2 so that the service is not restarted.
struct BrokenDeploymentCase
{
    const char* name;
    enum
    {
        Text,
        Folder,
        DanglingLink,
        UnreadableToNobody
    } form;
    std::string bytes;
    const char* said;
};

void PrintTo(const BrokenDeploymentCase& c, std::ostream* os) { *os << c.name; }

class BrokenDeployment : public HeadlessFixture,
                         public ::testing::WithParamInterface<BrokenDeploymentCase>
{
};

TEST_P(BrokenDeployment, StopsTheStartWithExitTwoAndLeavesTheFile)
{
    const auto& c = GetParam();
    // The file is read beside the program.
    const auto bin = dir_ / "bin";
    fs::create_directories(bin);
    std::error_code ec;
    fs::create_hard_link(VELQUOR_BINARY, bin / "velquor", ec);
    if (ec)
        fs::copy_file(VELQUOR_BINARY, bin / "velquor");
    const auto file = bin / "zorq_deployment.json";
    std::string program = (bin / "velquor").string();
    std::vector<std::string> args{"--headless", "--port", std::to_string(port_),
                                  "--probe",    probe(),  "--allow-private"};
    switch (c.form) {
    case BrokenDeploymentCase::Folder:
        fs::create_directory(file);
        break;
    case BrokenDeploymentCase::DanglingLink:
        fs::create_symlink(bin / "moved.json", file);
        break;
    case BrokenDeploymentCase::UnreadableToNobody:
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the server as nobody";
        write_file(file, c.bytes);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program});
        program = "/usr/bin/setpriv";
        break;
    case BrokenDeploymentCase::Text:
        write_file(file, c.bytes);
        break;
    }
    ChildProcess velquor(program, args, dir_.path(), env());
    const auto code = velquor.wait();
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, 2) << velquor.out() << velquor.err();
    EXPECT_NE(velquor.out().find("❌ Error: " + file.string() + ": "), std::string::npos)
        << velquor.out();
    EXPECT_NE(velquor.out().find(c.said), std::string::npos) << velquor.out();
    EXPECT_NE(velquor.out().find("The server was not started"), std::string::npos);
    EXPECT_TRUE(connection_refused(port_));
    if (c.form == BrokenDeploymentCase::Text ||
        c.form == BrokenDeploymentCase::UnreadableToNobody) {
        EXPECT_EQ(read_file(file), c.bytes);
    }
}

const std::string TOKEN_AND_SOURCES =
    R"({"webhook_token": "abcdefghijklmnopqrstuvwx", "allowed_sources": ["203.0.113.7"]})";

INSTANTIATE_TEST_SUITE_P(
    Forms, BrokenDeployment,
    ::testing::Values(
        BrokenDeploymentCase{"Cut", BrokenDeploymentCase::Text, TOKEN_AND_SOURCES.substr(0, 40),
                             "not valid JSON"},
        BrokenDeploymentCase{"TrailingComma", BrokenDeploymentCase::Text,
                             R"({"webhook_token": "abcdefghijklmnopqrstuvwx",})", "not valid JSON"},
        BrokenDeploymentCase{"SourcesNotAList", BrokenDeploymentCase::Text,
                             R"({"webhook_token": "abcdefghijklmnopqrstuvwx", )"
                             R"("allowed_sources": "203.0.113.7"})",
                             R"(key "allowed_sources": expected a list of texts in quotes)"},
        BrokenDeploymentCase{"NoConnections", BrokenDeploymentCase::Text,
                             R"({"connections_per_address": 0})",
                             R"(key "connections_per_address": expected a whole number)"},
        BrokenDeploymentCase{"NegativeConnections", BrokenDeploymentCase::Text,
                             R"({"connections_per_address": -1})", "found -1"},
        BrokenDeploymentCase{"TokenEmptiedByASecondKey", BrokenDeploymentCase::Text,
                             R"({"webhook_token": "abcdefghijklmnopqrstuvwx", )"
                             R"("webhook_token": ""})",
                             R"(key "webhook_token" appears more than once)"},
        BrokenDeploymentCase{"MisspeltTokenKey", BrokenDeploymentCase::Text,
                             R"({"webhok_token": "abcdefghijklmnopqrstuvwx"})",
                             R"(key "webhok_token" is not one of its keys)"},
        BrokenDeploymentCase{"Folder", BrokenDeploymentCase::Folder, "", "is a folder"},
        BrokenDeploymentCase{"DanglingLink", BrokenDeploymentCase::DanglingLink, "",
                             "does not exist"},
        BrokenDeploymentCase{"UnreadableToTheServersUser", BrokenDeploymentCase::UnreadableToNobody,
                             TOKEN_AND_SOURCES, "cannot be read (Permission denied)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Installed as the Debian package lays it out: the program and TDLib in a private folder,
// started through a link from another. What it looks for beside itself is found beside the
// link's target.
TEST_F(HeadlessFixture, StartedThroughALinkFindsTheLibraryBesideTheTarget)
{
    const auto private_dir = dir_ / "lib" / "velquor";
    fs::create_directories(private_dir);
    fs::create_directories(dir_ / "bin");
    std::error_code ec;
    fs::create_hard_link(VELQUOR_BINARY, private_dir / "velquor", ec);
    if (ec)
        fs::copy_file(VELQUOR_BINARY, private_dir / "velquor");
    fs::copy_file(TDJSON_STAND_IN_PATH, private_dir / "libtdjson.so");
    fs::create_symlink("../lib/velquor/velquor", dir_ / "bin" / "velquor");

    auto environment = env();
    environment.emplace_back("VELQUOR_TDJSON", "");
    ChildProcess velquor(
        (dir_ / "bin" / "velquor").string(),
        {"--headless", "--port", std::to_string(port_), "--probe", probe(), "--allow-private"},
        dir_.path(), environment);
    ASSERT_TRUE(eventually([&] { return http_request(port_, "GET", "/ping").status == 200; }))
        << velquor.out() << velquor.err();
    // Never logged in here: the library is found but not mapped.
    const auto maps = read_file("/proc/" + std::to_string(velquor.pid()) + "/maps");
    EXPECT_NE(maps.find("libc"), std::string::npos);
    EXPECT_EQ(maps.find("libtdjson"), std::string::npos);
    velquor.send_signal(SIGTERM);
    EXPECT_EQ(velquor.wait(), 0);
    EXPECT_EQ(velquor.out().find("Telegram client library not available"), std::string::npos)
        << velquor.out();
}

TEST_F(HeadlessFixture, BadArgumentsAreRefused)
{
    ChildProcess velquor(VELQUOR_BINARY, {"--headless", "--port", "seventy"}, dir_.path(), env());
    const auto code = velquor.wait();
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
}

// Many rounds of: alerts arriving from several callers at once, then a stop signal. The
// requests in flight used to write after the last clean-up, or be cut between truncate
// and write, leaving a stale or empty signal for the next start.
TEST_F(HeadlessFixture, StopDuringABurstLeavesNoSignalFile)
{
    const struct
    {
        const char* name;
        int signal;
    } stops[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    constexpr int ROUNDS = 12, SENDERS = 4;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto& stop = stops[round % std::size(stops)];
        SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", " + stop.name);
        const auto work = dir_ / ("round" + std::to_string(round));
        fs::create_directories(work);
        const auto port = closed_port();
        ChildProcess velquor(VELQUOR_BINARY,
                             {"--headless", "--port", std::to_string(port), "--probe", probe(),
                              "--allow-private", "--files-dir", (work / "t1").string()},
                             work,
                             {{"APPDATA", (work / "appdata").string()}, {"VELQUOR_PROBE", ""}});
        ASSERT_TRUE(eventually([&] { return http_request(port, "GET", "/ping").status == 200; }))
            << velquor.out() << velquor.err();

        std::atomic<bool> sending{true};
        std::atomic<int> accepted{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < SENDERS; ++t)
            senders.emplace_back([&, t] {
                // A fresh source address for every alert keeps the rate limit out of the way.
                for (int i = 0; sending; ++i) {
                    const auto from =
                        "127.1." + std::to_string(t) + "." + std::to_string(1 + i % 250);
                    const auto reply = http_request(port, "POST", "/webhook",
                                                    "Close@" + std::to_string(i) + "\nOpen@buy@0.1",
                                                    "text/plain", from, std::chrono::seconds(5));
                    accepted += reply.status == 200;
                }
            });
        const bool burst_running = eventually([&] { return accepted >= 10; });
        velquor.send_signal(stop.signal);
        const auto code = velquor.wait();
        sending = false;
        for (auto& t : senders)
            t.join();

        ASSERT_TRUE(burst_running) << velquor.out() << velquor.err();
        EXPECT_EQ(code, std::optional<int>(0));
        const auto common = work / "appdata" / "MetaQuotes" / "Terminal" / "Common" / "Files";
        for (const auto& folder : {work, work / "t1", common})
            EXPECT_FALSE(fs::exists(folder / "mt_signal.txt")) << folder;
        EXPECT_NE(read_file(work / "zorq_connector.log").find("APPLICATION SHUTDOWN complete"),
                  std::string::npos);
    }
}

// velquor --headless ... | head -n 2: once the reader has gone, console writes fail.
TEST_F(HeadlessFixture, ClosedConsoleDoesNotEndTheServer)
{
    int console[2];
    ASSERT_EQ(::pipe(console), 0);
    const auto port = std::to_string(port_);
    const auto appdata = (dir_ / "appdata").string();
    const auto probe_address = probe();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Standard output and error both into the pipe, as 2>&1 | head would.
        ::dup2(console[1], 1);
        ::dup2(console[1], 2);
        ::close(console[0]);
        ::close(console[1]);
        if (::chdir(dir_.path().c_str()) != 0)
            ::_exit(127);
        ::setenv("APPDATA", appdata.c_str(), 1);
        ::setenv("VELQUOR_PROBE", "", 1);
        ::execl(VELQUOR_BINARY, VELQUOR_BINARY, "--headless", "--port", port.c_str(), "--probe",
                probe_address.c_str(), "--allow-private", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(console[1]);
    // Reads two lines, then goes, as head -n 2 does.
    int lines = 0;
    char c = 0;
    while (lines < 2 && ::read(console[0], &c, 1) == 1)
        lines += c == '\n';
    ::close(console[0]);

    const auto exit_code = [pid](std::chrono::milliseconds limit) -> std::optional<int> {
        int status = 0;
        const bool ended =
            eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended)
            return std::nullopt;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    const bool serving =
        eventually([&] { return http_request(port_, "GET", "/ping").status == 200; });
    const auto alert = http_request(port_, "POST", "/webhook", "Close@1", "text/plain");
    ::kill(pid, SIGTERM);
    auto code = exit_code(std::chrono::seconds(20));
    if (!code) {
        ::kill(pid, SIGKILL);
        code = exit_code(std::chrono::seconds(5));
    }

    EXPECT_TRUE(serving);
    EXPECT_EQ(alert.status, 200);
    EXPECT_EQ(code, std::optional<int>(0)) << "141 is SIGPIPE";
    EXPECT_FALSE(fs::exists(dir_ / "mt_signal.txt"));
    EXPECT_NE(read_file(dir_ / "zorq_connector.log").find("APPLICATION SHUTDOWN complete"),
              std::string::npos);
}

} // namespace
