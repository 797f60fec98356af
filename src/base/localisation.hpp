#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Interface texts in English, Vietnamese and Chinese. The tables are compiled in and
// never change; the current language is process-wide and read atomically from any thread.

using TextTable = std::unordered_map<std::string_view, std::string_view>;

struct LanguageEntry
{
    std::string_view code; // "en", "vi", "zh"
    const TextTable* texts;
};

// The three languages in their fixed order: "en", "vi", "zh". Defined in language_tables.cpp.
const std::array<LanguageEntry, 3>& LANGUAGES();

// The text of `key` in the current language; the key itself when the table lacks it.
// An unknown language code reads the English table.
std::string get_text(std::string_view key);

std::string current_language();
void set_current_language(std::string code);

// zorq_language.json beside the executable.
std::filesystem::path language_file_path();

// Reads the language file; missing leaves the language unchanged. One that cannot be read,
// or whose "language" is not a text, means "en" and gives the reason.
std::optional<std::string> load_language(const std::filesystem::path& file = language_file_path());

// Sets the language at once and writes the file. The error text when the file could not be
// written; the language stays set for this run all the same.
std::optional<std::string> save_language(const std::string& code,
                                         const std::filesystem::path& file = language_file_path());
