/*
 * Reads and writes whole files through C streams, reporting a failed open, read, write or close in
 * the return value.
 */
#include "signal/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string describe(int err, const std::filesystem::path& file)
{
    return std::string(std::strerror(err)) + ": '" + file.string() + "'";
}

std::FILE* open_file(const std::filesystem::path& file, const char* mode)
{
#ifdef _WIN32
    const std::wstring wmode(mode, mode + std::strlen(mode));
    return _wfopen(file.c_str(), wmode.c_str());
#else
    return std::fopen(file.c_str(), mode);
#endif
}

} // namespace

std::optional<std::string> write_whole_file(const std::filesystem::path& file, std::string_view bytes)
{
    // Cleared so that an older error is not reported as the cause; EIO fills in when a failing
    // call sets none.
    errno = 0;
    std::FILE* f = open_file(file, "wb");
    if (!f)
        return describe(errno ? errno : EIO, file);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Saved before fclose, which may change errno. The close is checked as well, because buffered
    // bytes may reach the file only then.
    const int write_errno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        return describe(write_errno ? write_errno : (errno ? errno : EIO), file);
    return std::nullopt;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file)
{
    std::FILE* f = open_file(file, "rb");
    if (!f)
        return std::nullopt;
    std::string out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // fread returns 0 both at the end and on an error; partial content is discarded.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return std::nullopt;
    return out;
}
