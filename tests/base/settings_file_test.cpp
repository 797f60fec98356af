#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "app/deployment_settings.hpp"
#include "base/localisation.hpp"
#include "base/settings_file.hpp"
#include "relay/slave_relay.hpp"
#include "scanner/scan_config.hpp"
#include "support/temp_dir.hpp"
#include "telegram/telegram_config.hpp"
#include "webhook/webhook_access.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// A file the user broke, as each settings file meets it.
enum class Form
{
    Text,        // the bytes below
    Folder,      // a folder where the file should be
    DanglingLink // a link to a file that is not there
};

struct BrokenCase
{
    const char* name;
    const char* file;
    Form form;
    std::string bytes;
    const char* said; // a part of the error
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// What each loader makes of the file: its error, or nothing.
std::optional<std::string> load_error(const fs::path& path)
{
    const auto name = path.filename().string();
    std::string error;
    if (name == DeploymentSettings::FILE_NAME)
        return DeploymentSettings::load(path).problem;
    if (name == AccessSettings::FILE_NAME) {
        load_access_settings(path, &error);
    } else if (name == TG_SCAN_CONFIG_FILE) {
        return read_tg_scan_config(path).error;
    } else if (name == TELEGRAM_CONFIG_FILE) {
        TelegramConfig config(path);
        config._load_tg_config();
        return config.problem();
    } else if (name == "zorq_language.json") {
        return load_language(path);
    } else if (name == MULTI_ACCOUNT_FILE) {
        return SettingsFile::read(path).error(); // the relay's own checks: slave_relay_test
    }
    if (error.empty())
        return std::nullopt;
    return error;
}

class BrokenSettingsFiles : public ::testing::TestWithParam<BrokenCase>
{
};

TEST_P(BrokenSettingsFiles, AreAnErrorNamingFileAndKeyAndStayUnchanged)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto path = dir / c.file;
    switch (c.form) {
    case Form::Text:
        write_file(path, c.bytes);
        break;
    case Form::Folder:
        fs::create_directory(path);
        break;
    case Form::DanglingLink: {
        std::error_code ec;
        fs::create_symlink(dir / "gone.json", path, ec);
        if (ec) // Windows without the right to make links
            GTEST_SKIP() << "cannot make a symbolic link here: " << ec.message();
        break;
    }
    }
    const auto error = load_error(path);
    ASSERT_TRUE(error) << "read as sound";
    EXPECT_NE(error->find(c.file), std::string::npos) << *error;
    EXPECT_NE(error->find(c.said), std::string::npos) << *error;
    if (c.form == Form::Text) {
        EXPECT_EQ(read_file(path), c.bytes);
    }
    EXPECT_EQ(fs::is_directory(path), c.form == Form::Folder);
}

