#include "base/settings_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "base/file_io.hpp"
#include "base/json_input.hpp"
#include "base/local_time.hpp"
#include "base/paths.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// A value as the message shows it: short, on one line.
std::string shown(const ordered_json& value)
{
    auto text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    return text;
}

// What a secret's value is, without the value.
std::string kind_of(const ordered_json& value)
{
    if (value.is_string())
        return "a text of " + std::to_string(value.get_ref<const std::string&>().size()) +
               " characters";
    if (value.is_number())
        return "a number";
    if (value.is_boolean())
        return "true or false";
    if (value.is_array())
        return "a list";
    if (value.is_object())
        return "an object";
    return "null";
}

// nlohmann's parse error without its "[json.exception.parse_error.101] " prefix, and without
// the "; last read: '...'" that quotes the file: a token cut short would be printed whole.
std::string parse_error_text(const char* what)
{
    std::string_view text(what);
    if (const auto end = text.find("] "); text.starts_with("[json.") && end != text.npos)
        text.remove_prefix(end + 2);
    if (const auto quoted = text.find("; last read: "); quoted != text.npos)
        text = text.substr(0, quoted);
    return std::string(text);
}

} // namespace

SettingsFile SettingsFile::read(const fs::path& file)
{
    SettingsFile settings;
    settings.name_ = path_to_utf8(file);
    std::error_code ec;
    const auto link = fs::symlink_status(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        settings.set_error(settings.name_ + ": cannot be read (" + ec.message() + ")");
        return settings;
    }
    if (!fs::exists(link)) {
        settings.missing_ = true;
        return settings;
    }
    const auto target = fs::status(file, ec);
    if (!fs::exists(target)) {
        settings.set_error(settings.name_ + ": is a link to a file that does not exist");
        return settings;
    }
    if (fs::is_directory(target)) {
        settings.set_error(settings.name_ + ": is a folder; expected a JSON file");
        return settings;
    }
    std::string text;
    try {
        errno = 0;
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            const int error = errno;
            settings.set_error(settings.name_ + ": cannot be read (" +
                               (error ? std::strerror(error) : "cannot open it") + ")");
            return settings;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            settings.set_error(settings.name_ + ": cannot be read (read error)");
            return settings;
        }
    } catch (const std::exception& e) {
        settings.set_error(settings.name_ + ": cannot be read (" + e.what() + ")");
        return settings;
    }
    auto parsed = parse(text, settings.name_);
    parsed.missing_ = false;
    return parsed;
}

SettingsFile SettingsFile::parse(std::string_view text, std::string name)
{
    SettingsFile settings;
    settings.name_ = std::move(name);
    if (!json_depth_within(text)) {
        settings.set_error(settings.name_ + ": nested more than " + std::to_string(JSON_MAX_DEPTH) +
                           " levels deep");
        return settings;
    }
    // The parser keeps the last of two equal keys: a second "webhook_token": "" would
    // silently remove the token, so a repeated key is an error of its own.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> repeated;
    const auto watch = [&](int, ordered_json::parse_event_t event, ordered_json& parsed) {
        using Event = ordered_json::parse_event_t;
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::object_end) {
            if (!open_objects.empty())
                open_objects.pop_back();
        } else if (event == Event::key && !open_objects.empty() && parsed.is_string()) {
            if (!open_objects.back().insert(parsed.get<std::string>()).second && !repeated)
                repeated = parsed.get<std::string>();
        }
        return true;
    };
    ordered_json doc;
    try {
        doc = ordered_json::parse(text.begin(), text.end(), watch);
    } catch (const ordered_json::exception& e) {
        settings.set_error(settings.name_ + ": not valid JSON (" + parse_error_text(e.what()) +
                           ")");
        return settings;
    }
    if (repeated) {
        settings.set_error(settings.name_ + ": key \"" + *repeated +
                           "\" appears more than once; expected each key once");
        return settings;
    }
    if (!doc.is_object()) {
        settings.set_error(settings.name_ + ": expected one JSON object {...}, found " +
                           shown(doc));
        return settings;
    }
    settings.doc_ = std::move(doc);
    return settings;
}

