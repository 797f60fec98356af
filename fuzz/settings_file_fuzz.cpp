// Every settings file's own loader on arbitrary bytes, read from a file as at a start: no
// crash, no hang; a file is either refused with a message naming it, or taken whole. Taken
// whole means what the file asks for is what is in force (the token, the allowed sources,
// the chosen chats are never dropped), and for the files that guard access, that the server
// would start with it. A scan settings file that is taken comes back the same after a save.
//
// Input: one byte choosing the file (its value modulo 6: deployment, webhook access, scan,
// Telegram, slave list, language), then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/deployment_settings.hpp"
#include "base/console_log.hpp"
#include "base/file_io.hpp"
#include "base/localisation.hpp"
#include "relay/slave_relay.hpp"
#include "scanner/scan_config.hpp"
#include "telegram/telegram_config.hpp"
#include "webhook/webhook_access.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// One folder for the whole run, removed when it ends; each input replaces the file in it.
const fs::path& folder()
{
    static const fs::path made = [] {
        std::string pattern = (fs::temp_directory_path() / "settings-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    static const bool removed_at_exit = [] {
        return std::atexit([] {
                   std::error_code ignored;
                   fs::remove_all(made, ignored);
               }) == 0;
    }();
    (void)removed_at_exit;
    return made;
}

fs::path written(const char* name, std::string_view text)
{
    const auto path = folder() / name;
    check(!write_whole_file(path, text));
    return path;
}

bool names(const std::optional<std::string>& error, const fs::path& path)
{
    return error && error->starts_with(path.string() + ": ");
}

// The file as a reader that takes anything would see it; what a sound file holds.
json lenient(std::string_view text) { return json::parse(text, nullptr, false); }

std::vector<std::string> texts(const json& doc, const char* key)
{
    return doc.contains(key) ? doc[key].get<std::vector<std::string>>()
                             : std::vector<std::string>{};
}

void deployment(std::string_view text)
{
    const auto path = written(DeploymentSettings::FILE_NAME, text);
    const auto loaded = DeploymentSettings::load(path);
    if (loaded.problem) {
        check(names(loaded.problem, path));
        return;
    }
    const auto doc = lenient(text);
    check(doc.is_object());
    check(loaded.webhook_token == doc.value("webhook_token", std::string()));
    check(loaded.allowed_sources == texts(doc, "allowed_sources"));
    check(loaded.connections_per_address >= 1 && loaded.connections_per_address <= 100'000);
    AccessSettings access;
    access.webhook_token = loaded.webhook_token;
    access.require_token = !access.webhook_token.empty();
    access.allowed_sources = loaded.allowed_sources;
    access.restrict_sources = !access.allowed_sources.empty();
    check(WebhookAccess().set(access, nullptr));
}

void webhook_access(std::string_view text)
{
    const auto path = written(AccessSettings::FILE_NAME, text);
    std::string error;
    const auto loaded = load_access_settings(path, &error);
    if (!error.empty()) {
        check(names(error, path));
        return;
    }
    const auto doc = lenient(text);
    check(doc.is_object());
    check(loaded.require_token == doc.value("require_token", false));
    check(loaded.webhook_token == doc.value("webhook_token", std::string()));
    check(loaded.restrict_sources == doc.value("restrict_sources", false));
    check(loaded.allowed_sources == texts(doc, "allowed_sources"));
    check(!WebhookAccess(loaded).problem());
}

void scan(std::string_view text)
{
    const auto path = written(TG_SCAN_CONFIG_FILE, text);
    const auto read = read_tg_scan_config(path);
    if (read.error) {
        check(names(read.error, path));
        return;
    }
    const auto ids = lenient(text).value("selected", std::vector<std::int64_t>{});
    check(read.config.selected == std::set<std::int64_t>(ids.begin(), ids.end()));
    const auto again = parse_tg_scan_config(format_tg_scan_config(read.config));
    check(again && *again == read.config);
}

void telegram(std::string_view text)
{
    const auto path = written(TELEGRAM_CONFIG_FILE, text);
    TelegramConfig config(path);
    config._load_tg_config();
    if (const auto problem = config.problem()) {
        check(names(problem, path));
        return;
    }
    const auto doc = lenient(text);
    check(config.selected() == doc.value("selected", std::vector<std::int64_t>{}));
    check(config.forward_enabled() == doc.value("forward_enabled", false));
}

void slave_list(std::string_view text)
{
    const auto path = written(MULTI_ACCOUNT_FILE, text);
    std::ostringstream out;
    ConsoleLog console(out);
    SlaveRelaySettings settings;
    settings.config_file = path;
    SlaveRelay relay(settings, console);
    relay._load_multi_account_config();
    if (const auto problem = relay.config_problem()) {
        check(names(problem, path));
        return;
    }
    const auto doc = lenient(text);
    check(relay.records().size() == doc.value("slaves", json::array()).size());
}

void language(std::string_view text)
{
    const auto path = written("zorq_language.json", text);
    set_current_language("zh");
    if (const auto problem = load_language(path)) {
        check(names(problem, path));
        check(current_language() == "en");
        return;
    }
    check(current_language() == lenient(text).value("language", std::string("en")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0:
        deployment(text);
        break;
    case 1:
        webhook_access(text);
        break;
    case 2:
        scan(text);
        break;
    case 3:
        telegram(text);
        break;
    case 4:
        slave_list(text);
        break;
    default:
        language(text);
    }
    return 0;
}