const char* const DEPLOY = "zorq_deployment.json";
const char* const ACCESS = "zorq_webhook.json";
const char* const SCAN = "zorq_tg_scan.json";
const char* const TELEGRAM = "zorq_telegram.json";
const char* const LANGUAGE = "zorq_language.json";
const char* const SLAVES = "zorq_multi_account.json";

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenSettingsFiles,
    ::testing::Values(
        BrokenCase{"DeploymentCut", DEPLOY, Form::Text, R"({"webhook_token": "abcdefghijklmnop)",
                   "not valid JSON"},
        BrokenCase{"DeploymentTrailingComma", DEPLOY, Form::Text,
                   R"({"allowed_sources": ["203.0.113.7"],})", "not valid JSON"},
        BrokenCase{"DeploymentWrongType", DEPLOY, Form::Text,
                   R"({"allowed_sources": "203.0.113.7"})",
                   R"(key "allowed_sources": expected a list of texts)"},
        BrokenCase{"DeploymentTokenNotText", DEPLOY, Form::Text, R"({"webhook_token": 1234})",
                   R"(key "webhook_token": expected a text)"},
        BrokenCase{"DeploymentZeroConnections", DEPLOY, Form::Text,
                   R"({"connections_per_address": 0})",
                   R"(key "connections_per_address": expected a whole number from 1 to)"},
        BrokenCase{"DeploymentNegativeConnections", DEPLOY, Form::Text,
                   R"({"connections_per_address": -1})", "found -1"},
        BrokenCase{"DeploymentDuplicateKey", DEPLOY, Form::Text,
                   R"({"webhook_token": "abcdefghijklmnopq", "webhook_token": ""})",
                   R"(key "webhook_token" appears more than once)"},
        BrokenCase{"DeploymentMisspeltKey", DEPLOY, Form::Text,
                   R"({"webhok_token": "abcdefghijklmnopq"})",
                   R"(key "webhok_token" is not one of its keys (misspelt?); expected one of)"},
        BrokenCase{"DeploymentTokenTooShort", DEPLOY, Form::Text, R"({"webhook_token": "abc"})",
                   R"(key "webhook_token": expected 16 to 256 characters)"},
        BrokenCase{"DeploymentSourceNoAddress", DEPLOY, Form::Text,
                   R"({"allowed_sources": ["10.0.0.0/40"]})",
                   R"(key "allowed_sources": expected addresses or CIDR ranges)"},
        BrokenCase{"DeploymentFolder", DEPLOY, Form::Folder, "", "is a folder"},
        BrokenCase{"DeploymentDanglingLink", DEPLOY, Form::DanglingLink, "", "does not exist"},
        BrokenCase{"DeploymentNotAnObject", DEPLOY, Form::Text, R"(["203.0.113.7"])",
                   "expected one JSON object"},
        BrokenCase{"AccessCut", ACCESS, Form::Text, R"({"require_token": tr)", "not valid JSON"},
        BrokenCase{"AccessTrailingComma", ACCESS, Form::Text, R"({"require_token": true,})",
                   "not valid JSON"},
        BrokenCase{"AccessWrongType", ACCESS, Form::Text, R"({"require_token": "yes"})",
                   R"(key "require_token": expected true or false)"},
        BrokenCase{"AccessDuplicateKey", ACCESS, Form::Text,
                   R"({"restrict_sources": true, "restrict_sources": false})",
                   R"(key "restrict_sources" appears more than once)"},
        BrokenCase{"AccessSourceNotText", ACCESS, Form::Text, R"({"allowed_sources": [7]})",
                   R"(key "allowed_sources")"},
        BrokenCase{"AccessMisspeltKey", ACCESS, Form::Text,
                   R"({"require_token": true, "webhook_tokn": "abcdefghijklmnopq"})",
                   R"(key "webhook_tokn" is not one of its keys)"},
        BrokenCase{"AccessTokenWithSpace", ACCESS, Form::Text,
                   R"({"require_token": true, "webhook_token": "abcdefgh ijklmnopq"})",
                   R"(key "webhook_token": expected 16 to 256 characters)"},
        BrokenCase{"AccessSourceNoAddress", ACCESS, Form::Text,
                   R"({"restrict_sources": true, "allowed_sources": ["52.89.214"]})",
                   R"(not an address or CIDR range: "52.89.214")"},
        BrokenCase{"AccessFolder", ACCESS, Form::Folder, "", "is a folder"},
        BrokenCase{"AccessDanglingLink", ACCESS, Form::DanglingLink, "", "does not exist"},
        BrokenCase{"ScanCut", SCAN, Form::Text, R"({"rules": [{"item": "gold")", "not valid JSON"},
        BrokenCase{"ScanTrailingComma", SCAN, Form::Text, R"({"selected": [55],})",
                   "not valid JSON"},
        BrokenCase{"ScanWrongType", SCAN, Form::Text, R"({"selected": "55"})",
                   R"(key "selected": expected a list of chat ids)"},
        BrokenCase{"ScanDuplicateKey", SCAN, Form::Text, R"({"selected": [55], "selected": []})",
                   R"(key "selected" appears more than once)"},
        BrokenCase{"ScanFolder", SCAN, Form::Folder, "", "is a folder"},
        BrokenCase{"TelegramWrongType", TELEGRAM, Form::Text, R"({"forward_enabled": "on"})",
                   R"(key "forward_enabled": expected true or false)"},
        BrokenCase{"TelegramTrailingComma", TELEGRAM, Form::Text, R"({"phone": "+1",})",
                   "not valid JSON"},
        BrokenCase{"TelegramChatIdOutOfRange", TELEGRAM, Form::Text,
                   R"({"selected": [-1001234567890, 18446744073709551615]})",
                   R"(key "selected": expected a list of chat ids)"},
        BrokenCase{"TelegramDanglingLink", TELEGRAM, Form::DanglingLink, "", "does not exist"},
        BrokenCase{"LanguageWrongType", LANGUAGE, Form::Text, R"({"language": 5})",
                   R"(key "language": expected a text)"},
        BrokenCase{"LanguageCut", LANGUAGE, Form::Text, R"({"language": "v)", "not valid JSON"},
        BrokenCase{"SlavesDuplicateKey", SLAVES, Form::Text, R"({"slaves": [], "slaves": []})",
                   "appears more than once"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, MissingFileIsTheDefaultsWithoutError)
{
    TempDir dir;
    const auto read = SettingsFile::read(dir / "zorq_webhook.json");
    EXPECT_TRUE(read.missing());
    EXPECT_TRUE(read.ok());
    std::string error;
    EXPECT_EQ(load_access_settings(dir / "zorq_webhook.json", &error).require_token, false);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(DeploymentSettings::load(dir / "zorq_deployment.json").problem);
}

