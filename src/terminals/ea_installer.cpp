/*
 * Copies the EA file for each terminal's platform into the Experts folders that terminal may use,
 * and gathers a report for the user. setup_ea_files checks the sources, asks ea_destinations for
 * the target folders, and runs try_copy on each one. One successful copy is enough for a terminal
 * to count as a success. finish_ea_setup takes the result afterwards and logs the totals.
 */
#include "terminals/ea_installer.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/paths.hpp"
#include "terminals/data_folders.hpp"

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

std::string missing_sources_text(const fs::path& dir)
{
    return std::string("EA files not found!\n\n") +
           "Please place the following files in the same directory as this app:\n" + "- " +
           EA_FILE_MT4 + " (for MT4)\n" + "- " + EA_FILE_MT5 + " (for MT5)\n\n" +
           "App directory: " + path_to_utf8(dir);
}

} // namespace

// Lists the folder matched through origin.txt first, then the other data folders, and last the
// folder next to the executable, which is added even if no data folder exists. A platform other
// than "MT4" uses MQL5.
std::vector<EaDestination> ea_destinations(const TerminalInfo& terminal,
                                           const std::optional<fs::path>& appdata)
{
    const std::string sub = terminal.platform == "MT4" ? "MQL4" : "MQL5";
    std::vector<EaDestination> out;
    const auto matched = find_terminal_data_folder(terminal.exe_path, appdata);
    if (matched)
        out.push_back({"AppData-match", *matched / sub / "Experts"});
    // The full listing contains the matched folder again; skipping it avoids copying there twice.
    for (const auto& folder : get_all_appdata_terminal_folders(appdata))
        if (!matched || comparable(folder) != comparable(*matched))
            out.push_back({"AppData-all", folder / sub / "Experts"});
    std::string exe = terminal.exe_path;
    // Outside Windows a backslash is not a separator, and parent_path would come out empty.
    // "C:\MT5\terminal64.exe" leads to "C:/MT5/MQL5/Experts".
    std::replace(exe.begin(), exe.end(), '\\', '/');
    out.push_back({"Install", path_from_utf8(exe).parent_path() / sub / "Experts"});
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
    // Logged before the source check, so an attempt with no source files is recorded too.
    logger.alert_event("SETUP_EA", "User initiated EA setup");
    EaSetupResult result;
    const auto exists = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec);
    };
    // Stops just when both files are missing. With one present the run goes on, and terminals
    // needing the other are counted as failed one by one.
    if (!exists(source_dir / EA_FILE_MT4) && !exists(source_dir / EA_FILE_MT5)) {
        result.sources_missing = true;
        result.text = missing_sources_text(source_dir);
        return result;
    }

    for (const auto& terminal : terminals) {
        // A terminal without an executable path counts neither as success nor as failure.
        if (terminal.exe_path.empty())
            continue;
        const std::string platform = terminal.platform.empty() ? "MT5" : terminal.platform;
        // The conditional yields a temporary string; binding it to a const reference keeps it
        // alive to the end of this iteration.
        const std::string& broker = terminal.broker.empty() ? "Unknown" : terminal.broker;
        const auto source = source_dir / (platform == "MT4" ? EA_FILE_MT4 : EA_FILE_MT5);
        const std::string who = platform + " (" + broker + ")";
        if (!exists(source)) {
            result.blocks.push_back("⚠️ " + who + ": source EA file not found");
            ++result.failed;
            continue;
        }
        // The copy carries the filled-in platform, so ea_destinations and the source choice above
        // agree when the original was empty.
        TerminalInfo asked = terminal;
        asked.platform = platform;
        bool any = false;
        std::string details;
        // Goes on after a success so that each candidate folder gets the file. Two successes out
        // of three add 1 to success, and all three detail lines are shown.
        for (const auto& destination : ea_destinations(asked, appdata)) {
            const auto outcome = try_copy(source, destination.folder, destination.label, console);
            any = any || outcome.ok;
            details += "\n" + outcome.detail;
        }
        if (any) {
            result.blocks.push_back("✅ " + who + ":" + details);
            ++result.success;
        } else {
            result.blocks.push_back("❌ " + who + ": all attempts failed" + details);
            ++result.failed;
        }
    }

    std::string text = "Setup Complete!\n\n✅ Success: " + std::to_string(result.success) +
                       " terminal(s)\n❌ Failed : " + std::to_string(result.failed) +
                       " terminal(s)\n";
    // The line character takes several bytes in UTF-8, so it is appended as a string 45 times
    // instead of using the repeated-char constructor.
    for (int i = 0; i < 45; ++i)
        text += "─";
    for (const auto& block : result.blocks)
        text += "\n" + block;
    // The restart hint makes sense once at least one terminal has received a file.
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