void SettingsFile::set_error(std::string text)
{
    if (!error_)
        error_ = std::move(text);
    doc_ = ordered_json::object();
}

const ordered_json* SettingsFile::find(const char* key) const
{
    if (std::find(asked_keys_.begin(), asked_keys_.end(), key) == asked_keys_.end())
        asked_keys_.emplace_back(key);
    const auto it = doc_.find(key);
    return it == doc_.end() ? nullptr : &*it;
}

void SettingsFile::fail(std::string_view key, std::string_view expected)
{
    if (error_)
        return;
    std::string text =
        name_ + ": key \"" + std::string(key) + "\": expected " + std::string(expected);
    if (const auto* value = find(std::string(key).c_str()))
        text += ", found " + (secret_keys_.count(key) ? kind_of(*value) : shown(*value));
    error_ = std::move(text);
}

void SettingsFile::keep_secret(std::string key) { secret_keys_.insert(std::move(key)); }

void SettingsFile::refuse_unknown_keys()
{
    if (error_)
        return;
    for (const auto& [key, value] : doc_.items()) {
        if (std::find(asked_keys_.begin(), asked_keys_.end(), key) != asked_keys_.end())
            continue;
        std::string known;
        for (const auto& asked : asked_keys_)
            known += (known.empty() ? "\"" : ", \"") + asked + "\"";
        error_ = name_ + ": key \"" + key + "\" is not one of its keys (misspelt?); expected " +
                 (known.empty() ? "none" : "one of " + known);
        return;
    }
}

void SettingsFile::take(const char* key, std::string& target)
{
    if (const auto* value = find(key)) {
        if (value->is_string())
            target = value->get<std::string>();
        else
            fail(key, "a text in quotes");
    }
}

void SettingsFile::take(const char* key, bool& target)
{
    if (const auto* value = find(key)) {
        if (value->is_boolean())
            target = value->get<bool>();
        else
            fail(key, "true or false");
    }
}

void SettingsFile::take(const char* key, std::vector<std::string>& target)
{
    const auto* value = find(key);
    if (!value)
        return;
    std::vector<std::string> entries;
    if (value->is_array())
        for (const auto& entry : *value) {
            if (!entry.is_string()) {
                entries.clear();
                fail(key, "a list of texts in quotes");
                return;
            }
            entries.push_back(entry.get<std::string>());
        }
    else {
        fail(key, "a list of texts in quotes");
        return;
    }
    target = std::move(entries);
}

void SettingsFile::take_count(const char* key, std::size_t& target, std::size_t min,
                              std::size_t max)
{
    const auto* value = find(key);
    if (!value)
        return;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n >= min && n <= max) {
            target = static_cast<std::size_t>(n);
            return;
        }
    }
    fail(key, "a whole number from " + std::to_string(min) + " to " + std::to_string(max));
}

std::optional<std::string> keep_unreadable_aside(const fs::path& file)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec)))
        return std::nullopt;
    const auto stamp = format_local(system_now(), "%Y%m%d-%H%M%S");
    auto aside = file;
    aside += ".unreadable-" + stamp;
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
        aside = file;
        aside += ".unreadable-" + stamp + "-" + std::to_string(n);
    }
    fs::rename(file, aside, ec);
    if (ec)
        return "cannot move '" + path_to_utf8(file) + "' aside: " + ec.message();
    return std::nullopt;
}

std::optional<std::string> save_settings_file(const fs::path& file, std::string_view text,
                                              bool unreadable, FileReaders readers)
{
    if (unreadable)
        if (auto failed = keep_unreadable_aside(file))
            return failed;
    return replace_whole_file(file, text, readers).error;
}
