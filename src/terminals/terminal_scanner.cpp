#include "terminals/terminal_scanner.hpp"

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "terminals/data_folders.hpp"

namespace fs = std::filesystem;

struct TerminalScanner::State
{
    State(TerminalRegistry& r, ConsoleLog& c, AppLogger& l, ScanSources s, TerminalList e,
          std::function<void()> done)
        : registry(r)
        , console(c)
        , logger(l)
        , sources(std::move(s))
        , extras(std::move(e))
        , on_scanned(std::move(done))
    {
    }

    TerminalRegistry& registry;
    ConsoleLog& console;
    AppLogger& logger;
    ScanSources sources;
    TerminalList extras;
    std::function<void()> on_scanned;

    // The MetaTrader 5 interface holds one connection per process: one terminal's
    // shutdown-initialize-read-shutdown sequence at a time, across scans.
    std::mutex mt5_mutex;

    mutable std::mutex workers_mutex; // guards workers
    std::condition_variable workers_done;
    std::size_t workers = 0;

    std::mutex periodic_mutex; // guards stopping
    std::condition_variable periodic_wake;
    bool stopping = false;

    // Quiet scans reuse the records of processes already listed and say nothing while the
    // processes are those of the list.
    void run(bool quiet);
    TerminalInfo query_mt5(Mt5Terminal& mt5, TerminalInfo info);
    bool is_extra(const TerminalInfo& t) const;
    void publish(TerminalList discovered, bool carry_over);
    // False when the scanner is being destroyed.
    bool wait_unless_stopping(std::chrono::milliseconds delay);
};

