// The headless server as a user runs it: a child process driven over HTTP and signals.
#include "support/child_process.hpp"
#include "support/http_test_client.hpp"
#include "support/probe_listener.hpp"
#include "support/temp_dir.hpp"

#include <csignal>
#include <regex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <ostream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Gives a test its own temporary folder, a local listener that stands in for the internet check,
// and a port number for the child's server. The child is a local variable of the test body, so it
// is destroyed before the folder and the listener it uses.
class HeadlessFixture : public ::testing::Test
{
protected:
    // APPDATA points into the temporary folder, so terminal data folders are looked up there and
    // not in the profile of whoever runs the tests. The checks on MetaQuotes/Terminal paths below
    // depend on this.
    std::vector<std::pair<std::string, std::string>> env() const
    {
        return {{"APPDATA", (dir_ / "appdata").string()}, {"VELQUOR_PROBE", ""}};
    }
    std::string probe() const { return "127.0.0.1:" + std::to_string(probe_.port()); }

    TempDir dir_;
    ProbeListener probe_;
    // Chosen once per test and not reserved: the child binds it later, or the test does so first
    // to provoke a clash.
    std::uint16_t port_ = closed_port();
};

TEST_F(HeadlessFixture, ServesAlertsAndCleansUpOnSigterm)
{
    // The temporary folder is also the child's working directory, which is why mt_signal.txt and
    // zorq_connector.log are expected directly in it.
    ChildProcess velquor(VELQUOR_BINARY,
                         {"--headless", "--port", std::to_string(port_), "--probe", probe(),
                          "--allow-private", "--files-dir", (dir_ / "t1").string(), "--files-dir",
                          (dir_ / "t2").string()},
                         dir_.path(), env());
    // The child starts on its own time, so the test polls until /ping answers; a post sent earlier
    // could find no listener.
    ASSERT_TRUE(eventually([&] { return http_request(port_, "GET", "/ping").status == 200; }))
        << velquor.out() << velquor.err();

    const auto res = http_request(port_, "POST", "/webhook",
                                  "Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n300\n450.9",
                                  "text/plain");
    ASSERT_EQ(res.status, 200);
    // Two folders were given with --files-dir and two terminals are counted, although the signal
    // file is checked in four places below.
    EXPECT_EQ(res.json()["terminals_count"], 2);
    // The alert becomes one line of nine fields: after thirteen digits come 7781 from Close, then
    // SELL, 0.25 and 7782 from Open. The symbol is put in capitals, 1.2710 loses its trailing zero
    // and 450.9 its fraction. regex_match needs the whole file to fit, so extra text or a line
    // break at the end would fail.
    const std::regex line(R"(\d{13}\|7781\|SELL\|0\.25\|7782\|GBPUSD\|1\.271\|300\|450)");
    for (const auto& folder : {dir_.path(), dir_ / "t1", dir_ / "t2",
                               dir_ / "appdata" / "MetaQuotes" / "Terminal" / "Common" / "Files"})
        EXPECT_TRUE(std::regex_match(read_file(folder / "mt_signal.txt"), line)) << folder;

    velquor.send_signal(SIGTERM);
    // Exit code 0 shows that the signal was handled and the program ended in order; death by the
    // signal itself would not give 0.
    EXPECT_EQ(velquor.wait(), 0);
    // The Common folder is not in this list, so the test makes no statement about its copy after
    // the exit.
    for (const auto& folder : {dir_.path(), dir_ / "t1", dir_ / "t2"})
        EXPECT_FALSE(fs::exists(folder / "mt_signal.txt")) << folder;

    // Read after the exit, so that the lines printed during cleanup are included.
    const auto out = velquor.out();
    EXPECT_NE(out.find("Webhook URL: http://127.0.0.1:" + std::to_string(port_) + "/webhook"),
              std::string::npos);
    EXPECT_NE(out.find("[SUCCESS] Server started: "), std::string::npos);
    EXPECT_NE(out.find("🧹 Cleaning up signal files..."), std::string::npos);
    const auto log = read_file(dir_ / "zorq_connector.log");
    // The records are searched one by one, so their order in the log is not checked.
    for (const char* record : {"APPLICATION STARTED - Velquor v3.1.0", "[WEBHOOK] SERVER_STARTED - ",
                               "APPLICATION CLOSING - Starting cleanup...", "APPLICATION CLOSED by user",
                               "APPLICATION SHUTDOWN complete"})
        EXPECT_NE(log.find(record), std::string::npos) << record;
    EXPECT_NE(velquor.err().find("| INFO     | APPLICATION STARTED"), std::string::npos);
}

