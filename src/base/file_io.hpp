#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Creates or truncates the file and writes the bytes in one piece.
// Returns the error text on failure ("Permission denied: '/path'").
std::optional<std::string> write_whole_file(const std::filesystem::path& file,
                                            std::string_view bytes);

struct ReplaceResult
{
    // The error text when the file could not be replaced ("No space left on device: '/path'").
    std::optional<std::string> error;
    // The rename was refused while a reader held the file open (Windows), so the file was
    // truncated and written in place instead.
    bool written_in_place = false;
};

enum class FileReaders
{
    AsUsual,   // the process's default permissions
    OwnerOnly, // secrets: readable and writable by the owner alone (where the system has modes)
};

// Replaces the file in one step, so that a reader sees the old bytes or the new ones, never
// an empty file or a mix: writes a temporary file in the same folder and renames it over
// the file. On failure the old file is left as it was and the temporary file is removed.
ReplaceResult replace_whole_file(const std::filesystem::path& file, std::string_view bytes,
                                 FileReaders readers = FileReaders::AsUsual);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);
