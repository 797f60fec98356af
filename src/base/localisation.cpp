/*
 * Keeps the process-wide language code and looks interface texts up in the table it selects.
 * Loading and saving both go through set_current_language, so the mutex covers every access to the
 * code. Codes are stored unchecked; an unknown one is settled at lookup, where table_for falls
 * back to the first table.
 */
#include "base/localisation.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/json_input.hpp"
#include "base/paths.hpp"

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

void load_language(const std::filesystem::path& file)
{
    // The error_code overload does not throw on a file system error; it returns false, which
    // counts as a missing file.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return;
    try {
        const auto doc = read_outside_json_file(file);
        if (!doc.is_object())
            throw std::runtime_error("not an object");
        const auto it = doc.find("language");
        if (it == doc.end()) {
            set_current_language("en");
        } else if (it->is_string()) {
            set_current_language(it->get<std::string>());
        } else {
            // Any other value is kept as its text; it then reads the English table.
            set_current_language(it->dump());
        }
    } catch (...) {
        set_current_language("en");
    }
}

void save_language(const std::string& code, const std::filesystem::path& file)
{
    set_current_language(code);
    try {
        // {"language": "vi"}: compact with one space after the colon, non-ASCII escaped.
        const std::string body =
            "{\"language\": " +
            nlohmann::json(code).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
            "}";
        // Written beside the target and then renamed over it, so a write that fails part way
        // leaves the previous file as it was.
        auto tmp = file;
        tmp += ".tmp";
        {
            // The inner scope closes the stream before the rename, since Windows refuses to rename
            // a file that is still open this way.
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out)
                return;
            out << body;
            if (!out.flush())
                return;
        }
        std::error_code ec;
        std::filesystem::rename(tmp, file, ec);
        if (ec)
            std::filesystem::remove(tmp, ec);
    } catch (...) {
    }
}
