/*
 * Finds the folders the program works from and converts paths to and from UTF-8. Failed lookups
 * are not reported as errors: get_exe_dir falls back to the working directory, and the two APPDATA
 * lookups return nullopt.
 */
#include "base/paths.hpp"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

fs::path get_exe_dir()
{
#ifdef _WIN32
    wchar_t buf[MAX_PATH * 4];
    // n is the length without the terminator; 0 means failure and leads to the working directory
    // below.
    const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    if (n > 0)
        return fs::path(std::wstring(buf, n)).parent_path();
#else
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return exe.parent_path();
#endif
    std::error_code cwd_ec;
    return fs::current_path(cwd_ec);
}

std::optional<fs::path> appdata_dir()
{
#ifdef _WIN32
    // Wide, so that a profile folder in any script survives.
    const wchar_t* value = _wgetenv(L"APPDATA");
#else
    const char* value = std::getenv("APPDATA");
#endif
    if (!value || !*value)
        return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> common_files_dir()
{
    auto base = appdata_dir();
    if (!base)
        return std::nullopt;
    return *base / "MetaQuotes" / "Terminal" / "Common" / "Files";
}

fs::path path_from_utf8(std::string_view text)
{
    // fs::path takes char8_t text as UTF-8 on each platform, while plain char would be read in the
    // native encoding.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const fs::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}