// The messages go to the console and the log: a token or hash the file holds stays out of
// them, however the file is broken.
TEST(SettingsFile, SecretsNeverAppearInTheMessage)
{
    const std::string secret = "Sx3kPq9ZrT7mW2vB8nC4yL";
    const std::string number = "7301945528361047";
    for (const char* file : {DEPLOY, ACCESS})
        for (const auto& text :
             {R"({"webhook_token": ")" + secret, R"({"webhook_token": ")" + secret + "\n\"}",
              R"({"webhook_token": ")" + secret + R"(\q"})", R"({"webhook_token": )" + number + "}",
              R"({"webhook_token": [")" + secret + R"("]})"}) {
            SCOPED_TRACE(std::string(file) + " " + text);
            TempDir dir;
            write_file(dir / file, text);
            const auto error = load_error(dir / file);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->find(secret.substr(0, 8)), std::string::npos) << *error;
            EXPECT_EQ(error->find(number.substr(0, 8)), std::string::npos) << *error;
        }
    TempDir dir;
    write_file(dir / DEPLOY, R"({"telegram_api_hash": 1234567890123456})");
    const auto error = load_error(dir / DEPLOY);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(R"(key "telegram_api_hash": expected a text in quotes, found a number)"),
              std::string::npos)
        << *error;
}

// The window's notifications switch is the one thing written into the deployer's file.
TEST(SettingsFile, NotificationsSwitchRewritesOnlyASoundDeploymentFile)
{
    for (const std::string broken :
         {R"({"webhook_token": "abcdefghijklmnopq", "webhook_token": ""})",
          R"({"webhook_token": "abcdefghijklmnopq",})", R"(["203.0.113.7"])"}) {
        SCOPED_TRACE(broken);
        TempDir dir;
        write_file(dir / DEPLOY, broken);
        EXPECT_FALSE(DeploymentSettings::save_notifications(dir / DEPLOY, false));
        EXPECT_EQ(read_file(dir / DEPLOY), broken);
    }

    TempDir dir;
    write_file(dir / DEPLOY, R"({"webhook_token": "abcdefghijklmnopq", "allowed_sources": []})");
    ASSERT_TRUE(DeploymentSettings::save_notifications(dir / DEPLOY, false));
    EXPECT_EQ(read_file(dir / DEPLOY), "{\n  \"webhook_token\": \"abcdefghijklmnopq\",\n"
                                       "  \"allowed_sources\": [],\n"
                                       "  \"notifications\": false\n}\n");
    const auto loaded = DeploymentSettings::load(dir / DEPLOY);
    EXPECT_FALSE(loaded.problem);
    EXPECT_EQ(loaded.webhook_token, "abcdefghijklmnopq");
    EXPECT_FALSE(loaded.notifications);

    ASSERT_TRUE(DeploymentSettings::save_notifications(dir / "new.json", true));
    EXPECT_EQ(read_file(dir / "new.json"), "{\n  \"notifications\": true\n}\n");
}

