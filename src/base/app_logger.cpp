#include "base/app_logger.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/version.hpp"

namespace {

const char* level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "DEBUG   ";
    case LogLevel::Info:
        return "INFO    ";
    case LogLevel::Warning:
        return "WARNING ";
    case LogLevel::Error:
        return "ERROR   ";
    }
    return "INFO    ";
}

int open_for_append(const std::filesystem::path& file)
{
#ifdef _WIN32
    return _wopen(file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
}

void close_file(int fd)
{
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
}

std::int64_t end_of(int fd)
{
#ifdef _WIN32
    return _lseeki64(fd, 0, SEEK_END);
#else
    return ::lseek(fd, 0, SEEK_END);
#endif
}

// Appends all the bytes or none: a write cut short (a full disk, a size limit) is cut back
// off, so that the next record never runs on from half of this one. The error text when
// the record is not in the file.
std::optional<std::string> append_whole(int fd, std::string_view bytes)
{
    const auto before = end_of(fd);
    std::size_t done = 0;
    while (done < bytes.size()) {
#ifdef _WIN32
        const auto n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string error = n < 0 ? std::strerror(errno) : "nothing was written";
            if (done > 0 && before >= 0) {
#ifdef _WIN32
                _chsize_s(fd, before);
#else
                [[maybe_unused]] const int ignored = ::ftruncate(fd, before);
#endif
            }
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::filesystem::path numbered(const std::filesystem::path& file, int n)
{
    auto out = file;
    out += "." + std::to_string(n);
    return out;
}

} // namespace

void append_single_line(std::string& out, std::string_view message)
{
    // No text may forge a record or drive the terminal it is viewed in.
    out += text::escape_controls(message);
}

AppLogger::~AppLogger()
{
    if (fd_ >= 0)
        close_file(fd_);
}

void AppLogger::setup(const std::filesystem::path& log_file, std::ostream* console, WallClock clock)
{
    {
        std::lock_guard lock(outputs_mutex_);
        if (set_up_)
            return;
        set_up_ = true;
        clock_ = std::move(clock);
        console_ = console ? console : &std::cerr;
        std::error_code ec;
        path_ = std::filesystem::absolute(log_file, ec);
        if (ec)
            path_ = log_file;
        fd_ = open_for_append(log_file);
        if (fd_ >= 0) {
            const auto size = end_of(fd_);
            file_bytes_ = size > 0 ? static_cast<std::uintmax_t>(size) : 0;
        }
    }
    const std::string rule(60, '=');
    info(rule);
    info(std::string("APPLICATION STARTED - Velquor v") + VELQUOR_VERSION);
    info("Log file: " + path_to_utf8(path_));
    info(rule);
}

std::filesystem::path AppLogger::log_path() const
{
    std::lock_guard lock(outputs_mutex_);
    return path_;
}

void AppLogger::set_rotation(std::uintmax_t rotate_at, int kept)
{
    std::lock_guard lock(outputs_mutex_);
    rotate_at_ = rotate_at;
    kept_ = kept < 1 ? 1 : kept;
}

void AppLogger::rotate()
{
    close_file(fd_);
    std::error_code ec;
    std::filesystem::remove(numbered(path_, kept_), ec);
    for (int n = kept_ - 1; n >= 1; --n)
        std::filesystem::rename(numbered(path_, n), numbered(path_, n + 1), ec);
    std::error_code failed;
    std::filesystem::rename(path_, numbered(path_, 1), failed);
    // Where the rename is refused (a folder it may not write, a viewer holding the file on
    // Windows) the file goes on growing, and the next record tries again.
    if (failed)
        report_trouble("Cannot rotate the log file " + path_to_utf8(path_) + " (" +
                       failed.message() + "); it grows past its limit until it can");
    fd_ = open_for_append(path_);
    const auto size = fd_ >= 0 ? end_of(fd_) : 0;
    file_bytes_ = size > 0 ? static_cast<std::uintmax_t>(size) : 0;
}

bool AppLogger::open_file()
{
    if (fd_ < 0) {
        fd_ = open_for_append(path_);
        if (fd_ < 0) {
            report_trouble("Cannot open the log file " + path_to_utf8(path_) + " (" +
                           std::strerror(errno) + "); logging to the console only");
            return false;
        }
        const auto size = end_of(fd_);
        file_bytes_ = size > 0 ? static_cast<std::uintmax_t>(size) : 0;
    }
    return true;
}

void AppLogger::append(std::string_view line)
{
    if (!open_file())
        return;
    if (file_bytes_ > 0 && file_bytes_ + line.size() > rotate_at_) {
        rotate();
        if (!open_file())
            return;
    }
    if (const auto error = append_whole(fd_, line)) {
        report_trouble("Cannot write the log file " + path_to_utf8(path_) + " (" + *error +
                       "); records go to the console only until it can");
        return;
    }
    file_bytes_ += line.size();
    if (in_trouble_ && file_bytes_ <= rotate_at_) {
        in_trouble_ = false;
        // Said only after a trouble that was said. The limit stays: on a disk that is nearly
        // full, small records fit between large ones that do not, minute after minute.
        if (std::exchange(trouble_said_, false) && console_)
            *console_ << "✅ The log file " << path_to_utf8(path_) << " is written again"
                      << std::endl;
    }
}

void AppLogger::report_trouble(const std::string& what)
{
    in_trouble_ = true;
    const auto now = clock_();
    if (!console_ || now < next_report_)
        return;
    next_report_ = now + REPORT_EVERY;
    trouble_said_ = true;
    try {
        *console_ << "⚠️ " << what << std::endl;
    } catch (...) {
    }
    if (!*console_)
        console_->clear();
}

AppLogger::Group::Group(AppLogger& logger)
{
    try {
        std::lock_guard lock(logger.outputs_mutex_);
        if (logger.groups_.open(*this))
            logger_ = &logger;
    } catch (...) {
    }
}

AppLogger::Group::~Group()
{
    if (!logger_)
        return;
    try {
        std::lock_guard lock(logger_->outputs_mutex_);
        logger_->groups_.close();
        if (!file_.empty())
            logger_->send_out(file_, console_);
    } catch (...) {
    }
}

void AppLogger::send_out(std::string_view file_lines, std::string_view console_lines)
{
    append(file_lines);
    if (!console_lines.empty() && console_) {
        // A console that fails drops the records (the file keeps them) and is tried afresh
        // for the next ones.
        try {
            console_->write(console_lines.data(),
                            static_cast<std::streamsize>(console_lines.size()));
            console_->flush();
        } catch (...) {
        }
        if (!*console_)
            console_->clear();
    }
}

void AppLogger::write(LogLevel level, std::string_view message)
{
    try {
        std::lock_guard lock(outputs_mutex_);
        Group* group = groups_.find();
        if (!set_up_)
            return;
        std::string line = format_local(clock_(), "%Y-%m-%d %H:%M:%S");
        line += " | ";
        line += level_name(level);
        line += " | ";
        append_single_line(line, message);
        line.push_back('\n');
        const bool to_console = level != LogLevel::Debug;
        if (group) {
            group->file_ += line;
            if (to_console)
                group->console_ += line;
            return;
        }
        send_out(line, to_console ? std::string_view(line) : std::string_view());
    } catch (...) {
    }
}

void AppLogger::event(std::string_view category, std::string_view type, std::string_view details)
{
    std::string message(category);
    message.append(type);
    message += " - ";
    message.append(details);
    write(LogLevel::Info, message);
}

void AppLogger::webhook_event(std::string_view type, std::string_view details)
{
    event("[WEBHOOK] ", type, details);
}
void AppLogger::connection_event(std::string_view type, std::string_view details)
{
    event("[CONNECTION] ", type, details);
}
void AppLogger::terminal_event(std::string_view type, std::string_view details)
{
    event("[TERMINAL] ", type, details);
}
void AppLogger::alert_event(std::string_view type, std::string_view details)
{
    event("[ALERT] ", type, details);
}

AppLogger& app_logger()
{
    static AppLogger logger;
    return logger;
}
