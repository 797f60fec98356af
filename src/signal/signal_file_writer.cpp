#include "signal/signal_file_writer.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/thread_waits.hpp"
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
                                   ConsoleLog& console, AppLogger& logger, WallClock clock,
                                   ParallelWrites parallel)
    : folders_(std::move(folders))
    , terminals_(terminals)
    , console_(console)
    , logger_(logger)
    , ids_(std::move(clock))
    , disk_policy_(parallel.from)
    , pool_(parallel.threads)
{
    // Asked once: getcwd on every signal cost a system call for a name that does not change.
    const auto file = local_file(SIGNAL_FILE);
    std::error_code ec;
    const auto absolute = fs::absolute(file, ec);
    local_shown_ = path_to_utf8(ec ? file : absolute);
}

fs::path SignalFileWriter::local_file(const char* name) const
{
    return folders_.working_dir.empty() ? fs::path(name) : folders_.working_dir / name;
}

// One file of a signal.
struct SignalFileWriter::Target
{
    enum class Kind
    {
        Local,
        Common,
        Terminal
    };
    Kind kind = Kind::Local;
    fs::path folder; // made when missing, except for the local copy's
    fs::path file;
    std::string broker;
    std::string login;
    std::optional<std::string> unusable; // why nothing can be written here (APPDATA unset)
    std::string wine_appdata;            // the Wine prefix's roaming folder of its Common Files
};

struct SignalFileWriter::Outcome
{
    bool tried = false; // false: left alone, the local copy having failed
    std::optional<std::string> error;
    bool written_in_place = false;
    ReplacedFile replaced;
};

namespace {

fs::path common_files(const fs::path& appdata)
{
    return appdata / "MetaQuotes" / "Terminal" / "Common" / "Files";
}

std::optional<std::string> make_folder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return ec.message() + ": '" + path_to_utf8(folder) + "'";
    return std::nullopt;
}

} // namespace

std::vector<SignalFileWriter::Target> SignalFileWriter::targets_of() const
{
    std::vector<Target> targets;
    targets.push_back({Target::Kind::Local, {}, local_file(SIGNAL_FILE), {}, {}, {}, {}});

    Target common{Target::Kind::Common, {}, {}, {}, {}, {}, {}};
    if (const auto appdata = folders_.appdata ? folders_.appdata() : std::nullopt) {
        common.folder = common_files(*appdata);
        common.file = common.folder / SIGNAL_FILE;
    } else {
        common.unusable = "APPDATA is not set";
    }
    targets.push_back(std::move(common));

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
        const auto folder = common_files(path_from_utf8(*terminal.wine_appdata));
        targets.push_back({Target::Kind::Common,
                           folder,
                           folder / SIGNAL_FILE,
                           {},
                           {},
                           {},
                           *terminal.wine_appdata});
    }
    for (const auto& terminal : *terminals) {
        if (!terminal.enabled || !terminal.files_path || terminal.files_path->empty())
            continue;
        const auto folder = path_from_utf8(*terminal.files_path);
        targets.push_back({Target::Kind::Terminal,
                           folder,
                           folder / SIGNAL_FILE,
                           terminal.broker,
                           terminal.login,
                           {},
                           {}});
    }
    return targets;
}

