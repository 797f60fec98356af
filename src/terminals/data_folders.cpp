#include "terminals/data_folders.hpp"

#include <algorithm>
#include <cctype>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> terminal_base(const std::optional<fs::path>& appdata)
{
    // An unset APPDATA reads as the empty string: the base is then a relative path.
    const auto base = (appdata ? *appdata : fs::path()) / "MetaQuotes" / "Terminal";
    std::error_code ec;
    if (!fs::is_directory(base, ec))
        return std::nullopt;
    return base;
}

} // namespace

std::optional<fs::path> find_terminal_data_folder(const std::string& exe_path,
                                                  const std::optional<fs::path>& appdata)
{
    try {
        const auto base = terminal_base(appdata);
        if (!base)
            return std::nullopt;
        const auto wanted = text::to_upper(exe_path);
        std::error_code ec;
        for (fs::directory_iterator it(*base, ec), end; !ec && it != end; it.increment(ec)) {
            if (text::to_lower_ascii(path_to_utf8(it->path().filename())) == "common")
                continue;
            const auto origin = it->path() / "origin.txt";
            std::error_code file_ec;
            if (!fs::is_regular_file(origin, file_ec))
                continue;
            const auto bytes = read_whole_file(origin);
            if (!bytes || text::sanitize_utf8(*bytes) != *bytes)
                continue;
            if (text::to_upper(text::trim(*bytes)) == wanted)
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

fs::path files_folder_of(const fs::path& data_folder, const std::string& platform)
{
    return data_folder / (platform == "MT5" ? "MQL5" : "MQL4") / "Files";
}
