#pragma once

#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace bench {

// A child of the benchmark, run in a folder of its own: its console goes to console.txt
// there, APPDATA points into the folder (never at the caller's real one), and it starts with
// the soft descriptor limit the benchmark itself was given. Ended and reaped on destruction
// on every way out that unwinds, and sent SIGTERM by the kernel when the benchmark dies
// without unwinding (a signal). Make it from the main thread.
class BenchChild
{
public:
    BenchChild(const std::vector<std::string>& args, const std::filesystem::path& folder,
               rlim_t soft_descriptor_limit);
    ~BenchChild();
    BenchChild(const BenchChild&) = delete;
    BenchChild& operator=(const BenchChild&) = delete;

    pid_t pid() const { return pid_; }
    std::filesystem::path console() const { return folder_ / "console.txt"; }
    // SIGTERM, then SIGKILL when it has not ended within a few seconds. Its exit status
    // (128 + signal when a signal ended it), -1 when it had to be killed or was gone.
    int stop();

private:
    pid_t pid_ = -1;
    std::filesystem::path folder_;
};

// A folder under the system temp directory (or under `parent`), removed with everything in it.
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& prefix, const std::filesystem::path& parent = {});
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A "Name:" line of /proc/<pid>/status as a number (kB for memory, a count for Threads);
// 0 when missing.
double proc_status(pid_t pid, const char* field);
inline double rss_mb(pid_t pid) { return proc_status(pid, "VmRSS:") / 1024.0; }

// CPU time a process has used so far, user and system, of all its threads (/proc/<pid>/stat);
// 0 when it cannot be read. Ticks of the system clock: 10 ms apart on most kernels.
double cpu_seconds(pid_t pid);

// Raises this process's soft descriptor limit to the hard limit; returns the previous soft
// limit, which children get back.
rlim_t raise_descriptor_limit(rlim_t* hard);

} // namespace bench
