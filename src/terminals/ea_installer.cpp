#include "terminals/ea_installer.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/paths.hpp"
#include "terminals/data_folders.hpp"
#include "terminals/metaeditor.hpp"
#include "terminals/wine_process.hpp"

namespace fs = std::filesystem;

namespace {

// Letter case and separators made uniform, for telling two folder paths apart.
std::string comparable(const fs::path& p)
{
    auto s = path_to_utf8(p);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return c == '\\' ? '/' : static_cast<char>(std::tolower(c));
    });
    return s;
}

// A read-only file system is grouped with missing rights, so both get the same message.
bool is_permission_error(const std::error_code& ec)
{
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
           ec == std::errc::read_only_file_system;
}

std::string describe(const std::error_code& ec, const fs::path& p)
{
    return ec.message() + ": '" + path_to_utf8(p) + "'";
}

bool file_exists(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// What Setup EA copies for one platform.
struct EaPackage
{
    fs::path main_file;             // .ex4/.ex5, or .mq4/.mq5
    std::vector<fs::path> includes; // sources only: Include/Velquor/*.mqh
    bool sources = false;
};

std::optional<EaPackage> find_package(const fs::path& dir, bool mt4)
{
    if (const auto compiled = dir / (mt4 ? EA_FILE_MT4 : EA_FILE_MT5); file_exists(compiled))
        return EaPackage{compiled, {}, false};
    const auto source_dir = dir / EA_SOURCE_DIR;
    const auto source = source_dir / (mt4 ? EA_SOURCE_MT4 : EA_SOURCE_MT5);
    if (!file_exists(source))
        return std::nullopt;
    EaPackage package{source, {}, true};
    std::error_code ec;
    for (fs::directory_iterator it(source_dir / "Include" / "Velquor", ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().extension() == ".mqh")
            package.includes.push_back(it->path());
    return package;
}

std::optional<fs::path> install_folder(const TerminalInfo& terminal)
{
    if (terminal.wine_prefix) {
        const auto exe =
            unix_path_in_prefix(terminal.exe_path, path_from_utf8(*terminal.wine_prefix));
        return exe ? std::optional(exe->parent_path()) : std::nullopt;
    }
    std::string exe = terminal.exe_path;
    std::replace(exe.begin(), exe.end(), '\\', '/');
    return path_from_utf8(exe).parent_path();
}

std::optional<fs::path> appdata_of(const TerminalInfo& terminal,
                                   const std::optional<fs::path>& appdata)
{
    if (terminal.wine_prefix)
        return terminal.wine_appdata ? std::optional(path_from_utf8(*terminal.wine_appdata))
                                     : std::nullopt;
    return appdata;
}

// The compile step's line for the terminal's block, and whether it refuses the terminal.
struct CompileReport
{
    std::string line;
    bool failed = false;
};

CompileReport compile_copy(const EaPackage& package, const std::optional<fs::path>& experts,
                           const TerminalInfo& terminal, const std::string& who,
                           ConsoleLog& console)
{
    const auto name = path_to_utf8(package.main_file.filename());
    const auto by_hand = "open " + name + " in MetaEditor (F4 in MetaTrader) and press Compile";
    if (!experts) {
        console.log_message("⚠️ " + who + ": no copy in the terminal's own folder to compile",
                            "WARNING");
        return {"  [Compile] ⚠️ no copy in the terminal's own folder: " + by_hand};
    }
    const auto install = install_folder(terminal);
    const auto metaeditor = install ? find_metaeditor(*install) : std::nullopt;
    if (!metaeditor) {
        console.log_message("⚠️ " + who + ": MetaEditor not found, " + by_hand, "WARNING");
        return {"  [Compile] ⚠️ MetaEditor not found in " +
                (install ? path_to_utf8(*install) : terminal.exe_path) + ": " + by_hand};
    }
    CompileJob job;
    job.metaeditor = *metaeditor;
    job.source = *experts / package.main_file.filename();
    job.mql_folder = experts->parent_path();
    if (terminal.wine_prefix)
        job.wine_prefix = path_from_utf8(*terminal.wine_prefix);
    const auto outcome = compile_expert(job);
    if (outcome.compiled) {
        console.log_message("✅ " + name + " compiled, 0 errors: " + who, "SUCCESS");
        return {"  [Compile] ✅ compiled, 0 errors"};
    }
    std::string line = "  [Compile] ❌ " + outcome.summary;
    if (!outcome.had_errors)
        line += ": " + by_hand;
    const std::size_t shown = std::min<std::size_t>(outcome.error_lines.size(), 3);
    for (std::size_t i = 0; i < shown; ++i)
        line += "\n    " + outcome.error_lines[i];
    console.log_message("❌ " + name + " " + outcome.summary + ": " + who +
                            (shown ? " - " + outcome.error_lines[0] : ""),
                        "ERROR");
    return {line, outcome.had_errors};
}

std::string missing_sources_text(const fs::path& dir)
{
    return std::string("EA files not found!\n\n") +
           "Please place the following files in the same directory as this app:\n" + "- " +
           EA_FILE_MT4 + " (for MT4)\n" + "- " + EA_FILE_MT5 + " (for MT5)\n\n" +
           "App directory: " + path_to_utf8(dir);
}

} // namespace

std::vector<EaDestination> ea_destinations(const TerminalInfo& terminal,
                                           const std::optional<fs::path>& appdata)
{
    const std::string sub = terminal.platform == "MT4" ? "MQL4" : "MQL5";
    std::vector<EaDestination> out;
    const auto roaming = appdata_of(terminal, appdata);
    const auto matched = find_terminal_data_folder(terminal.exe_path, roaming);
    if (matched)
        out.push_back({"AppData-match", *matched / sub / "Experts"});
    for (const auto& folder : get_all_appdata_terminal_folders(roaming))
        if (!matched || comparable(folder) != comparable(*matched))
            out.push_back({"AppData-all", folder / sub / "Experts"});
    if (const auto install = install_folder(terminal))
        out.push_back({"Install", *install / sub / "Experts"});
    return out;
}

CopyOutcome try_copy(const fs::path& src, const fs::path& dest_dir, const std::string& label,
                     ConsoleLog& console)
{
    const auto dest = dest_dir / src.filename();
    // One error code runs through all the steps, and each step needs the previous one to have
    // succeeded, so the message below describes the first failure.
    std::error_code ec;
    fs::create_directories(dest_dir, ec);
    if (!ec)
        fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        // copy_file does not promise to keep the modification time, so the source's time is set on
        // the copy. An error here also leads to the failure branches below.
        const auto mtime = fs::last_write_time(src, ec);
        if (!ec)
            fs::last_write_time(dest, mtime, ec);
    }
    if (!ec) {
        console.log_message("✅ EA → " + path_to_utf8(dest), "SUCCESS");
        return {true, "  [" + label + "] ✅ " + path_to_utf8(dest)};
    }
    if (is_permission_error(ec)) {
        console.log_message("❌ Permission denied: " + path_to_utf8(dest_dir), "ERROR");
        return {false, "  [" + label + "] ❌ Permission denied: " + path_to_utf8(dest_dir)};
    }
    const auto error = describe(ec, dest);
    console.log_message("❌ Copy failed: " + error, "ERROR");
    return {false, "  [" + label + "] ❌ " + error};
}

