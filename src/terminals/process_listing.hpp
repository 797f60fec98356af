#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// One process of the machine, as the system lists it.
struct RunningProcess
{
    std::string pid;
    std::string name;     // image name, e.g. "terminal64.exe"
    std::string exe_path; // full path of the executable; empty when it may not be read
    // A Windows program run by Wine: name and exe_path are its Windows image's, and this
    // is its prefix. Empty for a native process.
    std::string wine_prefix = {};
};

// Lists the running processes. Implementations throw std::exception when the listing
// itself fails; a process that vanishes meanwhile is simply left out.
class ProcessListing
{
public:
    virtual ~ProcessListing() = default;
    virtual std::vector<RunningProcess> list() = 0;
};

// Toolhelp snapshot on Windows, /proc elsewhere (where Windows programs that Wine runs are
// named by their Windows image).
std::unique_ptr<ProcessListing> make_system_process_listing();

// One running MetaTrader process.
struct ProcessEntry
{
    std::string pid;
    std::string exe_path;
    std::string platform;         // "MT4" or "MT5"
    std::string wine_prefix = {}; // empty unless Wine runs it
};

// "MT5" when the path holds "64", "metatrader 5" or "mt5"; otherwise "MT4".
std::string platform_for_path(const std::string& exe_path);

// The MetaTrader processes in listing order, without de-duplication. Never throws: a
// failing listing prints "Error getting MT processes: ..." to `out` and yields what was
// collected so far.
std::vector<ProcessEntry> get_running_mt_processes(ProcessListing& listing, std::ostream& out);
