#include "signal/signal_file_writer.hpp"

#include <algorithm>
#include <cctype>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "signal/number_format.hpp"
#include "terminals/terminal_registry.hpp"

namespace fs = std::filesystem;

SignalFolders process_signal_folders() { return SignalFolders{{}, appdata_dir}; }

std::string format_signal_line(const ParsedSignal& signal, const std::string& fallback_id)
{
    std::string line = signal._signal_id.value_or(fallback_id);
    for (const std::string* field : {&signal.close_comment, &signal.open_action}) {
        line.push_back('|');
        line += *field;
    }
    line.push_back('|');
    line += format_float(signal.open_lot);
    line.push_back('|');
    line += signal.open_comment;
    line.push_back('|');
    line += signal.symbol;
    line.push_back('|');
    line += format_float(signal.price);
    line.push_back('|');
    line += format_whole(signal.sl);
    line.push_back('|');
    line += format_whole(signal.tp);
    return line;
}

SignalFileWriter::SignalFileWriter(SignalFolders folders, const TerminalRegistry& terminals,
                                   ConsoleLog& console, AppLogger& logger, WallClock clock)
    : folders_(std::move(folders))
    , terminals_(terminals)
    , console_(console)
    , logger_(logger)
    , ids_(std::move(clock))
{
}

fs::path SignalFileWriter::local_file(const char* name) const
{
    return folders_.working_dir.empty() ? fs::path(name) : folders_.working_dir / name;
}

std::optional<std::string> SignalFileWriter::replace_signal_file(const fs::path& file,
                                                                 const std::string& bytes)
{
    auto result = replace_whole_file(file, bytes);
    if (result.written_in_place)
        console_.log_message("⚠️ Signal file in use, written in place: " + path_to_utf8(file),
                             "WARNING");
    return std::move(result.error);
}

int SignalFileWriter::write_signal_v3(const ParsedSignal& signal)
{
    try {
        const auto line =
            format_signal_line(signal, signal._signal_id ? std::string() : ids_.next());
        std::string error;
        const auto bytes = text::to_latin1(line, &error);
        if (!bytes) {
            console_.log_message("Error writing signal: " + error, "ERROR");
            logger_.error("Error writing signal v3.1: " + error);
            return 0;
        }

        std::lock_guard lock(files_mutex_);
        if (closed_) {
            console_.log_message("Signal not written: shutting down", "WARNING");
            return 0;
        }
        const auto local = local_file(SIGNAL_FILE);
        if (const auto failure = replace_signal_file(local, *bytes)) {
            console_.log_message("Error writing signal: " + *failure, "ERROR");
            logger_.error("Error writing signal v3.1: " + *failure);
            return 0;
        }
        std::error_code ec;
        const auto absolute = fs::absolute(local, ec);
        console_.log_message("Local: " + path_to_utf8(ec ? local : absolute), "INFO");

        const auto appdata = folders_.appdata ? folders_.appdata() : std::nullopt;
        if (!appdata)
            console_.log_message("Cannot write to Common Files: APPDATA is not set", "WARNING");
        else
            write_common_files(*appdata, *bytes);

        const auto terminals = terminals_.snapshot();
        // Each Wine prefix has Common Files of its own, written once for all its enabled
        // terminals.
        std::vector<std::string> wine_appdata;
        for (const auto& terminal : *terminals) {
            if (!terminal.enabled || !terminal.wine_appdata || terminal.wine_appdata->empty() ||
                std::find(wine_appdata.begin(), wine_appdata.end(), *terminal.wine_appdata) !=
                    wine_appdata.end())
                continue;
            wine_appdata.push_back(*terminal.wine_appdata);
            if (std::find(wine_appdata_written_.begin(), wine_appdata_written_.end(),
                          *terminal.wine_appdata) == wine_appdata_written_.end())
                wine_appdata_written_.push_back(*terminal.wine_appdata);
            write_common_files(path_from_utf8(*terminal.wine_appdata), *bytes);
        }

        int count = 0;
        for (const auto& terminal : *terminals) {
            if (!terminal.enabled || !terminal.files_path || terminal.files_path->empty())
                continue;
            const auto folder = path_from_utf8(*terminal.files_path);
            std::error_code dir_ec;
            fs::create_directories(folder, dir_ec);
            if (dir_ec) {
                console_.log_message("Failed to write: " + dir_ec.message() + ": '" +
                                         path_to_utf8(folder) + "'",
                                     "ERROR");
                continue;
            }
            if (const auto failure = replace_signal_file(folder / SIGNAL_FILE, *bytes)) {
                console_.log_message("Failed to write: " + *failure, "ERROR");
                continue;
            }
            ++count;
            console_.log_message("Signal -> " + terminal.broker + " (" + terminal.login + ")",
                                 "SUCCESS");
        }

        console_.log_message("Signal v3.1 sent to " + std::to_string(count) +
                                 " terminal(s): " + text::escape_outside(line),
                             "SUCCESS");
        logger_.alert_event("SIGNAL_SENT",
                            "Signal v3.1 sent to " + std::to_string(count) + " terminals");
        return count;
    } catch (const std::exception& e) {
        console_.log_message(std::string("Error writing signal: ") + e.what(), "ERROR");
        logger_.error(std::string("Error writing signal v3.1: ") + e.what());
        return 0;
    }
}