TEST_F(HeadlessFixture, TerminalStartedAfterTheServerIsFoundAndGetsSignals)
{
    ChildProcess velquor(
        VELQUOR_BINARY,
        {"--headless", "--port", std::to_string(port_), "--probe", probe(), "--allow-private"},
        dir_.path(), env());
    // Counts the scan reports printed so far, whichever of the two texts they use. The output is
    // fetched once per call, so both searches see the same text.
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
    // The copy gives the process the name terminal64.exe. Its argument 60 keeps it asleep for 60
    // seconds, longer than the 30 seconds the test waits for it to be found.
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
    const auto data =
        dir_ / "appdata" / "MetaQuotes" / "Terminal" / "D0E8209F77C8CF37AD8BF550E51FF075";
    // Written before the program starts, so a scan that sees the process can already match it to
    // this data folder.
    write_file(data / "origin.txt", exe.string());
    fs::create_directories(dir_ / "mt5");
    const auto signal_file = data / "MQL5" / "Files" / "mt_signal.txt";
    // The baseline is taken before the terminal starts; reports up to here cannot include it.
    std::size_t reports = report_count();
    ChildProcess terminal(exe.string(), {"60"}, dir_ / "mt5");

    // Found by a rescan, as headless has no Refresh button. Other programs named like a
    // terminal (test binaries) may change the list too: send an alert after every report
    // until one reaches this terminal.
    ASSERT_TRUE(eventually(
        [&] {
            if (report_count() == reports)
                return false;
            // Stored before the alert is sent. A report that arrives during the request still
            // differs from this number and leads to another alert on the next poll.
            reports = report_count();
            const auto res = http_request(port_, "POST", "/webhook", "Close@7781", "text/plain");
            return res.status == 200 && fs::exists(signal_file);
        },
        std::chrono::seconds(30)))
        << velquor.out();
    // An alert with just a Close line still gives nine fields: missing texts stay empty, missing
    // decimals become 0.0 and missing whole numbers 0.
    EXPECT_TRUE(std::regex_match(read_file(signal_file),
                                 std::regex(R"(\d{13}\|7781\|\|0\.0\|\|\|0\.0\|0\|0)")));
}

// One way to make the start fail, with the message the user must see on standard output.
struct RefusalCase
{
    const char* name;
    // True aims --probe at the fixture's listener, false at a port where nothing listens.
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
    // Lives to the end of the test body, so the port stays taken while the child tries to bind it.
    // No run of the io_context is needed, as the constructor already binds and listens.
    std::optional<boost::asio::ip::tcp::acceptor> taken;
    if (c.port_taken)
        taken.emplace(ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), port_));
    std::vector<std::string> args{"--headless", "--port", std::to_string(port_), "--probe",
                                  c.probe_open ? probe() : "127.0.0.1:" + std::to_string(closed_port())};
    if (c.allow_private)
        args.push_back("--allow-private");
    ChildProcess velquor(VELQUOR_BINARY, args, dir_.path(), env());
    const auto code = velquor.wait();
    // An empty result means the child did not end in time; stopping here also keeps the next line
    // from reading an empty optional.
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_NE(*code, 0);
    EXPECT_NE(velquor.out().find(c.text), std::string::npos) << velquor.out();
}

// Each row breaks one condition and leaves the others in order, so the message can be traced to
// one cause. For PortInUse the probe answers and private addresses are allowed, which leaves the
// bind to fail. The names end up in the test names, where googletest accepts no spaces.
INSTANTIATE_TEST_SUITE_P(
    Starts, HeadlessRefusals,
    ::testing::Values(RefusalCase{"NoInternet", false, true, false, "No internet connection!"},
                      RefusalCase{"PrivateAddress", true, false, false,
                                  "⚠️ Detected Local IP: 127.0.0.1"},
                      RefusalCase{"PortInUse", true, true, true, "Failed to start server: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessFixture, BadArgumentsAreRefused)
{
    // The port is a word, so the start must fail whatever the network is like; just the exit code
    // is checked, not a message.
    ChildProcess velquor(VELQUOR_BINARY, {"--headless", "--port", "seventy"}, dir_.path(), env());
    const auto code = velquor.wait();
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
}

} // namespace