#ifndef _WIN32
// The environment overrides the file; a value it cannot take is an error like the file's.
TEST(SettingsFile, DeploymentOverridesThatCannotBeTakenStopTheStart)
{
    struct Case
    {
        const char* variable;
        const char* value;
        const char* said; // nothing: taken
    };
    for (const auto& c :
         {Case{"VELQUOR_PROBE", "garbage", R"(VELQUOR_PROBE: expected an IPv4 address)"},
          Case{"VELQUOR_PROBE", "127.0.0.1:99999", R"(found "127.0.0.1:99999")"},
          Case{"VELQUOR_PROBE", "127.0.0.1:5353", nullptr},
          Case{"VELQUOR_CONNECTIONS_PER_ADDRESS", "0", "VELQUOR_CONNECTIONS_PER_ADDRESS: expected"},
          Case{"VELQUOR_CONNECTIONS_PER_ADDRESS", "-1", R"(found "-1")"},
          Case{"VELQUOR_CONNECTIONS_PER_ADDRESS", "12", nullptr}}) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        ::setenv(c.variable, c.value, 1);
        TempDir dir;
        const auto loaded = DeploymentSettings::load(dir / DEPLOY);
        ::unsetenv(c.variable);
        if (!c.said) {
            EXPECT_FALSE(loaded.problem) << *loaded.problem;
            continue;
        }
        ASSERT_TRUE(loaded.problem);
        EXPECT_NE(loaded.problem->find(c.said), std::string::npos) << *loaded.problem;
    }
}
#endif

TEST(SettingsFile, NestedDuplicateKeysCountOnlyWithinTheirObject)
{
    auto same_name_apart = SettingsFile::parse(
        R"({"slaves": [{"url": "a", "status": "x"}, {"url": "b"}], "url": "c"})", "f.json");
    EXPECT_TRUE(same_name_apart.ok()) << *same_name_apart.error();
    const auto inner_twice =
        SettingsFile::parse(R"({"slaves": [{"url": "a", "url": "b"}]})", "f.json");
    ASSERT_FALSE(inner_twice.ok());
    EXPECT_NE(inner_twice.error()->find(R"("url" appears more than once)"), std::string::npos);
}

TEST(SettingsFile, KeepAsideMovesTheFileWithItsBytes)
{
    TempDir dir;
    const auto path = dir / "zorq_tg_scan.json";
    write_file(path, "{\"rules\": [");
    EXPECT_FALSE(keep_unreadable_aside(path));
    EXPECT_FALSE(fs::exists(path));
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind("zorq_tg_scan.json.unreadable-", 0), 0u);
        EXPECT_EQ(read_file(entry.path()), "{\"rules\": [");
        ++kept;
    }
    EXPECT_EQ(kept, 1);
    EXPECT_FALSE(keep_unreadable_aside(path)) << "nothing to keep is no failure";
}

#ifndef _WIN32
// Root reads every file: the read is made as nobody in a child.
TEST(SettingsFile, FileTheUserMayNotReadIsAnErrorNotTheDefaults)
{
    TempDir dir;
    const auto path = dir / "zorq_deployment.json";
    write_file(path, R"({"webhook_token": "abcdefghijklmnopq"})");
    fs::permissions(path, fs::perms::none);
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t NOBODY = 65534;
        if (::geteuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
            ::_exit(2);
        const auto problem = DeploymentSettings::load(path).problem;
        ::_exit(problem && problem->find("cannot be read (Permission denied)") != std::string::npos
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "cannot drop privileges to nobody here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "read as sound, or another message";
    EXPECT_EQ(read_file(path), R"({"webhook_token": "abcdefghijklmnopq"})");
}
#endif

} // namespace
