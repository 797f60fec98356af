#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Tells when a file of one name is written in any of a set of folders: inotify on Linux,
// ReadDirectoryChangesW on Windows. A folder that cannot be watched (missing, no handles
// left, another system) is simply not watched: the caller keeps polling as its fallback.
// One thread waits; any thread may wake it.
class FileChangeWatch
{
public:
    explicit FileChangeWatch(std::string file_name);
    ~FileChangeWatch();
    FileChangeWatch(const FileChangeWatch&) = delete;
    FileChangeWatch& operator=(const FileChangeWatch&) = delete;

    // Watches exactly these folders from now on: new ones are added (those that cannot be
    // are tried again at the next call), gone ones let go. Returns how many are watched.
    std::size_t watch(const std::vector<std::filesystem::path>& folders);

    // Waits until the file was written (closed after writing, or renamed into place) in a
    // watched folder, `limit` passes or wake() is called. True when the file changed.
    bool wait(std::chrono::milliseconds limit);

    // Ends the current or next wait at once. Any thread.
    void wake();

    // Folders watched now.
    std::size_t watched() const;

    // Once more than BURST_WAKES wake-ups within SETTLE were for other files only, how long
    // the changes go unheard after each (Linux): the latest a change of the file is told
    // while others keep changing beside it in a burst. One alert's signal files stay below.
    static constexpr std::chrono::milliseconds SETTLE{5};
    static constexpr int BURST_WAKES = 16;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
