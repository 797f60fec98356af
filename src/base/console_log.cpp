#include "base/console_log.hpp"

#include <ostream>
#include <string>

#include "base/app_logger.hpp"

namespace {

// A console whose reader has gone (a closed pipe) or that fails for a moment loses the
// line, never the caller; the state is cleared so the next line is tried afresh.
void write_line(std::ostream& out, const std::string& line)
{
    try {
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        out.flush();
    } catch (...) {
    }
    if (!out)
        out.clear();
}

} // namespace

ConsoleLog::Group::Group(ConsoleLog& console)
{
    try {
        std::lock_guard lock(console.groups_mutex_);
        if (console.groups_.open(*this))
            console_ = &console;
    } catch (...) {
    }
}

ConsoleLog::Group::~Group()
{
    if (!console_)
        return;
    try {
        {
            std::lock_guard lock(console_->groups_mutex_);
            console_->groups_.close();
        }
        if (lines_.empty())
            return;
        std::lock_guard lock(console_->out_mutex_);
        write_line(console_->out_, lines_);
    } catch (...) {
    }
}

void ConsoleLog::write(const std::string& lines)
{
    Group* group = nullptr;
    {
        std::lock_guard lock(groups_mutex_);
        group = groups_.find();
    }
    // Only this thread writes to its group.
    if (group) {
        group->lines_ += lines;
        return;
    }
    std::lock_guard lock(out_mutex_);
    write_line(out_, lines);
}

ConsoleLog::ConsoleLog(std::ostream& out, WallClock clock)
    : clock_(std::move(clock))
    , out_(out)
{
}

void ConsoleLog::append_line(std::string& out, const std::string& time, std::string_view message,
                             std::string_view level) const
{
    out += '[';
    out += time;
    out += "] [";
    out.append(level);
    out += "] ";
    append_single_line(out, message);
    out.push_back('\n');
}

void ConsoleLog::log_message(std::string_view message, std::string_view level)
{
    try {
        std::string line;
        append_line(line, format_local(clock_(), "%H:%M:%S"), message, level);
        write(line);
    } catch (...) {
    }
}

void ConsoleLog::log_messages(const std::vector<ConsoleRecord>& records)
{
    if (records.empty())
        return;
    try {
        const auto time = format_local(clock_(), "%H:%M:%S");
        std::string lines;
        for (const auto& record : records)
            append_line(lines, time, record.message, record.level);
        write(lines);
    } catch (...) {
    }
}

void ConsoleLog::print(std::string_view message)
{
    try {
        // Line breaks are the caller's own; every other control character is escaped.
        std::string line;
        for (std::size_t start = 0;;) {
            const auto end = message.find('\n', start);
            append_single_line(line, message.substr(start, end - start));
            line.push_back('\n');
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        write(line);
    } catch (...) {
    }
}