EaSetupResult setup_ea_files(const std::vector<TerminalInfo>& terminals, const fs::path& source_dir,
                             const std::optional<fs::path>& appdata, ConsoleLog& console,
                             AppLogger& logger)
{
    logger.alert_event("SETUP_EA", "User initiated EA setup");
    EaSetupResult result;
    const auto mt4 = find_package(source_dir, true);
    const auto mt5 = find_package(source_dir, false);
    if (!mt4 && !mt5) {
        result.sources_missing = true;
        result.text = missing_sources_text(source_dir);
        return result;
    }

    int served = 0;
    for (const auto& terminal : terminals) {
        if (terminal.exe_path.empty())
            continue;
        ++served;
        const std::string platform = terminal.platform.empty() ? "MT5" : terminal.platform;
        const std::string& broker = terminal.broker.empty() ? "Unknown" : terminal.broker;
        const auto& package = platform == "MT4" ? mt4 : mt5;
        const std::string who = platform + " (" + broker + ")";
        if (!package) {
            result.blocks.push_back("⚠️ " + who + ": source EA file not found");
            ++result.failed;
            continue;
        }
        TerminalInfo asked = terminal;
        asked.platform = platform;
        bool any = false;
        std::string details;
        // The copy to compile: the terminal's own data folder, else its installation's.
        std::optional<fs::path> own, installed;
        for (const auto& destination : ea_destinations(asked, appdata)) {
            auto outcome =
                try_copy(package->main_file, destination.folder, destination.label, console);
            const auto include_dir = destination.folder.parent_path() / "Include" / "Velquor";
            for (const auto& include : package->includes) {
                if (!outcome.ok)
                    break;
                const auto copied = try_copy(include, include_dir, destination.label, console);
                if (!copied.ok)
                    outcome = copied;
            }
            any = any || outcome.ok;
            details += "\n" + outcome.detail;
            if (outcome.ok && destination.label == "AppData-match")
                own = destination.folder;
            if (outcome.ok && destination.label == "Install")
                installed = destination.folder;
        }
        bool compile_failed = false;
        if (any && package->sources) {
            const auto report = compile_copy(*package, own ? own : installed, asked, who, console);
            details += "\n" + report.line;
            compile_failed = report.failed;
        }
        if (any && !compile_failed) {
            result.blocks.push_back("✅ " + who + ":" + details);
            ++result.success;
        } else {
            result.blocks.push_back("❌ " + who +
                                    (any ? ": not compiled" : ": all attempts failed") + details);
            ++result.failed;
        }
    }

    // With no terminal the heading says what to do rather than report an empty success.
    std::string text =
        (served == 0 ? "No terminal found: start MetaTrader, then press Setup EA again"
                     : "Setup Complete!") +
        std::string("\n\n✅ Success: ") + std::to_string(result.success) +
        " terminal(s)\n❌ Failed : " + std::to_string(result.failed) + " terminal(s)\n";
    for (int i = 0; i < 45; ++i)
        text += "─";
    for (const auto& block : result.blocks)
        text += "\n" + block;
    if (result.success > 0)
        text += "\n\n⚠️ Important:\nRestart MetaTrader to load the new EA,\n"
                "then attach it to a chart and enable AutoTrading.";
    result.text = std::move(text);
    return result;
}

// Writes the closing log entry with both totals; a run that stopped for missing sources has no
// totals to log.
void finish_ea_setup(const EaSetupResult& result, AppLogger& logger)
{
    if (result.sources_missing)
        return;
    logger.alert_event("SETUP_COMPLETE", "Success: " + std::to_string(result.success) +
                                             ", Failed: " + std::to_string(result.failed));
}
