#include <filesystem>
#include <ostream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/deployment_settings.hpp"
#include "base/console_log.hpp"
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

const char* const DEPLOY = "zorq_deployment.json";
const char* const ACCESS = "zorq_webhook.json";
const char* const SCAN = "zorq_tg_scan.json";
const char* const TELEGRAM = "zorq_telegram.json";
const char* const LANGUAGE = "zorq_language.json";
const char* const SLAVES = "zorq_multi_account.json";

// What each loader makes of the file: its error, or nothing.
std::optional<std::string> load_error(const fs::path& path)
{
    const auto name = path.filename().string();
    if (name == DEPLOY)
        return DeploymentSettings::load(path).problem;
    if (name == ACCESS) {
        std::string error;
        load_access_settings(path, &error);
        return error.empty() ? std::nullopt : std::optional(error);
    }
    if (name == SCAN)
        return read_tg_scan_config(path).error;
    if (name == TELEGRAM) {
        TelegramConfig config(path);
        config._load_tg_config();
        return config.problem();
    }
    if (name == LANGUAGE)
        return load_language(path);
    std::ostringstream out;
    ConsoleLog console(out);
    SlaveRelaySettings settings;
    settings.config_file = path;
    SlaveRelay relay(settings, console);
    relay._load_multi_account_config();
    return relay.config_problem();
}

// Each settings file as a save writes it, with the key whose repetition would weaken it.
struct SoundFile
{
    const char* file;
    std::string text;
    const char* repeated; // `, "key": value` that a lenient reader would take instead
};

const SoundFile SOUND_FILES[] = {
    {DEPLOY, R"({"webhook_token": "abcdefghijklmnopqrstuvwx", "allowed_sources": ["203.0.113.7"]})",
     R"("webhook_token": "")"},
    {ACCESS,
     R"({"require_token": true, "webhook_token": "abcdefghijklmnopqrstuvwx", )"
     R"("restrict_sources": true, "allowed_sources": ["203.0.113.7"]})",
     R"("require_token": false)"},
    {SCAN,
     R"({"rules": [{"item": "gold", "search": "gold", "replace": "XAUUSD"}], "selected": [55]})",
     R"("selected": [])"},
    {TELEGRAM,
     R"({"phone": "+84900000000", "selected": [-1001234567890], "forward_enabled": true, )"
     R"("msg_template": "{ACTION} {SYMBOL}"})",
     R"("forward_enabled": false)"},
    {SLAVES, R"({"slaves": [{"url": "http://198.51.100.7:8080/webhook", "status": "connected"}]})",
     R"("slaves": [])"},
    {LANGUAGE, R"({"language": "vi"})", R"("language": "en")"},
};

// The ways a file is broken by hand or by the system, whatever file it is.
enum class Form
{
    Cut,
    TrailingComma,
    DuplicateKey,
    NotAnObject,
    Folder,
    DanglingLink,
    UnreadableToNobody,
};

