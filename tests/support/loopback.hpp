#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// POSTs the body to 127.0.0.1:port/target and returns the whole reply (empty on failure).
// Every step has a deadline.
std::string post_loopback(std::uint16_t port, const std::string& target, const std::string& body,
                          std::chrono::milliseconds deadline = std::chrono::seconds(10));

// A child process, ended (SIGTERM) and reaped when the object goes.
class BackgroundProcess
{
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    int pid() const { return pid_; }

private:
    int pid_ = -1;
};