SignalFileWriter::Outcome SignalFileWriter::write_target(const Target& target, bool folder_known,
                                                         bool hold_old, const std::string& bytes)
{
    Outcome outcome;
    outcome.tried = true;
    try {
        if (target.unusable)
            outcome.error = target.unusable;
        else if (!folder_known && target.kind != Target::Kind::Local)
            outcome.error = make_folder(target.folder);
        if (!outcome.error) {
            ReplacedFile* old = hold_old ? &outcome.replaced : nullptr;
            auto result = replace_whole_file(target.file, bytes, FileReaders::AsUsual, old);
            // A folder known from before may have been removed since: made again, written
            // again.
            std::error_code ec;
            if (result.error && folder_known && target.kind != Target::Kind::Local &&
                !fs::is_directory(target.folder, ec) && !make_folder(target.folder))
                result = replace_whole_file(target.file, bytes, FileReaders::AsUsual, old);
            outcome.error = std::move(result.error);
            outcome.written_in_place = result.written_in_place;
        }
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

std::vector<SignalFileWriter::Outcome>
SignalFileWriter::write_targets(const std::vector<Target>& targets, const std::string& bytes)
{
    const auto plan = disk_policy_.plan(targets.size());
    std::vector<Outcome> outcomes(targets.size());
    std::vector<char> known(targets.size(), 0);
    for (std::size_t i = 1; i < targets.size(); ++i)
        known[i] = known_folders_.count(targets[i].folder) != 0;
    const WaitMeter all;
    // The local copy first: when it fails, nothing else is touched.
    outcomes[0] = write_target(targets[0], true, plan.hold_replaced, bytes);
    if (outcomes[0].error)
        return outcomes;

    if (plan.side_by_side) {
        std::vector<WaitReading> waits(targets.size());
        waits[0] = all.read();
        pool_.run(targets.size() - 1, [&](std::size_t i) {
            const WaitMeter one;
            outcomes[i + 1] = write_target(targets[i + 1], known[i + 1], true, bytes);
            waits[i + 1] = one.read();
        });
        disk_policy_.written_side_by_side(waits, releaser_.last_release_us());
    } else {
        // Timed together: timing each file costs system calls of its own.
        for (std::size_t i = 1; i < targets.size(); ++i)
            outcomes[i] = write_target(targets[i], known[i], plan.hold_replaced, bytes);
        disk_policy_.written_one_after_another(all.read(), targets.size(),
                                               releaser_.last_release_us());
    }
    for (std::size_t i = 1; i < targets.size(); ++i) {
        if (targets[i].unusable)
            continue;
        if (outcomes[i].error)
            known_folders_.erase(targets[i].folder);
        else
            known_folders_.insert(targets[i].folder);
    }
    return outcomes;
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

        const auto targets = targets_of();
        std::vector<Outcome> outcomes;
        std::optional<std::string> failure;
        // One signal at a time; the caller that finds the writer idle writes the signals
        // queued behind its own too.
        turns_.run([&] {
            try {
                std::lock_guard lock(files_mutex_);
                if (closed_)
                    return;
                outcomes = write_targets(targets, *bytes);
                for (const auto& target : targets)
                    if (!target.wine_appdata.empty() &&
                        std::find(wine_appdata_written_.begin(), wine_appdata_written_.end(),
                                  target.wine_appdata) == wine_appdata_written_.end())
                        wine_appdata_written_.push_back(target.wine_appdata);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
        if (failure)
            throw std::runtime_error(*failure);
        if (outcomes.empty()) {
            console_.log_message("Signal not written: shutting down", "WARNING");
            return 0;
        }
        std::vector<ReplacedFile> replaced;
        for (auto& outcome : outcomes)
            if (outcome.replaced.held())
                replaced.push_back(std::move(outcome.replaced));
        releaser_.release(std::move(replaced));
        return report(targets, outcomes, line);
    } catch (const std::exception& e) {
        console_.log_message(std::string("Error writing signal: ") + e.what(), "ERROR");
        logger_.error(std::string("Error writing signal v3.1: ") + e.what());
        return 0;
    }
}

// The records of one signal, in the order of its targets, written to the console at once.
int SignalFileWriter::report(const std::vector<Target>& targets,
                             const std::vector<Outcome>& outcomes, const std::string& line)
{
    std::vector<ConsoleRecord> records;
    records.reserve(targets.size() + 2);
    int count = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& target = targets[i];
        const auto& outcome = outcomes[i];
        if (!outcome.tried)
            continue;
        if (outcome.written_in_place)
            records.push_back(
                {"⚠️ Signal file in use, written in place: " + path_to_utf8(target.file),
                 "WARNING"});
        switch (target.kind) {
        case Target::Kind::Local:
            if (outcome.error) {
                records.push_back({"Error writing signal: " + *outcome.error, "ERROR"});
                console_.log_messages(records);
                logger_.error("Error writing signal v3.1: " + *outcome.error);
                return 0;
            }
            records.push_back({"Local: " + local_shown_, "INFO"});
            break;
        case Target::Kind::Common:
            if (outcome.error)
                records.push_back({"Cannot write to Common Files: " + *outcome.error, "WARNING"});
            else
                records.push_back({"Common: " + path_to_utf8(target.file), "INFO"});
            break;
        case Target::Kind::Terminal:
            if (outcome.error) {
                records.push_back({"Failed to write: " + *outcome.error, "ERROR"});
            } else {
                ++count;
                records.push_back(
                    {"Signal -> " + target.broker + " (" + target.login + ")", "SUCCESS"});
            }
            break;
        }
    }
    records.push_back({"Signal v3.1 sent to " + std::to_string(count) +
                           " terminal(s): " + text::escape_outside(line),
                       "SUCCESS"});
    console_.log_messages(records);
    logger_.alert_event("SIGNAL_SENT",
                        "Signal v3.1 sent to " + std::to_string(count) + " terminals");
    return count;
}

namespace {

bool remove_if_present(const fs::path& file)
{
    std::error_code ec;
    return fs::is_regular_file(file, ec) && fs::remove(file, ec) && !ec;
}

// "mt_signal.txt.<16 hex digits>.tmp": a replace of ours cut short by a killed process.
// Under files_mutex_ no write of this process is between its temporary and its rename.
bool is_our_temporary(const std::string& name)
{
    const std::string_view prefix = SIGNAL_FILE;
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t digits = 16;
    if (name.size() != prefix.size() + 1 + digits + suffix.size() || !name.starts_with(prefix) ||
        name[prefix.size()] != '.' || !name.ends_with(suffix))
        return false;
    const auto hex = std::string_view(name).substr(prefix.size() + 1, digits);
    return std::all_of(hex.begin(), hex.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The signal and feedback files of one folder, or only the temporaries left behind.
int remove_ours(const fs::path& folder, bool temporaries_only)
{
    int count = 0;
    if (!temporaries_only)
        for (const char* name : {SIGNAL_FILE, FEEDBACK_FILE})
            count += remove_if_present(folder / name);
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
         !ec && it != end; it.increment(ec))
        if (is_our_temporary(path_to_utf8(it->path().filename())))
            count += remove_if_present(it->path());
    return count;
}

bool is_common(const fs::path& name)
{
    return text::to_lower_ascii(path_to_utf8(name)) == "common";
}

// Signal and feedback files in Common Files and in every data folder under one roaming
// folder: also of terminals that are not running or not enabled.
int remove_from_tree(const fs::path& appdata, bool temporaries_only)
{
    int count = 0;
    const auto terminal_root = appdata / "MetaQuotes" / "Terminal";
    count += remove_ours(terminal_root / "Common" / "Files", temporaries_only);
    std::error_code ec;
    for (fs::directory_iterator it(terminal_root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (is_common(it->path().filename()) || !it->is_directory(type_ec))
            continue;
        for (const char* mql : {"MQL4", "MQL5"})
            count += remove_ours(it->path() / mql / "Files", temporaries_only);
    }
    return count;
}

} // namespace

int SignalFileWriter::cleanup_signal_files()
{
    std::lock_guard lock(files_mutex_);
    return remove_signal_files();
}

int SignalFileWriter::remove_stale_temporaries()
{
    std::lock_guard lock(files_mutex_);
    return remove_in_every_place(true);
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
    const int count = remove_in_every_place(false);
    console_.print("✅ Cleaned up " + std::to_string(count) + " file(s)");
    return count;
}

int SignalFileWriter::remove_in_every_place(bool temporaries_only)
{
    int count = 0;
    try {
        count += remove_ours(folders_.working_dir, temporaries_only);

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
                count += remove_from_tree(trees[i], temporaries_only);
        // Terminals outside APPDATA (portable installs, folders named on the command line)
        // must not find a stale signal at the next start either.
        for (const auto& terminal : *terminals_.snapshot())
            if (terminal.files_path && !terminal.files_path->empty())
                count += remove_ours(path_from_utf8(*terminal.files_path), temporaries_only);
    } catch (...) {
    }
    return count;
}
