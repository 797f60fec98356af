/*
 * Forks and executes a program, then tracks it through pid_, which is positive until the child has
 * been reaped and -1 afterwards. A successful wait() reaps the child and clears pid_; otherwise
 * the destructor kills and reaps it. The child's output lands in two files in the work folder,
 * which out() and err() read back.
 */
#include "support/child_process.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/temp_dir.hpp"

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& workdir,
                           const std::vector<std::pair<std::string, std::string>>& env)
    : workdir_(workdir)
{
    const auto out = (workdir / "child.out").string();
    const auto err = (workdir / "child.err").string();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // _exit ends the forked copy without running the parent's exit handlers or flushing its
        // copied buffers. Code 127 means the program was not started.
        if (chdir(workdir.c_str()) != 0)
            _exit(127);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::send_signal(int sig)
{
    // Once the child is reaped pid_ is -1, and kill(-1, sig) would signal every process this user
    // may signal.
    if (pid_ > 0)
        kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs. It comes before the deadline test,
        // so even a zero timeout polls once.
        const int r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL (9)
            // gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::string ChildProcess::out() const { return read_file(workdir_ / "child.out"); }
std::string ChildProcess::err() const { return read_file(workdir_ / "child.err"); }
