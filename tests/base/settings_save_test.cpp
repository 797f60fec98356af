#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "relay/slave_relay.hpp"
#include "scanner/scan_config.hpp"
#include "support/as_nobody.hpp"
#include "support/temp_dir.hpp"
#include "telegram/telegram_config.hpp"
#include "webhook/webhook_access.hpp"

namespace fs = std::filesystem;

namespace {

using Save = std::function<std::optional<std::string>()>;

// One writer of a settings file, with a sound file of its kind to be replaced.
struct Saver
{
    const char* name;
    const char* file_name;
    const char* old_text;
    // Makes the saver's objects for the file (as the program has them when the user saves)
    // and hands out the save.
    std::function<Save(const fs::path& file)> prepare;
};

void PrintTo(const Saver& s, std::ostream* os) { *os << s.name; }

const Saver SAVERS[] = {
    {"Language", "zorq_language.json", R"({"language": "en"})",
     [](const fs::path& file) -> Save { return [file] { return save_language("vi", file); }; }},
    {"ScanSettings", TG_SCAN_CONFIG_FILE, R"({"rules": [], "selected": [7]})",
     [](const fs::path& file) -> Save {
         return [file] { return save_tg_scan_config(file, ScanConfig{{{"a", "b", "c"}}, {8}}); };
     }},
    {"SlaveList", MULTI_ACCOUNT_FILE, R"({"slaves": [{"url": "a:1", "status": "connected"}]})",
     [](const fs::path& file) -> Save {
         struct Relay
         {
             std::ostringstream out;
             ConsoleLog console{out};
             std::unique_ptr<SlaveRelay> relay;
         };
         auto r = std::make_shared<Relay>();
         SlaveRelaySettings settings;
         settings.config_file = file;
         r->relay = std::make_unique<SlaveRelay>(settings, r->console);
         r->relay->_load_multi_account_config();
         r->relay->use_records_as_rows();
         r->relay->add_row("b:2");
         return [r] { return r->relay->_save_multi_account_config(); };
     }},
    {"Telegram", TELEGRAM_CONFIG_FILE, R"({"phone": "+1555", "selected": [7]})",
     [](const fs::path& file) -> Save {
         auto config = std::make_shared<TelegramConfig>(file);
         config->_load_tg_config();
         return [config] {
             return config->_save_tg_config({"+1666", std::vector<std::int64_t>{8}, true, "x"},
                                            "Phone number");
         };
     }},
    {"WebhookAccess", AccessSettings::FILE_NAME,
     R"({"require_token": false, "webhook_token": "", "restrict_sources": false, "allowed_sources": []})",
     [](const fs::path& file) -> Save {
         return [file] { return save_access_settings(file, AccessSettings{}); };
     }},
};

enum class Refusal
{
    ParentIsAFile,       // nothing can be made there
    FolderRefusesWrites, // the temporary file cannot be made beside the old one
    StickyFolder,        // the temporary is written, the rename over root's file is refused
};

const char* name_of(Refusal r)
{
    constexpr const char* NAMES[] = {"ParentIsAFile", "FolderRefusesWrites", "StickyFolder"};
    return NAMES[static_cast<int>(r)];
}

void PrintTo(Refusal r, std::ostream* os) { *os << name_of(r); }

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FailedSave : public testing::TestWithParam<std::tuple<Saver, Refusal>>
{
protected:
    void TearDown() override { set_current_language("en"); }
    TempDir dir;
};

// Whatever refuses the write, the saver's caller hears why, naming the file; the old file
// keeps its bytes and no temporary file is left beside it.
TEST_P(FailedSave, ReportsTheErrorKeepsTheOldFileAndLeavesNoTemporary)
{
    const auto& [saver, refusal] = GetParam();
    const auto folder = dir / "settings";
    const auto file = folder / saver.file_name;
    if (refusal == Refusal::ParentIsAFile) {
        write_file(folder, "a file");
    } else {
        write_file(file, saver.old_text);
        // Root's folders, open to nobody for reading: one closed to writes, one sticky and
        // open to all, where only a file's owner may replace it.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        fs::permissions(folder, refusal == Refusal::StickyFolder
                                    ? fs::perms::all | fs::perms::sticky_bit
                                    : fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    }
    const auto save = saver.prepare(file);
    std::optional<std::string> error;
    if (refusal == Refusal::ParentIsAFile)
        error = save();
    else if (!run_as_nobody([&] { error = save(); }))
        GTEST_SKIP() << "needs root on Linux to write as nobody";

    ASSERT_TRUE(error) << "the failure must reach the caller";
    EXPECT_NE(error->find(saver.file_name), std::string::npos) << *error;
    if (refusal == Refusal::ParentIsAFile) {
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings"});
        EXPECT_EQ(read_file(folder), "a file");
    } else {
        EXPECT_EQ(names_in(folder), std::vector<std::string>{saver.file_name});
        EXPECT_EQ(read_file(file), saver.old_text);
    }
}

INSTANTIATE_TEST_SUITE_P(EverySaver, FailedSave,
                         testing::Combine(testing::ValuesIn(SAVERS),
                                          testing::Values(Refusal::ParentIsAFile,
                                                          Refusal::FolderRefusesWrites,
                                                          Refusal::StickyFolder)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    name_of(std::get<1>(info.param));
                         });

} // namespace
