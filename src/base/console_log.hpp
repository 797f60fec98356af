#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/local_time.hpp"
#include "base/open_groups.hpp"

// One console line of a group written together.
struct ConsoleRecord
{
    std::string message;
    std::string_view level = "INFO"; // a literal, as log_message's
};

// The short console line: "[HH:MM:SS] [LEVEL] message". Any thread; each line is
// written whole. Never throws.
class ConsoleLog
{
public:
    // Keeps this thread's lines to one console from its start to its end, then writes them,
    // in order, with one write: the lines of one alert from every part that reports on it.
    // Nothing is kept past its end. A group for a console that this thread already groups
    // joins the outer one. Lives on one thread's stack; the console notes which group each
    // thread has open.
    class Group
    {
    public:
        explicit Group(ConsoleLog& console);
        ~Group();
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;

    private:
        friend class ConsoleLog;
        ConsoleLog* console_ = nullptr; // null: joined an outer group, or not noted
        std::string lines_;
    };

    explicit ConsoleLog(std::ostream& out, WallClock clock = system_now);

    void log_message(std::string_view message, std::string_view level = "INFO");
    // The lines of one event, in order, with one write and one time: a busy server pays
    // one system call for them rather than one a line. Written before the call returns.
    void log_messages(const std::vector<ConsoleRecord>& records);
    // A line without time or level, for the few plain console messages. Line breaks in it
    // stay; other control characters are escaped as in every console line.
    void print(std::string_view line);

private:
    void append_line(std::string& out, const std::string& time, std::string_view message,
                     std::string_view level) const;
    // The lines now, or into this thread's group for this console.
    void write(const std::string& lines);

    WallClock clock_;
    // guards groups_; never held over a write, so that a console that stalls holds up no
    // group
    std::mutex groups_mutex_;
    OpenGroups<Group> groups_; // which group each thread has open
    std::mutex out_mutex_;     // guards out_
    std::ostream& out_;
};
