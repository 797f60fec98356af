#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Runs a helper program to its end (MetaEditor compiling the Expert Advisor), with its
// standard input, output and error sent nowhere.
struct ProgramRun
{
    std::optional<int> exit_code; // nothing when it could not start or did not end in time
    std::string error;            // why, then
};

// Arguments are UTF-8. On Windows each one that holds a space is put in double quotes,
// unless it carries quotes of its own (MetaEditor's /compile:"C:\a b\x.mq5" form). extra_env
// is added to the caller's environment (POSIX only: Wine's prefix). A program still running
// after the timeout is killed. Never throws.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& extra_env,
                       std::chrono::milliseconds timeout);
