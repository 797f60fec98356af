#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

#include "base/local_time.hpp"
#include "base/open_groups.hpp"

enum class LogLevel
{
    Debug,
    Info,
    Warning,
    Error
};

// The application log: one record per line, "date time | LEVEL    | message", appended to
// the log file (everything) and echoed to the console (info and above). Each record is
// flushed before the call returns. A file that would grow past ROTATE_AT bytes is renamed
// to ".1" (".1" to ".2", and so on; the oldest beyond ROTATED_KEPT goes) and a new one
// begun, so a long run or a flood of requests cannot fill the disk. A record reaches the
// file whole or not at all; a file that cannot be written or rotated is said once on the
// console (again at most every REPORT_EVERY) and tried again with every record. Any thread.
class AppLogger
{
public:
    static constexpr const char* LOG_FILE = "zorq_connector.log";
    static constexpr std::uintmax_t ROTATE_AT = 10 * 1024 * 1024;
    static constexpr int ROTATED_KEPT = 5;
    static constexpr std::chrono::seconds REPORT_EVERY{60};

    // Keeps this thread's records to one logger from its start to its end, then writes them
    // with one append to the file (flushed once) and one write to the console: the handful
    // of records of one request cost two system calls, not two each. Nothing is kept past
    // its end. A group for a logger that this thread already groups joins the outer one.
    // Lives on one thread's stack; the logger notes which group each thread has open.
    class Group
    {
    public:
        explicit Group(AppLogger& logger);
        ~Group();
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;

    private:
        friend class AppLogger;
        AppLogger* logger_ = nullptr; // null: joined an outer group, or not noted
        std::string file_;            // every record
        std::string console_;         // info and above
    };

    AppLogger() = default;
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    // The first call opens the outputs and writes the start banner; later calls change
    // nothing. Records written before it are dropped.
    void setup(const std::filesystem::path& log_file = LOG_FILE, std::ostream* console = nullptr,
               WallClock clock = system_now);

    void debug(std::string_view message) { write(LogLevel::Debug, message); }
    void info(std::string_view message) { write(LogLevel::Info, message); }
    void warning(std::string_view message) { write(LogLevel::Warning, message); }
    void error(std::string_view message) { write(LogLevel::Error, message); }

    void webhook_event(std::string_view type, std::string_view details = {});
    void connection_event(std::string_view type, std::string_view details = {});
    void terminal_event(std::string_view type, std::string_view details = {});
    void alert_event(std::string_view type, std::string_view details = {});

    std::filesystem::path log_path() const;

    // Other rotation figures; takes effect for the records written after it.
    void set_rotation(std::uintmax_t rotate_at, int kept);

private:
    void write(LogLevel level, std::string_view message);
    // Under outputs_mutex_: the lines to the file, then those to the console.
    void send_out(std::string_view file_lines, std::string_view console_lines);
    // Under outputs_mutex_: each says on the console what failed, rate-limited.
    void rotate();
    bool open_file();
    void append(std::string_view line);
    void report_trouble(const std::string& what);
    void event(std::string_view category, std::string_view type, std::string_view details);

    mutable std::mutex outputs_mutex_; // guards everything below
    OpenGroups<Group> groups_;         // which group each thread has open
    bool set_up_ = false;
    int fd_ = -1; // the log file, opened for appending
    std::ostream* console_ = nullptr;
    WallClock clock_ = system_now;
    std::filesystem::path path_;
    std::uintmax_t file_bytes_ = 0; // size of the open file
    std::uintmax_t rotate_at_ = ROTATE_AT;
    int kept_ = ROTATED_KEPT;
    bool in_trouble_ = false;   // the last write, open or rotation failed
    bool trouble_said_ = false; // and the console was told
    std::chrono::system_clock::time_point next_report_{};
};

// Appends the message with its control characters escaped (text::escape_controls), so one
// record stays one line and cannot drive the terminal it is viewed in.
void append_single_line(std::string& out, std::string_view message);

// The one process-wide logger.
AppLogger& app_logger();
