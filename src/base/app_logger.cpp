#include "base/app_logger.hpp"

#include <iostream>
#include <string>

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

std::FILE* open_for_append(const std::filesystem::path& file)
{
#ifdef _WIN32
    return _wfopen(file.c_str(), L"ab");
#else
    return std::fopen(file.c_str(), "ab");
#endif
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
    if (file_)
        std::fclose(file_);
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
        file_ = open_for_append(log_file);
        if (file_) {
            const auto size = std::filesystem::file_size(log_file, ec);
            file_bytes_ = ec ? 0 : size;
        }
    }
    const std::string rule(60, '=');
    info(rule);
    info(std::string("APPLICATION STARTED - Velquor v") + VELQUOR_VERSION);
    info("Log file: " + path_to_utf8(path_));
    info(rule);
    std::lock_guard lock(outputs_mutex_);
    if (!file_ && console_)
        *console_ << "Cannot open " << path_to_utf8(path_)
                  << " for appending; logging to the console only" << std::endl;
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
    std::fclose(file_);
    std::error_code ec;
    std::filesystem::remove(numbered(path_, kept_), ec);
    for (int n = kept_ - 1; n >= 1; --n)
        std::filesystem::rename(numbered(path_, n), numbered(path_, n + 1), ec);
    std::filesystem::rename(path_, numbered(path_, 1), ec);
    // Where the rename is refused (a viewer holding the file on Windows) the file goes on
    // growing, and the next try comes after another rotate_at_ bytes.
    file_ = open_for_append(path_);
    file_bytes_ = 0;
}

void AppLogger::write(LogLevel level, std::string_view message)
{
    try {
        std::lock_guard lock(outputs_mutex_);
        if (!set_up_)
            return;
        std::string line = format_local(clock_(), "%Y-%m-%d %H:%M:%S");
        line += " | ";
        line += level_name(level);
        line += " | ";
        append_single_line(line, message);
        line.push_back('\n');
        if (file_ && file_bytes_ > 0 && file_bytes_ + line.size() > rotate_at_)
            rotate();
        if (file_) {
            std::fwrite(line.data(), 1, line.size(), file_);
            std::fflush(file_);
            file_bytes_ += line.size();
        }
        if (level != LogLevel::Debug && console_) {
            // A console that fails drops the record (the file keeps it) and is tried
            // afresh for the next one.
            try {
                console_->write(line.data(), static_cast<std::streamsize>(line.size()));
                console_->flush();
            } catch (...) {
            }
            if (!*console_)
                console_->clear();
        }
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
