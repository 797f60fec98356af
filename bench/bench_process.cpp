#include "bench_process.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

BenchChild::BenchChild(const std::vector<std::string>& args, const fs::path& folder,
                       rlim_t soft_descriptor_limit)
    : folder_(folder)
{
    fs::create_directories(folder / "appdata");
    // Everything the child needs is made before fork: only async-signal-safe calls after it.
    std::vector<std::string> env_text{"APPDATA=" + (folder / "appdata").string()};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "APPDATA=", 8) != 0)
            env_text.emplace_back(*e);
    std::vector<char*> envp;
    // Pointers are taken only once env_text is complete, as a growing vector would move its
    // strings and leave them dangling.
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string dir = folder.string();
    const std::string console_path = console().string();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = soft_descriptor_limit;

    // Read before the fork: if the benchmark dies before prctl takes effect, no signal comes, and
    // getppid() then differs from this id.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A benchmark killed by a signal never unwinds: the child then ends with it. Forked
        // from the main thread, which lives as long as the benchmark.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(127);
        setrlimit(RLIMIT_NOFILE, &limit);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        const int out = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0)
            _exit(127);
        dup2(out, 1);
        dup2(out, 2);
        dup2(in, 0);
        // execve searches no PATH, and a relative argv[0] is resolved in the new folder. It
        // returns only on failure.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

BenchChild::~BenchChild() { stop(); }

int BenchChild::stop()
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    int result = -1;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An exit code of 3 gives 3; an end by SIGTERM (15) gives 128 + 15 = 143.
    if (status != -1)
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The pid may be reused once reaped, so a later stop(), the destructor's included, must find
    // nothing to signal.
    pid_ = -1;
    return result;
}

ScratchFolder::ScratchFolder(const std::string& prefix, const fs::path& parent)
    : path_((parent.empty() ? fs::temp_directory_path() : parent) /
            (prefix + std::to_string(getpid())))
{
    fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

double proc_status(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // For "VmRSS:  2048 kB" strtod skips the blanks and stops at the unit, giving 2048. A process
    // that is gone yields 0, as its file does not open.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(field), nullptr);
    return 0;
}

double cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces: the fields are counted after it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    double ticks = 0;
    // utime and stime are the 14th and 15th fields; the 3rd is the first after the name.
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n >= 14)
            ticks += std::strtod(field.c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

rlim_t raise_descriptor_limit(rlim_t* hard)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t previous = limit.rlim_cur;
    *hard = limit.rlim_max;
    // Going up to the hard limit needs no privilege: a soft limit of 1024 under a hard one of 4096
    // becomes 4096, and 1024 is returned.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return previous;
}

} // namespace bench
