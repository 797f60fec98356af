#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <thread>

#include "terminals/mt5_terminal.hpp"
#include "terminals/process_listing.hpp"
#include "terminals/terminal_registry.hpp"

class AppLogger;
class ConsoleLog;

// Where a scan gets its facts; tests replace each of them.
struct ScanSources
{
    std::function<std::unique_ptr<ProcessListing>()> listing = make_system_process_listing;
    Mt5TerminalLoader load_mt5 = load_mt5_terminal;
    std::function<std::optional<std::filesystem::path>()> appdata;
    std::ostream* listing_errors = nullptr; // standard output when null
};

// Finds the running MetaTrader terminals and publishes them to the registry as a whole.
// Every scan runs on a worker thread of its own; two scans never interleave their
// MetaTrader 5 calls. Terminals named on the command line are kept after every scan.
class TerminalScanner
{
public:
    // on_scanned runs on the worker after the registry holds the new list.
    TerminalScanner(TerminalRegistry& registry, ConsoleLog& console, AppLogger& logger,
                    ScanSources sources, TerminalList extra_terminals,
                    std::function<void()> on_scanned);
    // Stops the periodic scans and waits for scans still running: they use the registry,
    // console and logger.
    ~TerminalScanner();
    TerminalScanner(const TerminalScanner&) = delete;
    TerminalScanner& operator=(const TerminalScanner&) = delete;

    // Starts a scan and returns at once. Any thread (the UI thread in the window).
    void scan_running_terminals();

    // The scan itself, on the caller's thread.
    void _scan_running_terminals_thread();

    // A scan that keeps what it knows, on the caller's thread: the MetaTrader 5 interface is
    // asked about processes that are new since the last list only, the others keep their
    // records. Silent, and the list is left alone, while the processes are those of the list.
    void rescan_quietly();

    // A scan after first_delay, then (interval above zero: headless, where no Refresh
    // button exists) a quiet rescan every interval on a thread of the scanner's own, until
    // it is destroyed. Rounds that find a scan running are skipped. Once per scanner.
    void start_periodic_scans(std::chrono::milliseconds first_delay,
                              std::chrono::milliseconds interval);

    std::size_t scans_running() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread periodic_;
};

// Gives each fresh record whose login was in the old list the old record's enabled
// state; with a login seen twice, the later old record wins.
void carry_enabled_over(const TerminalList& old_list, TerminalList& fresh);

struct TerminalCounts
{
    std::size_t found = 0;
    std::size_t enabled = 0;
};

// The record and console line that follow every rebuild of the terminal list.
TerminalCounts report_terminal_list(const TerminalList& list, ConsoleLog& console,
                                    AppLogger& logger);
