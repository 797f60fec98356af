#pragma once

#include <iosfwd>
#include <mutex>
#include <string_view>

#include "base/local_time.hpp"

// The short console line: "[HH:MM:SS] [LEVEL] message". Any thread; each line is
// written whole. Never throws.
class ConsoleLog
{
public:
    explicit ConsoleLog(std::ostream& out, WallClock clock = system_now);

    void log_message(std::string_view message, std::string_view level = "INFO");
    // A line without time or level, for the few plain console messages. Line breaks in it
    // stay; other control characters are escaped as in every console line.
    void print(std::string_view line);

private:
    WallClock clock_;
    std::mutex out_mutex_; // guards out_
    std::ostream& out_;
};
