#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Keeps a second Velquor from writing the same history: an exclusive lock on a file beside
// the store, held until released or until the process ends (the system drops it then, so a
// killed process leaves nothing stale behind).
class StoreLock
{
public:
    StoreLock() = default;
    ~StoreLock();
    StoreLock(StoreLock&& other) noexcept;
    StoreLock& operator=(StoreLock&& other) noexcept;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    enum class Outcome
    {
        Taken,
        Held, // another process holds it
        Failed,
    };
    // Never waits. On Failed, *error says why.
    Outcome take(const std::filesystem::path& file, std::string* error);
    bool held() const;
    void release();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};
