#include "history/store_lock.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

StoreLock::~StoreLock() { release(); }

#ifdef _WIN32

StoreLock::StoreLock(StoreLock&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
{
}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept
{
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

StoreLock::Outcome StoreLock::take(const std::filesystem::path& file, std::string* error)
{
    release();
    // No sharing: a second open, from any process, fails while this handle lives.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
            return Outcome::Held;
        if (error)
            *error = "cannot open its lock file (Windows error " + std::to_string(code) + ")";
        return Outcome::Failed;
    }
    handle_ = h;
    return Outcome::Taken;
}

bool StoreLock::held() const { return handle_ != nullptr; }

void StoreLock::release()
{
    if (handle_) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
}

#else

StoreLock::StoreLock(StoreLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
{
}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept
{
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

StoreLock::Outcome StoreLock::take(const std::filesystem::path& file, std::string* error)
{
    release();
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = std::string("cannot open its lock file: ") + std::strerror(errno);
        return Outcome::Failed;
    }
    // flock, not fcntl: SQLite's own fcntl locks on the store would be dropped by any close
    // of another descriptor of the same file, and this one is a file of its own anyway.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return Outcome::Held;
        if (error)
            *error = std::string("cannot lock its lock file: ") + std::strerror(err);
        return Outcome::Failed;
    }
    fd_ = fd;
    return Outcome::Taken;
}

bool StoreLock::held() const { return fd_ >= 0; }

void StoreLock::release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

#endif
