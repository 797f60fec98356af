#include "base/localisation.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "base/settings_file.hpp"

namespace {

// The current language is process-wide: written by the UI thread, read everywhere.
std::mutex language_mutex; // guards language_code
std::string language_code = "en";

const TextTable& table_for(const std::string& code)
{
    for (const auto& entry : LANGUAGES())
        if (entry.code == code)
            return *entry.texts;
    return *LANGUAGES()[0].texts;
}

} // namespace

std::string current_language()
{
    std::lock_guard lock(language_mutex);
    return language_code;
}

void set_current_language(std::string code)
{
    std::lock_guard lock(language_mutex);
    language_code = std::move(code);
}

std::string get_text(std::string_view key)
{
    // The code is copied out under the lock and the search runs without it, which works because
    // the tables do not change.
    const auto& table = table_for(current_language());
    const auto it = table.find(key);
    return std::string(it == table.end() ? key : it->second);
}

std::filesystem::path language_file_path() { return get_exe_dir() / "zorq_language.json"; }

std::optional<std::string> load_language(const std::filesystem::path& file)
{
    auto settings = SettingsFile::read(file);
    if (settings.missing())
        return std::nullopt;
    std::string code = "en";
    settings.take("language", code);
    set_current_language(settings.error() ? "en" : code);
    return settings.error();
}

std::optional<std::string> save_language(const std::string& code, const std::filesystem::path& file)
{
    set_current_language(code);
    // {"language": "vi"}: compact with one space after the colon, non-ASCII escaped.
    const std::string body =
        "{\"language\": " +
        nlohmann::json(code).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "}";
    // A file that could not be read is kept, not overwritten.
    return save_settings_file(file, body, !SettingsFile::read(file).ok());
}
