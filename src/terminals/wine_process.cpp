#include "terminals/wine_process.hpp"

#include <algorithm>
#include <cctype>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "terminals/data_folders.hpp"

namespace fs = std::filesystem;

namespace {

std::string image_name(const std::string& argument)
{
    const auto cut = argument.find_last_of("/\\");
    return cut == std::string::npos ? argument : argument.substr(cut + 1);
}

bool names_exe(const std::string& name)
{
    // A bare ".exe" has four characters and is no program name.
    return text::to_lower_ascii(name).ends_with(".exe") && name.size() > 4;
}

} // namespace

bool is_wine_loader(const std::string& exe_file_name)
{
    return exe_file_name == "wine" || exe_file_name == "wine64" ||
           exe_file_name == "wine-preloader" || exe_file_name == "wine64-preloader";
}

std::optional<std::string> wine_image_argument(const std::vector<std::string>& args,
                                               const std::string& comm)
{
    if (!args.empty() && names_exe(image_name(args.front())))
        return args.front();
    if (!names_exe(comm))
        return std::nullopt;
    // Linux cuts comm to 15 characters; "terminal64.exe" has 14 and fits. With the arguments wine
    // and Z:\mt5\Terminal64.exe and this comm, the second argument is returned, since case is
    // ignored.
    const auto wanted = text::to_lower_ascii(comm);
    for (const auto& arg : args)
        if (text::to_lower_ascii(image_name(arg)) == wanted)
            return arg;
    return comm;
}

std::optional<std::string> windows_path_in_prefix(const fs::path& unix_path, const fs::path& prefix)
{
    try {
        std::error_code ec;
        // Links are resolved here as they are for each drive below, so the two can be compared
        // part by part; the file itself need not exist.
        const auto target = fs::weakly_canonical(unix_path, ec);
        if (ec)
            return std::nullopt;
        std::optional<std::string> best;
        std::size_t best_depth = 0;
        for (fs::directory_iterator it(prefix / "dosdevices", ec), end; !ec && it != end;
             it.increment(ec)) {
            const auto name = it->path().filename().string();
            if (name.size() != 2 || name[1] != ':' ||
                !std::isalpha(static_cast<unsigned char>(name[0])))
                continue;
            // A code of its own: a broken drive link skips that drive, while an error in ec would
            // end the loop.
            std::error_code link_ec;
            const auto drive = fs::canonical(it->path(), link_ec);
            if (link_ec)
                continue;
            const auto depth = static_cast<std::size_t>(std::distance(drive.begin(), drive.end()));
            // Whole path parts are compared, so a drive at /a/b does not hold /a/bc. For
            // /home/u/.wine/drive_c/MT5/terminal64.exe, z: at / matches with depth 1 and c: at
            // drive_c with depth 5, so the result is C:\MT5\terminal64.exe.
            const auto [drive_end, target_at] =
                std::mismatch(drive.begin(), drive.end(), target.begin(), target.end());
            if (drive_end != drive.end() || (best && depth <= best_depth))
                continue;
            std::string path(1,
                             static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
            path += ":";
            for (auto part = target_at; part != target.end(); ++part)
                if (!part->empty())
                    path += "\\" + path_to_utf8(*part);
            // "C:" alone would mean the current folder of that drive, so its root gets a
            // backslash.
            if (path.size() == 2)
                path += "\\";
            best = std::move(path);
            best_depth = depth;
        }
        return best;
    } catch (...) {
        return std::nullopt;
    }
}

std::string wine_windows_path(const std::string& image_argument, const fs::path& cwd,
                              const fs::path& prefix)
{
    if (is_windows_path(image_argument))
        return image_argument;
    std::string unix_form = image_argument;
    std::replace(unix_form.begin(), unix_form.end(), '\\', '/');
    // The working folder of another user's process cannot be read.
    if (!unix_form.starts_with('/') && !cwd.is_absolute())
        return image_argument;
    const auto unix_path =
        unix_form.starts_with('/') ? fs::path(unix_form) : cwd / fs::path(unix_form);
    return windows_path_in_prefix(unix_path, prefix).value_or(image_argument);
}

std::optional<fs::path> wine_prefix_of(const std::string& environ_block, const fs::path& cwd,
                                       const std::optional<fs::path>& home)
{
    constexpr std::string_view key = "WINEPREFIX=";
    std::optional<std::string> value;
    for (const auto entry : text::split(environ_block, '\0'))
        if (entry.starts_with(key)) {
            value = std::string(entry.substr(key.size())); // the first one, as getenv's
            break;
        }
    // An empty value, or a relative one without an absolute cwd, falls through to the home folder.
    if (value && !value->empty()) {
        const fs::path prefix(*value);
        if (prefix.is_absolute())
            return prefix;
        if (cwd.is_absolute())
            return cwd / prefix;
    }
    if (home && !home->empty())
        return *home / ".wine";
    return std::nullopt;
}

std::optional<fs::path> unix_path_in_prefix(const std::string& windows_path, const fs::path& prefix)
{
    try {
        if (windows_path.size() < 3 || windows_path[1] != ':' ||
            !std::isalpha(static_cast<unsigned char>(windows_path[0])) ||
            (windows_path[2] != '\\' && windows_path[2] != '/'))
            return std::nullopt;
        const char letter =
            static_cast<char>(std::tolower(static_cast<unsigned char>(windows_path[0])));
        std::error_code ec;
        auto drive = fs::canonical(prefix / "dosdevices" / (std::string(1, letter) + ":"), ec);
        if (ec) {
            if (letter != 'c')
                return std::nullopt;
            drive = prefix / "drive_c";
        }
        for (const auto part : text::split(std::string_view(windows_path).substr(3), '\\'))
            for (const auto piece : text::split(part, '/'))
                if (!piece.empty())
                    drive /= path_from_utf8(piece);
        return drive;
    } catch (...) {
        return std::nullopt;
    }
}
