#include "terminals/process_listing.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "base/text.hpp"

#ifdef _WIN32
// tlhelp32.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on
#else
#include <fstream>
#include <iterator>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "terminals/data_folders.hpp"
#include "terminals/wine_process.hpp"
#endif

namespace fs = std::filesystem;

namespace {

bool names_metatrader(const std::string& text)
{
    const auto lower = text::to_lower_ascii(text);
    return lower.find("terminal") != std::string::npos ||
           lower.find("metatrader") != std::string::npos;
}

#ifdef _WIN32

std::string to_utf8(const wchar_t* text, int length)
{
    if (length <= 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

class ToolhelpProcessListing : public ProcessListing
{
public:
    std::vector<RunningProcess> list() override
    {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            throw std::runtime_error("CreateToolhelp32Snapshot failed with error " +
                                     std::to_string(GetLastError()));
        std::vector<RunningProcess> out;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            RunningProcess process;
            process.pid = std::to_string(entry.th32ProcessID);
            process.name = to_utf8(entry.szExeFile, static_cast<int>(wcslen(entry.szExeFile)));
            // The image name filter comes first, as the listing's "where" clause did, so
            // that only a handful of processes are opened.
            if (names_metatrader(process.name)) {
                if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                           entry.th32ProcessID)) {
                    wchar_t path[32768];
                    DWORD size = static_cast<DWORD>(std::size(path));
                    if (QueryFullProcessImageNameW(h, 0, path, &size))
                        process.exe_path = to_utf8(path, static_cast<int>(size));
                    CloseHandle(h);
                }
            }
            out.push_back(std::move(process));
        }
        CloseHandle(snapshot);
        return out;
    }
};

#else

std::string read_proc_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> command_line_of(const fs::path& proc_dir)
{
    const auto line = read_proc_file(proc_dir / "cmdline");
    std::vector<std::string> args;
    for (const auto arg : text::split(line, '\0'))
        args.emplace_back(arg);
    // Wine pads the command line it rewrites with empty arguments.
    while (!args.empty() && args.back().empty())
        args.pop_back();
    return args;
}

std::optional<fs::path> home_of_owner(const fs::path& proc_dir)
{
    struct stat st
    {
    };
    if (::stat(proc_dir.c_str(), &st) != 0)
        return std::nullopt;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return std::nullopt;
    return fs::path(found->pw_dir);
}

// A terminal that Wine runs takes its Windows image's name and path and its prefix. The
// environment and working folder are readable for the user's own processes only; for
// others the prefix is the owner's ~/.wine. Where the executable may not be read, only a
// command line naming a Windows path tells Wine's processes from others.
void name_wine_image(const fs::path& proc_dir, const std::string& comm, bool surely_wine,
                     RunningProcess& process)
{
    const auto argument = wine_image_argument(command_line_of(proc_dir), comm);
    if (!argument || (!surely_wine && !is_windows_path(*argument)))
        return;
    const auto cut = argument->find_last_of("/\\");
    process.name = cut == std::string::npos ? *argument : argument->substr(cut + 1);
    if (!names_metatrader(process.name))
        return;
    std::error_code ec;
    const auto cwd = fs::read_symlink(proc_dir / "cwd", ec);
    const auto prefix =
        wine_prefix_of(read_proc_file(proc_dir / "environ"), cwd, home_of_owner(proc_dir));
    if (!prefix)
        return;
    process.exe_path = wine_windows_path(*argument, cwd, *prefix);
    process.wine_prefix = prefix->string();
}

class ProcProcessListing : public ProcessListing
{
public:
    std::vector<RunningProcess> list() override
    {
        std::error_code ec;
        fs::directory_iterator it("/proc", ec);
        if (ec)
            throw std::runtime_error("cannot list /proc: " + ec.message());
        std::vector<std::pair<long, RunningProcess>> found;
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec)
                break;
            const auto pid = it->path().filename().string();
            if (pid.empty() || !std::all_of(pid.begin(), pid.end(),
                                            [](unsigned char c) { return std::isdigit(c); }))
                continue;
            RunningProcess process;
            process.pid = pid;
            std::ifstream comm(it->path() / "comm");
            if (!comm || !std::getline(comm, process.name))
                continue; // gone meanwhile
            const auto comm_name = process.name;
            std::error_code link_ec;
            const auto exe = fs::read_symlink(it->path() / "exe", link_ec);
            if (!link_ec)
                process.exe_path = exe.string();
            // comm keeps only 15 bytes of the name; the executable's own name is whole.
            if (!process.exe_path.empty())
                process.name = exe.filename().string();
            if (link_ec || is_wine_loader(process.name)) {
                process.exe_path.clear();
                name_wine_image(it->path(), comm_name, !link_ec, process);
            }
            found.emplace_back(std::stol(pid), std::move(process));
        }
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<RunningProcess> out;
        out.reserve(found.size());
        for (auto& [pid, process] : found)
            out.push_back(std::move(process));
        return out;
    }
};

#endif

} // namespace

std::unique_ptr<ProcessListing> make_system_process_listing()
{
#ifdef _WIN32
    return std::make_unique<ToolhelpProcessListing>();
#else
    return std::make_unique<ProcProcessListing>();
#endif
}

std::string platform_for_path(const std::string& exe_path)
{
    const auto lower = text::to_lower_ascii(exe_path);
    if (exe_path.find("64") != std::string::npos ||
        lower.find("metatrader 5") != std::string::npos || lower.find("mt5") != std::string::npos)
        return "MT5";
    return "MT4";
}

std::vector<ProcessEntry> get_running_mt_processes(ProcessListing& listing, std::ostream& out)
{
    std::vector<ProcessEntry> entries;
    try {
        for (const auto& process : listing.list()) {
            if (!names_metatrader(process.name))
                continue;
            const std::string path(text::trim(process.exe_path));
            if (path.empty() || !names_metatrader(path))
                continue;
            entries.push_back({std::string(text::trim(process.pid)), path, platform_for_path(path),
                               process.wine_prefix});
        }
    } catch (const std::exception& e) {
        try {
            out << "Error getting MT processes: " << e.what() << std::endl;
        } catch (...) {
        }
    }
    return entries;
}