void SignalFileWriter::write_common_files(const fs::path& appdata, const std::string& bytes)
{
    const auto common = appdata / "MetaQuotes" / "Terminal" / "Common" / "Files";
    std::error_code ec;
    fs::create_directories(common, ec);
    const auto target = common / SIGNAL_FILE;
    if (ec)
        console_.log_message("Cannot write to Common Files: " + ec.message() + ": '" +
                                 path_to_utf8(common) + "'",
                             "WARNING");
    else if (const auto failure = replace_signal_file(target, bytes))
        console_.log_message("Cannot write to Common Files: " + *failure, "WARNING");
    else
        console_.log_message("Common: " + path_to_utf8(target), "INFO");
}

namespace {

bool remove_if_present(const fs::path& file)
{
    std::error_code ec;
    return fs::is_regular_file(file, ec) && fs::remove(file, ec) && !ec;
}

bool is_common(const fs::path& name)
{
    return text::to_lower_ascii(path_to_utf8(name)) == "common";
}

// Signal and feedback files in Common Files and in every data folder under one roaming
// folder: also of terminals that are not running or not enabled.
int remove_from_tree(const fs::path& appdata)
{
    int count = 0;
    const auto terminal_root = appdata / "MetaQuotes" / "Terminal";
    for (const char* name : {SIGNAL_FILE, FEEDBACK_FILE})
        count += remove_if_present(terminal_root / "Common" / "Files" / name);
    std::error_code ec;
    for (fs::directory_iterator it(terminal_root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (is_common(it->path().filename()) || !it->is_directory(type_ec))
            continue;
        for (const char* mql : {"MQL4", "MQL5"})
            for (const char* name : {SIGNAL_FILE, FEEDBACK_FILE})
                count += remove_if_present(it->path() / mql / "Files" / name);
    }
    return count;
}

} // namespace

int SignalFileWriter::cleanup_signal_files()
{
    std::lock_guard lock(files_mutex_);
    return remove_signal_files();
}

int SignalFileWriter::close_signal_files()
{
    std::lock_guard lock(files_mutex_);
    closed_ = true;
    return remove_signal_files();
}

int SignalFileWriter::remove_signal_files()
{
    console_.print("🧹 Cleaning up signal files...");
    int count = 0;
    try {
        for (const char* name : {SIGNAL_FILE, FEEDBACK_FILE})
            count += remove_if_present(local_file(name));

        // APPDATA's tree, then the tree of every Wine prefix written to or listed now.
        std::vector<fs::path> trees;
        if (const auto appdata = folders_.appdata ? folders_.appdata() : std::nullopt)
            trees.push_back(*appdata);
        for (const auto& folder : wine_appdata_written_)
            trees.push_back(path_from_utf8(folder));
        for (const auto& terminal : *terminals_.snapshot())
            if (terminal.wine_appdata && !terminal.wine_appdata->empty())
                trees.push_back(path_from_utf8(*terminal.wine_appdata));
        for (std::size_t i = 0; i < trees.size(); ++i)
            if (std::find(trees.begin(), trees.begin() + static_cast<std::ptrdiff_t>(i),
                          trees[i]) == trees.begin() + static_cast<std::ptrdiff_t>(i))
                count += remove_from_tree(trees[i]);
        // Terminals outside APPDATA (portable installs, folders named on the command line)
        // must not find a stale signal at the next start either.
        for (const auto& terminal : *terminals_.snapshot())
            if (terminal.files_path && !terminal.files_path->empty())
                for (const char* name : {SIGNAL_FILE, FEEDBACK_FILE})
                    count += remove_if_present(path_from_utf8(*terminal.files_path) / name);
    } catch (...) {
    }
    console_.print("✅ Cleaned up " + std::to_string(count) + " file(s)");
    return count;
}
