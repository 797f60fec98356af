#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/hub_settings.hpp"
#include "support/temp_dir.hpp"

namespace {

const std::string USERS = "UsersOwnTokenAbcdefgh12";
const std::string DEPLOYED = "DeployersTokenXyz9876543";

struct Case
{
    const char* name;
    std::optional<AccessSettings> users_file; // nothing: no file
    std::string deployed_token;
    std::string deployed_token_file; // relative to the test folder
    std::vector<std::string> deployed_sources;
    // What is in force.
    bool require_token;
    std::string token;
    bool restrict_sources;
    std::vector<std::string> sources;
    bool fixed;
    bool problem;
};

AccessSettings users_token()
{
    AccessSettings a;
    a.require_token = true;
    a.webhook_token = USERS;
    return a;
}

AccessSettings users_sources()
{
    AccessSettings a;
    a.restrict_sources = true;
    a.allowed_sources = {"198.51.100.9"};
    return a;
}

class WindowAccessChoice : public ::testing::TestWithParam<Case>
{
};

// The deployer's token and sources hold in the window, and never take away a protection
// the user's own file adds.
TEST_P(WindowAccessChoice, DeployersProtectionHoldsAndTheUsersStays)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto file = dir / AccessSettings::FILE_NAME;
    if (c.users_file) {
        ASSERT_FALSE(save_access_settings(file, *c.users_file));
    }
    DeploymentSettings deployment;
    deployment.webhook_token = c.deployed_token;
    if (!c.deployed_token_file.empty())
        deployment.webhook_token_file = (dir / c.deployed_token_file).string();
    deployment.allowed_sources = c.deployed_sources;

    const auto access = window_access(deployment, file);
    EXPECT_EQ(access.problem.has_value(), c.problem) << access.problem.value_or("");
    EXPECT_EQ(access.fixed(), c.fixed);
    if (c.problem)
        return;
    EXPECT_EQ(access.settings.require_token, c.require_token);
    EXPECT_EQ(access.settings.webhook_token, c.token);
    EXPECT_EQ(access.settings.restrict_sources, c.restrict_sources);
    EXPECT_EQ(access.settings.allowed_sources, c.sources);
}

