/*
 * Finds terminal data folders on disk and links them to an executable. The search lists the base
 * folder, decodes each origin.txt to UTF-8 and compares the result with the executable's path in a
 * normalised form. File system errors and exceptions do not reach the callers of the listing
 * functions: an unreadable entry is skipped, and a failed listing ends with what was found so far.
 * The remaining functions locate the application-data folders inside a Wine prefix and build the
 * path of the Files folder.
 */
#include "terminals/data_folders.hpp"

#include <algorithm>
#include <cctype>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace {

// A missing base folder and one that cannot be examined both give nothing, which the callers treat
// as no terminals.
std::optional<fs::path> terminal_base(const std::optional<fs::path>& appdata)
{
    // An unset APPDATA reads as the empty string: the base is then a relative path.
    const auto base = (appdata ? *appdata : fs::path()) / "MetaQuotes" / "Terminal";
    std::error_code ec;
    if (!fs::is_directory(base, ec))
        return std::nullopt;
    return base;
}

// Writes one code point as one to four bytes, six bits per continuation byte. U+20AC takes the
// three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Nothing for an odd length or an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool big_endian)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    // Takes a byte index, not a unit index. Going through unsigned char keeps bytes from 0x80 up
    // from being sign-extended; the little-endian bytes 43 00 give 0x0043.
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto hi = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
        const auto lo = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        if (cp >= 0xDC00 && cp < 0xE000)
            return std::nullopt;
        if (cp >= 0xD800 && cp < 0xDC00) {
            // Checked before the second half is read, so text ending in a high surrogate does not
            // read past the end.
            if (i + 2 >= bytes.size())
                return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low >= 0xE000)
                return std::nullopt;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step below skips the second half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append_utf8(out, cp);
    }
    return out;
}

bool is_separator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// Upper case, one kind of separator for Windows paths, no trailing separators.
std::string comparable_path(std::string_view path, bool windows)
{
    // "c:/Apps/mt5/" becomes "C:\APPS\MT5" under Windows rules. The loop stops at one character,
    // so the root "/" is kept.
    auto out = text::to_upper(path);
    if (windows)
        std::replace(out.begin(), out.end(), '/', '\\');
    while (out.size() > 1 && is_separator(out.back(), windows))
        out.pop_back();
    return out;
}

} // namespace

std::optional<std::string> decode_origin_text(std::string_view bytes)
{
    std::optional<std::string> decoded;
    if (bytes.starts_with("\xFF\xFE"))
        decoded = utf16_to_utf8(bytes.substr(2), false);
    else if (bytes.starts_with("\xFE\xFF"))
        decoded = utf16_to_utf8(bytes.substr(2), true);
    else {
        if (bytes.starts_with("\xEF\xBB\xBF"))
            bytes.remove_prefix(3);
        // Bytes that sanitising would change are not valid UTF-8, so they are refused rather than
        // repaired.
        if (text::sanitize_utf8(bytes) == bytes)
            decoded = std::string(bytes);
    }
    if (!decoded)
        return std::nullopt;
    return std::string(text::trim(*decoded));
}

bool is_windows_path(std::string_view path)
{
    // The length test comes first because three characters are read. "C:" alone and "C:dir" do not
    // count, as no separator follows the colon.
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return drive || path.starts_with("\\\\");
}

bool origin_names_executable(std::string_view origin, std::string_view exe_path)
{
#ifdef _WIN32
    const bool windows = true;
#else
    // Off Windows the executable's path decides: a path in Windows form, as under Wine, gets both
    // separators, others just '/'. Letter case is ignored either way.
    const bool windows = is_windows_path(exe_path);
#endif
    if (text::trim(origin).empty())
        return false;
    const auto wanted = comparable_path(text::trim(origin), windows);
    const auto exe = comparable_path(exe_path, windows);
    if (wanted == exe)
        return true;
    const auto cut = exe.find_last_of(windows ? "\\/" : "/");
    // "C:\MT5\terminal64.exe" is cut at index 6, leaving "C:\MT5" to compare. A separator at index
    // 0 is left out, since the folder part would be empty.
    return cut != std::string::npos && cut > 0 &&
           wanted == comparable_path(exe.substr(0, cut), windows);
}

std::optional<fs::path> find_terminal_data_folder(const std::string& exe_path,
                                                  const std::optional<fs::path>& appdata)
{
    try {
        const auto base = terminal_base(appdata);
        if (!base)
            return std::nullopt;
        std::error_code ec;
        // The error_code forms make a listing failure end the loop instead of throwing.
        for (fs::directory_iterator it(*base, ec), end; !ec && it != end; it.increment(ec)) {
            if (text::to_lower_ascii(path_to_utf8(it->path().filename())) == "common")
                continue;
            const auto origin = it->path() / "origin.txt";
            // Kept apart from ec, which controls the loop, so that trouble with one entry skips
            // that entry and not the rest.
            std::error_code file_ec;
            if (!fs::is_regular_file(origin, file_ec))
                continue;
            const auto bytes = read_whole_file(origin);
            if (!bytes)
                continue;
            const auto text = decode_origin_text(*bytes);
            if (text && origin_names_executable(*text, exe_path))
                return it->path();
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::vector<fs::path> get_all_appdata_terminal_folders(const std::optional<fs::path>& appdata)
{
    std::vector<fs::path> folders;
    try {
        const auto base = terminal_base(appdata);
        if (!base)
            return folders;
        std::error_code ec;
        for (fs::directory_iterator it(*base, ec), end; !ec && it != end; it.increment(ec)) {
            const auto name = text::to_lower_ascii(path_to_utf8(it->path().filename()));
            std::error_code type_ec;
            if (name == "common" || name == "community" || !it->is_directory(type_ec))
                continue;
            folders.push_back(it->path());
        }
    } catch (...) {
    }
    return folders;
}

std::vector<fs::path> wine_appdata_folders(const fs::path& prefix)
{
    std::vector<fs::path> folders;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(prefix / "drive_c" / "users", ec), end; !ec && it != end;
             it.increment(ec)) {
            // Built from parts so that the separators are the platform's own.
            for (const auto& roaming :
                 {fs::path("AppData") / "Roaming", fs::path("Application Data")}) {
                const auto folder = it->path() / roaming;
                std::error_code type_ec;
                // At most one folder per user: when both names exist, AppData/Roaming is taken and
                // the older one is not tried.
                if (fs::is_directory(folder, type_ec)) {
                    folders.push_back(folder);
                    break;
                }
            }
        }
    } catch (...) {
    }
    return folders;
}

fs::path files_folder_of(const fs::path& data_folder, const std::string& platform)
{
    // Any platform other than exactly "MT5", an empty one included, gives MQL4.
    return data_folder / (platform == "MT5" ? "MQL5" : "MQL4") / "Files";
}
