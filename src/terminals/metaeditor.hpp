#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Compiling the Expert Advisor's source in a terminal's folder with that terminal's own
// MetaEditor: `/compile:<file> /log:<file> /inc:<MQL folder>`, the log read back.

// What the log says: UTF-16 with a byte-order mark, one message a line, ending with
// "Result: N errors, M warnings, ...".
struct CompileLog
{
    bool has_result = false;
    int errors = 0;
    int warnings = 0;
    std::vector<std::string> error_lines; // as written, paths cut to the file name
};
CompileLog parse_compile_log(std::string_view bytes);

// metaeditor64.exe or metaeditor.exe in the terminal's installation folder.
std::optional<std::filesystem::path> find_metaeditor(const std::filesystem::path& install_dir);

struct CompileJob
{
    std::filesystem::path metaeditor; // as this process reaches it
    std::filesystem::path source;     // Experts/Velquor_EA.mq5 of the terminal's folder
    std::filesystem::path mql_folder; // its MQL4 or MQL5 folder, where Include lies
    // A terminal that Wine runs: MetaEditor runs through Wine in this prefix and is given
    // the prefix's Windows paths.
    std::optional<std::filesystem::path> wine_prefix;
    std::chrono::milliseconds timeout = std::chrono::minutes(3);
};

struct CompileOutcome
{
    bool compiled = false;   // 0 errors and a fresh .ex4/.ex5
    bool had_errors = false; // the log counts errors
    std::string summary;     // "compiled, 0 errors", "2 errors", or what went wrong
    std::vector<std::string> error_lines;
    std::filesystem::path log_file;
};

// Runs MetaEditor once and waits for it (at most job.timeout). Never throws.
CompileOutcome compile_expert(const CompileJob& job);
