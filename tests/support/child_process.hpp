#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Runs a program in a folder with its standard output and error sent to files there.
class ChildProcess
{
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workdir,
                 const std::vector<std::pair<std::string, std::string>>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void send_signal(int sig);
    int pid() const { return pid_; }
    // The exit code, or nothing when it did not end in time (it is then killed).
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::string out() const;
    std::string err() const;

private:
    int pid_ = -1;
    std::filesystem::path workdir_;
};