namespace {

std::string file_name_of(const std::string& path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The record with its data folder: under APPDATA, or for a terminal that Wine runs in the
// roaming folders of its prefix, whose first one holds the prefix's Common Files when no
// data folder matches.
TerminalInfo base_record(const ProcessEntry& entry, const std::optional<fs::path>& appdata)
{
    TerminalInfo info;
    info.exe_path = entry.exe_path;
    info.platform = entry.platform;
    info.pid = entry.pid;
    std::optional<fs::path> data_folder;
    if (entry.wine_prefix.empty()) {
        data_folder = find_terminal_data_folder(entry.exe_path, appdata);
    } else {
        info.wine_prefix = entry.wine_prefix;
        const auto roaming = wine_appdata_folders(path_from_utf8(entry.wine_prefix));
        for (const auto& folder : roaming) {
            if ((data_folder = find_terminal_data_folder(entry.exe_path, folder))) {
                info.wine_appdata = path_to_utf8(folder);
                break;
            }
        }
        if (!info.wine_appdata && !roaming.empty())
            info.wine_appdata = path_to_utf8(roaming.front());
    }
    if (data_folder)
        info.data_folder = path_to_utf8(*data_folder);
    return info;
}

void set_files_path(TerminalInfo& info)
{
    if (info.data_folder)
        info.files_path =
            path_to_utf8(files_folder_of(path_from_utf8(*info.data_folder), info.platform));
}

} // namespace

void carry_enabled_over(const TerminalList& old_list, TerminalList& fresh)
{
    std::map<std::string, bool> by_login;
    for (const auto& old : old_list)
        if (!old.login.empty())
            by_login[old.login] = old.enabled;
    for (auto& info : fresh)
        if (const auto it = by_login.find(info.login); it != by_login.end())
            info.enabled = it->second;
}

TerminalCounts report_terminal_list(const TerminalList& list, ConsoleLog& console,
                                    AppLogger& logger)
{
    TerminalCounts counts;
    counts.found = list.size();
    for (const auto& t : list)
        counts.enabled += t.enabled ? 1 : 0;
    logger.terminal_event("SCAN_COMPLETE", "Found " + std::to_string(counts.found) +
                                               " terminals, " + std::to_string(counts.enabled) +
                                               " enabled");
    if (counts.found > 0)
        console.log_message("✅ Found " + std::to_string(counts.found) + " running MetaTrader(s)",
                            "SUCCESS");
    else
        console.log_message("⚠️ No running MT found!", "WARNING");
    return counts;
}

TerminalScanner::TerminalScanner(TerminalRegistry& registry, ConsoleLog& console, AppLogger& logger,
                                 ScanSources sources, TerminalList extra_terminals,
                                 std::function<void()> on_scanned)
    : state_(std::make_shared<State>(registry, console, logger, std::move(sources),
                                     std::move(extra_terminals), std::move(on_scanned)))
{
    if (!state_->sources.appdata)
        state_->sources.appdata = appdata_dir;
}

TerminalScanner::~TerminalScanner()
{
    {
        std::lock_guard lock(state_->periodic_mutex);
        state_->stopping = true;
    }
    state_->periodic_wake.notify_all();
    if (periodic_.joinable())
        periodic_.join();
    std::unique_lock lock(state_->workers_mutex);
    state_->workers_done.wait(lock, [&] { return state_->workers == 0; });
}

std::size_t TerminalScanner::scans_running() const
{
    std::lock_guard lock(state_->workers_mutex);
    return state_->workers;
}

void TerminalScanner::scan_running_terminals()
{
    state_->logger.terminal_event("SCAN_STARTED", "Scanning for running MetaTrader terminals");
    state_->console.log_message("🔍 Scanning for running MetaTrader terminals...", "INFO");
    {
        std::lock_guard lock(state_->workers_mutex);
        ++state_->workers;
    }
    try {
        std::thread([state = state_] {
            state->run(false);
            std::lock_guard lock(state->workers_mutex);
            --state->workers;
            state->workers_done.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        std::lock_guard lock(state_->workers_mutex);
        --state_->workers;
        state_->console.log_message(std::string("❌ Error scanning terminals: ") + e.what(),
                                    "ERROR");
    }
}

void TerminalScanner::_scan_running_terminals_thread() { state_->run(false); }

void TerminalScanner::rescan_quietly() { state_->run(true); }

void TerminalScanner::start_periodic_scans(std::chrono::milliseconds first_delay,
                                           std::chrono::milliseconds interval)
{
    if (periodic_.joinable())
        return;
    periodic_ = std::thread([this, first_delay, interval] {
        if (!state_->wait_unless_stopping(first_delay))
            return;
        scan_running_terminals();
        if (interval <= std::chrono::milliseconds::zero())
            return;
        while (state_->wait_unless_stopping(interval))
            if (scans_running() == 0)
                rescan_quietly();
    });
}

bool TerminalScanner::State::wait_unless_stopping(std::chrono::milliseconds delay)
{
    std::unique_lock lock(periodic_mutex);
    return !periodic_wake.wait_for(lock, delay, [this] { return stopping; });
}

namespace {

bool same_process(const ProcessEntry& entry, const TerminalInfo& t)
{
    return entry.pid == t.pid && entry.exe_path == t.exe_path;
}

} // namespace

void TerminalScanner::State::run(bool quiet)
{
    try {
        auto listing = sources.listing ? sources.listing() : nullptr;
        std::vector<ProcessEntry> entries;
        if (listing)
            entries = get_running_mt_processes(
                *listing, sources.listing_errors ? *sources.listing_errors : std::cout);

        TerminalList known;
        if (quiet) {
            for (const auto& t : *registry.snapshot())
                if (!is_extra(t))
                    known.push_back(t);
            if (std::equal(entries.begin(), entries.end(), known.begin(), known.end(),
                           same_process))
                return;
        }
        const auto known_record = [&](const ProcessEntry& entry) -> const TerminalInfo* {
            const auto it = std::find_if(known.begin(), known.end(), [&](const TerminalInfo& t) {
                return same_process(entry, t);
            });
            return it == known.end() ? nullptr : &*it;
        };

        if (entries.empty()) {
            console.log_message("⚠️ No running MetaTrader found!", "WARNING");
            publish({}, !quiet);
            return;
        }
        console.log_message("📊 Found " + std::to_string(entries.size()) + " MT process(es) running",
                            "INFO");

        const auto appdata = sources.appdata();
        const bool any_new = !std::all_of(entries.begin(), entries.end(),
                                          [&](const ProcessEntry& e) { return known_record(e); });
        auto mt5 = any_new && sources.load_mt5 ? sources.load_mt5() : nullptr;
        if (any_new && !mt5)
            console.log_message("⚠️ MetaTrader5 package not installed - limited info",
                                "WARNING");
        TerminalList discovered;
        for (const auto& entry : entries) {
            if (const auto* record = known_record(entry)) {
                discovered.push_back(*record);
                continue;
            }
            auto info = base_record(entry, appdata);
            if (info.wine_prefix)
                console.log_message("🔍 " + entry.platform + " under Wine: " +
                                        text::escape_controls(entry.exe_path) + " (prefix " +
                                        text::escape_controls(*info.wine_prefix) + ")",
                                    "INFO");
            if (mt5) {
                console.log_message("🔗 Connecting to " + entry.platform + ": " +
                                        file_name_of(entry.exe_path) + "...",
                                    "INFO");
                info = query_mt5(*mt5, std::move(info));
            } else {
                info.broker = "Unknown (Install MT5 package)";
                set_files_path(info);
            }
            // A new process takes the enabled state by login, as on every scan; a known
            // one keeps its own.
            if (quiet) {
                TerminalList one{std::move(info)};
                carry_enabled_over(known, one);
                info = std::move(one.front());
            }
            discovered.push_back(std::move(info));
        }
        publish(std::move(discovered), !quiet);
    } catch (const std::exception& e) {
        logger.error(std::string("Error scanning terminals: ") + e.what());
        console.log_message(std::string("❌ Error scanning terminals: ") + e.what(), "ERROR");
    }
}

TerminalInfo TerminalScanner::State::query_mt5(Mt5Terminal& mt5, TerminalInfo info)
{
    if (info.platform == "MT5") {
        std::lock_guard lock(mt5_mutex);
        try {
            mt5.shutdown();
            if (mt5.initialize(info.exe_path)) {
                if (const auto account = mt5.account_info()) {
                    info.broker = account->company;
                    info.login = std::to_string(account->login);
                    info.server = account->server;
                    info.balance = account->balance;
                    info.equity = account->equity;
                    info.currency = account->currency;
                    info.connected = true;
                    console.log_message(
                        "✅ Connected: " + account->company + " - Account " + info.login, "SUCCESS");
                }
                mt5.shutdown();
            }
        } catch (const std::exception& e) {
            console.log_message(std::string("⚠️ Cannot get MT5 info: ") + e.what(), "WARNING");
        }
    }
    set_files_path(info);
    return info;
}

bool TerminalScanner::State::is_extra(const TerminalInfo& t) const
{
    return std::any_of(extras.begin(), extras.end(), [&](const TerminalInfo& e) {
        return t.pid == e.pid && t.files_path == e.files_path && t.exe_path == e.exe_path;
    });
}

void TerminalScanner::State::publish(TerminalList discovered, bool carry_over)
{
    const auto old = registry.snapshot();
    // Terminals named on the command line sit at the end of every list; they keep their
    // own state and take no part in the carry-over by login.
    TerminalList old_discovered;
    TerminalList old_extras;
    for (const auto& t : *old)
        (is_extra(t) ? old_extras : old_discovered).push_back(t);
    if (carry_over && !discovered.empty())
        carry_enabled_over(old_discovered, discovered);
    for (auto extra : extras) {
        for (const auto& t : old_extras)
            if (t.files_path == extra.files_path)
                extra.enabled = t.enabled;
        discovered.push_back(std::move(extra));
    }
    registry.replace(std::move(discovered));
    if (on_scanned)
        on_scanned();
}
