#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/headless_app.hpp"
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
    if (c.users_file)
        ASSERT_FALSE(save_access_settings(file, *c.users_file));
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

} // namespace
