#include "base/file_io.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "base/paths.hpp"
#include "base/windows_api.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string describe(int err, const fs::path& file)
{
    return std::string(std::strerror(err)) + ": '" + path_to_utf8(file) + "'";
}

std::FILE* open_file(const fs::path& file, const char* mode)
{
#ifdef _WIN32
    const std::wstring wmode(mode, mode + std::strlen(mode));
    return _wfopen(file.c_str(), wmode.c_str());
#else
    return std::fopen(file.c_str(), mode);
#endif
}

// Creates or truncates the file and writes the bytes; 0 or the errno of the failure. An
// owner-only file is created readable by its owner alone from the first byte on.
int write_bytes(const fs::path& file, std::string_view bytes, bool owner_only = false)
{
#ifndef _WIN32
    // Plain descriptors: a stdio stream would add an fstat and a buffer to every write, and
    // the signal files are written thousands of times a second.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd < 0)
        return errno ? errno : EIO;
    int err = 0;
    if (owner_only && ::fchmod(fd, 0600) != 0)
        err = errno;
    for (std::size_t done = 0; !err && done < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            err = n < 0 ? errno : EIO;
    }
    if (::close(fd) != 0 && !err && errno != EINTR)
        err = errno;
    return err;
#else
    (void)owner_only;
    errno = 0;
    std::FILE* f = open_file(file, "wb");
    if (!f)
        return errno ? errno : EIO;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int write_errno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        return write_errno ? write_errno : (errno ? errno : EIO);
    return 0;
#endif
}

// A fresh name beside the file, so that two writers (threads or processes) never share one.
fs::path temporary_beside(const fs::path& file)
{
    // Seeded once per thread: making a random_device for every name cost more CPU than the
    // write itself.
    thread_local std::mt19937_64 names{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    const auto name = names();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", static_cast<unsigned>(name >> 32),
                  static_cast<unsigned>(name & 0xFFFFFFFFu));
    auto temp = file;
    temp += suffix;
    return temp;
}

#ifdef _WIN32
// The Expert Advisor may hold the file open without delete sharing. Its reads take
// moments, so a few short retries usually get through.
constexpr int RENAME_ATTEMPTS = 4;

bool held_open(DWORD err)
{
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED ||
           err == ERROR_LOCK_VIOLATION;
}
#endif

} // namespace

std::optional<std::string> write_whole_file(const fs::path& file, std::string_view bytes)
{
    if (const int err = write_bytes(file, bytes))
        return describe(err, file);
    return std::nullopt;
}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept
{
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void ReplacedFile::release()
{
#ifndef _WIN32
    if (fd_ >= 0)
        ::close(fd_);
#endif
    fd_ = -1;
}

ReplaceResult replace_whole_file(const fs::path& file, std::string_view bytes, FileReaders readers,
                                 ReplacedFile* old)
{
    ReplaceResult result;
    const auto temp = temporary_beside(file);
    std::error_code ignored;
    if (const int err = write_bytes(temp, bytes, readers == FileReaders::OwnerOnly)) {
        fs::remove(temp, ignored);
        result.error = describe(err, file);
        return result;
    }
#ifdef _WIN32
    (void)old; // nothing to hold: the rename cannot go over an open file
    DWORD err = 0;
    for (int attempt = 0; attempt < RENAME_ATTEMPTS; ++attempt) {
        if (MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
            return result;
        err = GetLastError();
        if (!held_open(err))
            break;
        Sleep(1u << attempt);
    }
    fs::remove(temp, ignored);
    if (held_open(err)) {
        result.written_in_place = true;
        result.error = write_whole_file(file, bytes);
    } else {
        result.error = std::system_category().message(static_cast<int>(err)) + ": '" +
                       path_to_utf8(file) + "'";
    }
#else
    // Missing before the first write: then there is nothing to hold.
    ReplacedFile held(old ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)
                          : -1);
    if (std::rename(temp.c_str(), file.c_str()) != 0) {
        result.error = describe(errno, file);
        fs::remove(temp, ignored);
    } else if (old) {
        *old = std::move(held);
    }
#endif
    return result;
}

std::optional<std::string> read_whole_file(const fs::path& file)
{
    std::FILE* f = open_file(file, "rb");
    if (!f)
        return std::nullopt;
    std::string out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return std::nullopt;
    return out;
}