struct FormCase
{
    std::string name;
    const SoundFile* sound;
    Form form;
    std::string bytes; // what is written, for the forms that write
    std::string said;  // a part of the error
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

std::vector<FormCase> every_form_of_every_file()
{
    std::vector<FormCase> cases;
    for (const auto& sound : SOUND_FILES) {
        const auto& text = sound.text;
        const auto open = text.substr(0, text.size() - 1); // without the closing brace
        std::string stem = sound.file;
        stem = stem.substr(5, stem.find('.') - 5); // "zorq_tg_scan.json" -> "tg_scan"
        const auto key =
            std::string(sound.repeated).substr(0, std::string(sound.repeated).find(':'));
        const auto add = [&](const char* form_name, Form form, std::string bytes,
                             std::string said) {
            cases.push_back(
                {stem + "_" + form_name, &sound, form, std::move(bytes), std::move(said)});
        };
        add("Cut", Form::Cut, text.substr(0, text.size() / 2), "not valid JSON");
        add("TrailingComma", Form::TrailingComma, open + ",}", "not valid JSON");
        add("DuplicateKey", Form::DuplicateKey, open + ", " + sound.repeated + "}",
            "key " + key + " appears more than once");
        add("NotAnObject", Form::NotAnObject, "[" + text + "]", "expected one JSON object");
        add("Folder", Form::Folder, "", "is a folder");
        add("DanglingLink", Form::DanglingLink, "", "does not exist");
        add("UnreadableToNobody", Form::UnreadableToNobody, text,
            "cannot be read (Permission denied)");
    }
    return cases;
}

#ifndef _WIN32
// Root reads every file: the load is made as nobody in a child. Its exit: 0 the error was
// said, 1 the file was read as sound or another message came, 2 no dropping to nobody here.
int load_error_as_nobody(const fs::path& path, const std::string& said)
{
    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        constexpr uid_t NOBODY = 65534;
        if (::geteuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
            ::_exit(2);
        const auto error = load_error(path);
        ::_exit(error && error->find(said) != std::string::npos ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}
#endif

class BrokenSettingsForms : public ::testing::TestWithParam<FormCase>
{
};

TEST_P(BrokenSettingsForms, AreAnErrorNamingTheFileAndStayUnchanged)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto path = dir / c.sound->file;
    write_file(path, c.sound->text);
    ASSERT_FALSE(load_error(path)) << "the sound form is refused: " << *load_error(path);
    fs::remove(path);

    switch (c.form) {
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
    case Form::UnreadableToNobody: {
#ifdef _WIN32
        GTEST_SKIP() << "no nobody to read as";
#else
        write_file(path, c.bytes);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(dir.path(),
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        const int outcome = load_error_as_nobody(path, path.string() + ": " + c.said);
        if (outcome == 2)
            GTEST_SKIP() << "cannot drop privileges to nobody here";
        EXPECT_EQ(outcome, 0) << "read as sound, or another message";
        EXPECT_EQ(read_file(path), c.bytes);
        return;
#endif
    }
    default:
        write_file(path, c.bytes);
    }
    const auto error = load_error(path);
    ASSERT_TRUE(error) << "read as sound";
    EXPECT_TRUE(error->starts_with(path.string() + ": ")) << *error;
    EXPECT_NE(error->find(c.said), std::string::npos) << *error;
    if (!c.bytes.empty()) {
        EXPECT_EQ(read_file(path), c.bytes);
    }
    EXPECT_EQ(fs::is_directory(path), c.form == Form::Folder);
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenSettingsForms,
                         ::testing::ValuesIn(every_form_of_every_file()),
                         [](const auto& info) { return info.param.name; });

// Values of the wrong type or out of range, and what else each file refuses.
struct ValueCase
{
    const char* name;
    const char* file;
    std::string bytes;
    const char* said; // a part of the error
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class BrokenSettingsValues : public ::testing::TestWithParam<ValueCase>
{
};

TEST_P(BrokenSettingsValues, AreAnErrorNamingFileAndKeyAndStayUnchanged)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto path = dir / c.file;
    write_file(path, c.bytes);
    const auto error = load_error(path);
    ASSERT_TRUE(error) << "read as sound";
    EXPECT_NE(error->find(c.file), std::string::npos) << *error;
    EXPECT_NE(error->find(c.said), std::string::npos) << *error;
    EXPECT_EQ(read_file(path), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenSettingsValues,
    ::testing::Values(
        ValueCase{"DeploymentWrongType", DEPLOY, R"({"allowed_sources": "203.0.113.7"})",
                  R"(key "allowed_sources": expected a list of texts)"},
        ValueCase{"DeploymentTokenNotText", DEPLOY, R"({"webhook_token": 1234})",
                  R"(key "webhook_token": expected a text)"},
        ValueCase{"DeploymentZeroConnections", DEPLOY, R"({"connections_per_address": 0})",
                  R"(key "connections_per_address": expected a whole number from 1 to)"},
        ValueCase{"DeploymentNegativeConnections", DEPLOY, R"({"connections_per_address": -1})",
                  "found -1"},
        ValueCase{"DeploymentMisspeltKey", DEPLOY, R"({"webhok_token": "abcdefghijklmnopq"})",
                  R"(key "webhok_token" is not one of its keys (misspelt?); expected one of)"},
        ValueCase{"DeploymentTokenTooShort", DEPLOY, R"({"webhook_token": "abc"})",
                  R"(key "webhook_token": expected 16 to 256 characters)"},
        ValueCase{"DeploymentSourceNoAddress", DEPLOY, R"({"allowed_sources": ["10.0.0.0/40"]})",
                  R"(key "allowed_sources": expected addresses or CIDR ranges)"},
        ValueCase{"DeploymentProbeNoAddress", DEPLOY, R"({"probe": "dns.example"})",
                  R"(key "probe": expected an address)"},
        ValueCase{"DeploymentHistoryDaysText", DEPLOY, R"({"history_days": "90"})",
                  R"(key "history_days": expected a whole number from 0 to 36500)"},
        ValueCase{"DeploymentHistoryDaysTooMany", DEPLOY, R"({"history_days": 36501})",
                  R"(key "history_days")"},
        ValueCase{"DeploymentHistoryZeroMegabytes", DEPLOY, R"({"history_max_mb": 0})",
                  R"(key "history_max_mb": expected a whole number from 1 to)"},
        ValueCase{"DeploymentHistoryFractionalMegabytes", DEPLOY, R"({"history_max_mb": 2.5})",
                  R"(key "history_max_mb")"},
        ValueCase{"AccessWrongType", ACCESS, R"({"require_token": "yes"})",
                  R"(key "require_token": expected true or false)"},
        ValueCase{"AccessSourceNotText", ACCESS, R"({"allowed_sources": [7]})",
                  R"(key "allowed_sources")"},
        ValueCase{"AccessMisspeltKey", ACCESS,
                  R"({"require_token": true, "webhook_tokn": "abcdefghijklmnopq"})",
                  R"(key "webhook_tokn" is not one of its keys)"},
        ValueCase{"AccessTokenWithSpace", ACCESS,
                  R"({"require_token": true, "webhook_token": "abcdefgh ijklmnopq"})",
                  R"(key "webhook_token": expected 16 to 256 characters)"},
        ValueCase{"AccessTokenRequiredButNone", ACCESS, R"({"require_token": true})",
                  R"(key "webhook_token": expected 16 to 256 characters)"},
        ValueCase{"AccessSourceNoAddress", ACCESS,
                  R"({"restrict_sources": true, "allowed_sources": ["52.89.214"]})",
                  R"(not an address or CIDR range: "52.89.214")"},
        ValueCase{"ScanWrongType", SCAN, R"({"selected": "55"})",
                  R"(key "selected": expected a list of chat ids)"},
        ValueCase{"ScanChatIdOutOfRange", SCAN, R"({"selected": [18446744073709551615]})",
                  R"(key "selected": expected a list of chat ids)"},
        ValueCase{"ScanRuleFieldNotText", SCAN, R"({"rules": [{"item": 5}]})",
                  R"(key "rules": expected a list of rules)"},
        ValueCase{"TelegramWrongType", TELEGRAM, R"({"forward_enabled": "on"})",
                  R"(key "forward_enabled": expected true or false)"},
        ValueCase{"TelegramChatIdOutOfRange", TELEGRAM,
                  R"({"selected": [-1001234567890, 18446744073709551615]})",
                  R"(key "selected": expected a list of chat ids)"},
        ValueCase{"LanguageWrongType", LANGUAGE, R"({"language": 5})",
                  R"(key "language": expected a text)"},
        ValueCase{"SlavesWrongType", SLAVES, R"({"slaves": {"url": "http://198.51.100.7"}})",
                  R"(key "slaves": expected a list)"},
        ValueCase{"SlavesUrlNotText", SLAVES, R"({"slaves": [{"url": 8080}]})",
                  R"(key "slaves": expected a list)"}),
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

TEST(SettingsFile, HistoryRetentionIsTakenFromTheDeploymentFile)
{
    TempDir dir;
    EXPECT_EQ(DeploymentSettings::load(dir / DEPLOY).history_days, 90u);
    EXPECT_EQ(DeploymentSettings::load(dir / DEPLOY).history_max_mb, 200u);
    write_file(dir / DEPLOY, R"({"history_days": 0, "history_max_mb": 5})");
    const auto settings = DeploymentSettings::load(dir / DEPLOY);
    EXPECT_FALSE(settings.problem);
    EXPECT_EQ(settings.history_days, 0u);
    EXPECT_EQ(settings.history_max_mb, 5u);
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

} // namespace
