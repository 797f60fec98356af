#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The file that a replace renamed over, still open. The file system frees its blocks when
// the last handle goes, and on ext4 mounted with discard that waits for the device (up to
// milliseconds); holding it lets the caller pay that later, off its hot path. Empty on
// Windows, where the rename cannot go over an open file. Closed on destruction.
class ReplacedFile
{
public:
    ReplacedFile() = default;
    explicit ReplacedFile(int fd)
        : fd_(fd)
    {
    }
    ReplacedFile(ReplacedFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    ReplacedFile& operator=(ReplacedFile&& other) noexcept;
    ~ReplacedFile() { release(); }

    bool held() const { return fd_ >= 0; }
    // Lets go of the old file; its blocks are freed now.
    void release();

private:
    int fd_ = -1;
};

// Replaces the file in one step, so that a reader sees the old bytes or the new ones, never
// an empty file or a mix: writes a temporary file in the same folder and renames it over
// the file. On failure the old file is left as it was and the temporary file is removed.
// With `old`, the file renamed over is handed out held open instead of freed at once.
ReplaceResult replace_whole_file(const std::filesystem::path& file, std::string_view bytes,
                                 FileReaders readers = FileReaders::AsUsual,
                                 ReplacedFile* old = nullptr);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);
