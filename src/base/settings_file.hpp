#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"

// One rule for every settings file we read. A missing file gives the defaults. A file that
// is there but cannot be read, is not JSON, repeats a key, or holds a value of the wrong
// type or out of range is an error that names the file, the key and what was expected:
// the caller then keeps its defaults and fails closed (refuses to start, or leaves its
// feature off) instead of running on half of what the user wrote.
class SettingsFile
{
public:
    // Reads and parses the file; never throws.
    static SettingsFile read(const std::filesystem::path& file);
    // The same rule for text already in hand; `name` is what the messages call it.
    static SettingsFile parse(std::string_view text, std::string name);

    bool missing() const { return missing_; }
    bool ok() const { return !error_; }
    // The first error met: "zorq_webhook.json: "require_token" must be true or false".
    const std::optional<std::string>& error() const { return error_; }
    // The top-level object; empty when the file is missing or broken.
    const nlohmann::ordered_json& doc() const { return doc_; }

    // Each takes one key when it is present and valid; a missing key leaves the target as
    // it is, a wrong one records the error and leaves it too.
    void take(const char* key, std::string& target);
    void take(const char* key, bool& target);
    void take(const char* key, std::vector<std::string>& target);
    void take_count(const char* key, std::size_t& target, std::size_t min, std::size_t max);
    // The value under key, or nothing when it is absent (or the file is broken).
    const nlohmann::ordered_json* find(const char* key) const;

    // Records that key holds something else than `expected` (a phrase: "a list of texts").
    void fail(std::string_view key, std::string_view expected);
    // The messages about this key name the kind of its value, never the value: a token
    // must not reach the console or the log.
    void keep_secret(std::string key);
    // After every key has been taken: a key nobody asked for is an error. For the files that
    // guard access, where a misspelt "webhook_token" would leave the server open.
    void refuse_unknown_keys();

private:
    SettingsFile() = default;
    void set_error(std::string text);

    std::string name_;
    bool missing_ = false;
    std::optional<std::string> error_;
    nlohmann::ordered_json doc_ = nlohmann::ordered_json::object();
    std::set<std::string, std::less<>> secret_keys_;
    mutable std::vector<std::string> asked_keys_; // by find(), in the order asked
};

// Moves a file that could not be read out of the way, so that a save never destroys what
// the user wrote: "<name>.unreadable-<YYYYMMDD-HHMMSS>" beside it. Nothing when it has gone
// (or was never there); the error text when it could not be moved.
std::optional<std::string> keep_unreadable_aside(const std::filesystem::path& file);

// Replaces a settings file with `text` (replace_whole_file). With `unreadable`, the file there
// could not be read and is first kept aside as above. The error text when either step fails.
std::optional<std::string> save_settings_file(const std::filesystem::path& file,
                                              std::string_view text, bool unreadable,
                                              FileReaders readers = FileReaders::AsUsual);
