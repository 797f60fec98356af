#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "terminals/terminal_info.hpp"

class AppLogger;
class ConsoleLog;

inline constexpr const char* EA_FILE_MT4 = "Velquor_EA.ex4";
inline constexpr const char* EA_FILE_MT5 = "Velquor_EA.ex5";
// Without the compiled files the sources are shipped in this folder beside the executable:
// Velquor_EA.mq4, Velquor_EA.mq5 and Include/Velquor/*.mqh.
inline constexpr const char* EA_SOURCE_DIR = "ea";
inline constexpr const char* EA_SOURCE_MT4 = "Velquor_EA.mq4";
inline constexpr const char* EA_SOURCE_MT5 = "Velquor_EA.mq5";

// One Experts folder to copy the Expert Advisor into, with the layer it came from.
struct EaDestination
{
    std::string label; // "AppData-match", "AppData-all" or "Install"
    std::filesystem::path folder;
};

struct CopyOutcome
{
    bool ok = false;
    std::string detail; // "  [label] ✅ file" or "  [label] ❌ reason"
};

// What the installation did, for the result dialog.
struct EaSetupResult
{
    bool sources_missing = false; // neither file beside the executable: nothing was tried
    int success = 0;
    int failed = 0;
    std::vector<std::string> blocks; // one per terminal tried
    std::string text;                // the dialog's whole text
};

// Every Experts folder a terminal's file goes to, in the order tried. A terminal that Wine
// runs has its data folders in its prefix and its installation folder on the prefix's drive.
std::vector<EaDestination> ea_destinations(const TerminalInfo& terminal,
                                           const std::optional<std::filesystem::path>& appdata);

// Copies src into dest_dir (created when missing), keeping its modification time.
CopyOutcome try_copy(const std::filesystem::path& src, const std::filesystem::path& dest_dir,
                     const std::string& label, ConsoleLog& console);

// Copies the matching Expert Advisor into every terminal's destinations: the compiled file
// when it lies in source_dir, else the sources of source_dir/ea (the program into Experts,
// the include files into Include/Velquor beside it), then compiled in the terminal's own
// folder with its own MetaEditor. Runs on the caller's thread (a compile may take a
// while); the caller shows result.text and then calls finish_ea_setup.
EaSetupResult setup_ea_files(const std::vector<TerminalInfo>& terminals,
                             const std::filesystem::path& source_dir,
                             const std::optional<std::filesystem::path>& appdata,
                             ConsoleLog& console, AppLogger& logger);

// The record made once the result has been shown.
void finish_ea_setup(const EaSetupResult& result, AppLogger& logger);