INSTANTIATE_TEST_SUITE_P(Files, WindowAccessChoice,
                         ::testing::Values(Case{"NothingDeployedTakesTheUsersFile",
                                                users_token(),
                                                "",
                                                "",
                                                {},
                                                true,
                                                USERS,
                                                false,
                                                {},
                                                false,
                                                false},
                                           Case{"NoFileAndNothingDeployedIsOpen",
                                                std::nullopt,
                                                "",
                                                "",
                                                {},
                                                false,
                                                "",
                                                false,
                                                {},
                                                false,
                                                false},
                                           Case{"DeployedTokenIsRequired",
                                                std::nullopt,
                                                DEPLOYED,
                                                "",
                                                {},
                                                true,
                                                DEPLOYED,
                                                false,
                                                {},
                                                true,
                                                false},
                                           Case{"DeployedTokenWinsOverTheUsers",
                                                users_token(),
                                                DEPLOYED,
                                                "",
                                                {},
                                                true,
                                                DEPLOYED,
                                                false,
                                                {},
                                                true,
                                                false},
                                           Case{"DeployedSourcesKeepTheUsersToken",
                                                users_token(),
                                                "",
                                                "",
                                                {"203.0.113.7"},
                                                true,
                                                USERS,
                                                true,
                                                {"203.0.113.7"},
                                                true,
                                                false},
                                           Case{"DeployedTokenKeepsTheUsersSources",
                                                users_sources(),
                                                DEPLOYED,
                                                "",
                                                {},
                                                true,
                                                DEPLOYED,
                                                true,
                                                {"198.51.100.9"},
                                                true,
                                                false},
                                           Case{"UnreadableDeployedTokenFileStopsTheStart",
                                                users_token(),
                                                "",
                                                "missing-token",
                                                {},
                                                false,
                                                "",
                                                false,
                                                {},
                                                true,
                                                true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowAccess, BrokenUsersFileStopsTheStartWithoutFixingTheRows)
{
    TempDir dir;
    const auto file = dir / AccessSettings::FILE_NAME;
    std::ofstream(file) << R"({"require_token": tr)";
    const auto access = window_access(DeploymentSettings{}, file);
    ASSERT_TRUE(access.problem);
    EXPECT_NE(access.problem->find(AccessSettings::FILE_NAME), std::string::npos);
    EXPECT_FALSE(access.fixed());
}

// What either start builds the hub from: the command line wins over the deployment, and
// each mode takes its own access settings and does what it must do by itself.
struct BuildCase
{
    const char* name;
    StartMode mode;
    std::function<void(CommandLine&, DeploymentSettings&, const TempDir&)> given;
    std::function<void(const HubStart&)> expect;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class HubSettingsBuild : public ::testing::TestWithParam<BuildCase>
{
};

TEST_P(HubSettingsBuild, TakesTheDeploymentTheCommandLineAndTheModesAccess)
{
    const auto& c = GetParam();
    TempDir dir;
    CommandLine cmd;
    DeploymentSettings deployment;
    c.given(cmd, deployment, dir);
    c.expect(build_hub_settings(c.mode, cmd, deployment, dir / AccessSettings::FILE_NAME));
}

const BuildCase BUILD_CASES[] = {
    {"HeadlessRescansBoundsFeedbackAndStartsTelegram", StartMode::Headless,
     [](CommandLine& cmd, DeploymentSettings&, const TempDir&) { cmd.scan = true; },
     [](const HubStart& s) {
         EXPECT_EQ(s.hub.rescan_interval, std::chrono::seconds(10));
         EXPECT_EQ(s.hub.feedback_keep, FeedbackMonitor::HEADLESS_KEEP);
         EXPECT_TRUE(s.hub.relay_rows_from_records);
         EXPECT_TRUE(s.hub.telegram_at_start);
         EXPECT_TRUE(s.hub.scan_at_start);
         EXPECT_FALSE(s.hub.scan_all_chats);
     }},
    {"WindowLeavesRescansAndTelegramToTheUser", StartMode::Window,
     [](CommandLine& cmd, DeploymentSettings&, const TempDir&) { cmd.scan = true; },
     [](const HubStart& s) {
         EXPECT_EQ(s.hub.rescan_interval, std::chrono::milliseconds(0));
         EXPECT_EQ(s.hub.feedback_keep, 0u);
         EXPECT_FALSE(s.hub.relay_rows_from_records);
         EXPECT_FALSE(s.hub.telegram_at_start);
         EXPECT_FALSE(s.hub.scan_at_start);
     }},
    {"CommandLineWinsOverTheDeployment", StartMode::Window,
     [](CommandLine& cmd, DeploymentSettings& d, const TempDir&) {
         d.probe = {"192.0.2.1", 53, 80};
         d.tls_cert = "deployed.pem";
         d.tls_key = "deployed.key";
         d.public_host = "deployed.example";
         cmd.probe = ProbeAddress{"192.0.2.2", 443, 80};
         cmd.tls_cert = "given.pem";
         cmd.public_host = "given.example";
         cmd.files_dirs = {"/srv/mt/Files"};
     },
     [](const HubStart& s) {
         EXPECT_EQ(s.hub.lifecycle.probe.host, "192.0.2.2");
         EXPECT_EQ(s.hub.lifecycle.probe.tcp_port, 443);
         EXPECT_EQ(s.hub.lifecycle.tls.cert_file, "given.pem");
         EXPECT_EQ(s.hub.lifecycle.tls.key_file, "deployed.key");
         EXPECT_EQ(s.hub.lifecycle.public_host, "given.example");
         EXPECT_EQ(s.hub.extra_files_dirs, std::vector<std::string>{"/srv/mt/Files"});
     }},
    {"EitherMayAllowAPrivateAddress", StartMode::Headless,
     [](CommandLine&, DeploymentSettings& d, const TempDir&) { d.allow_private = true; },
     [](const HubStart& s) { EXPECT_TRUE(s.hub.lifecycle.allow_private); }},
    {"HistoryOfTheDeploymentInTheWorkingFolder", StartMode::Headless,
     [](CommandLine&, DeploymentSettings& d, const TempDir&) {
         d.history_days = 30;
         d.history_max_mb = 5;
     },
     [](const HubStart& s) {
         EXPECT_EQ(s.hub.history.file, HISTORY_FILE);
         EXPECT_EQ(s.hub.history.days, 30);
         EXPECT_EQ(s.hub.history.max_bytes, 5u * 1024 * 1024);
     }},
    {"NoHistoryKeepsNone", StartMode::Window,
     [](CommandLine& cmd, DeploymentSettings&, const TempDir&) { cmd.no_history = true; },
     [](const HubStart& s) { EXPECT_EQ(s.hub.history.days, 0); }},
    {"BrokenDeploymentIsTheServersRefusal", StartMode::Window,
     [](CommandLine&, DeploymentSettings& d, const TempDir&) { d.problem = "probe: bad"; },
     [](const HubStart& s) {
         EXPECT_EQ(s.deployment.problem, "probe: bad");
         EXPECT_EQ(s.hub.lifecycle.refusal, "probe: bad");
     }},
    {"HeadlessTokenFileAndTheSourcesOfBoth", StartMode::Headless,
     [](CommandLine& cmd, DeploymentSettings& d, const TempDir& dir) {
         std::ofstream(dir / "token") << "  " << USERS << "\n";
         cmd.token_file = (dir / "token").string();
         d.webhook_token = DEPLOYED;
         cmd.allow_sources = {"198.51.100.9"};
         d.allowed_sources = {"203.0.113.0/24"};
     },
     [](const HubStart& s) {
         EXPECT_FALSE(s.hub.access_problem) << *s.hub.access_problem;
         EXPECT_TRUE(s.hub.access.require_token);
         EXPECT_EQ(s.hub.access.webhook_token, USERS);
         EXPECT_TRUE(s.hub.access.restrict_sources);
         EXPECT_EQ(s.hub.access.allowed_sources,
                   (std::vector<std::string>{"198.51.100.9", "203.0.113.0/24"}));
     }},
    {"HeadlessUnreadableTokenFileIsTheAccessProblem", StartMode::Headless,
     [](CommandLine& cmd, DeploymentSettings&, const TempDir& dir) {
         cmd.token_file = (dir / "missing").string();
     },
     [](const HubStart& s) {
         ASSERT_TRUE(s.hub.access_problem);
         EXPECT_NE(s.hub.access_problem->find("Cannot read the token file"), std::string::npos);
         EXPECT_FALSE(s.hub.access.require_token);
     }},
    {"HeadlessInvalidSourceIsTheAccessProblem", StartMode::Headless,
     [](CommandLine& cmd, DeploymentSettings&, const TempDir&) {
         cmd.allow_sources = {"not-an-address"};
     },
     [](const HubStart& s) {
         ASSERT_TRUE(s.hub.access_problem);
         EXPECT_FALSE(s.hub.access.restrict_sources);
     }},
    {"WindowTakesTheUsersFileWithTheDeployersToken", StartMode::Window,
     [](CommandLine&, DeploymentSettings& d, const TempDir& dir) {
         auto users = users_sources();
         ASSERT_FALSE(save_access_settings(dir / AccessSettings::FILE_NAME, users));
         d.webhook_token = DEPLOYED;
     },
     [](const HubStart& s) {
         EXPECT_FALSE(s.hub.access_problem);
         EXPECT_TRUE(s.access.token_fixed);
         EXPECT_EQ(s.hub.access.webhook_token, DEPLOYED);
         EXPECT_EQ(s.hub.access.allowed_sources, std::vector<std::string>{"198.51.100.9"});
     }},
    {"WindowsBrokenFileIsTheAccessProblem", StartMode::Window,
     [](CommandLine&, DeploymentSettings&, const TempDir& dir) {
         std::ofstream(dir / AccessSettings::FILE_NAME) << R"({"require_token": tr)";
     },
     [](const HubStart& s) {
         ASSERT_TRUE(s.hub.access_problem);
         EXPECT_EQ(s.hub.access_problem, s.access.problem);
     }},
};

INSTANTIATE_TEST_SUITE_P(Starts, HubSettingsBuild, ::testing::ValuesIn(BUILD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
