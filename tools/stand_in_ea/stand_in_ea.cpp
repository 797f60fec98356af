// A stand-in for the Expert Advisor, for tests and demos without MetaTrader.
//
// It watches mt_signal.txt in each Files folder it is given (and, with --common, in the
// Common Files folder under APPDATA). For every new signal line it writes mt_feedback.txt
// beside it: one TAB-separated record in ISO-8859-1 with the signal's identifier, the
// status chosen on the command line, a short message, a detail, its own time, the
// account and the broker. Run with --help for the options.

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/local_time.hpp"
#include "base/paths.hpp"
#include "base/file_io.hpp"
#include "signal/signal_file_writer.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> stop_requested{false};

struct Options
{
    std::vector<std::string> files_dirs;
    bool common = false;
    std::string status = "OK";
    std::string account = "5012345";
    std::string broker = "Demo Broker Ltd";
    std::string message; // empty: made from the signal
    int delay_ms = 0;
    int poll_ms = 20;
    bool answer_existing = false;
    int count = 0; // stop after this many answers; 0 = run until interrupted
    bool quiet = false;
};

std::string ea_time() { return format_local(system_now(), "%Y.%m.%d %H:%M:%S"); }

// The nine fields of the signal line; nothing when it is not one.
std::optional<std::vector<std::string>> signal_fields(const std::string& line)
{
    std::vector<std::string> fields;
    for (auto piece : text::split(line, '|'))
        fields.emplace_back(piece);
    if (fields.size() != 9 || fields[0].empty())
        return std::nullopt;
    return fields;
}

std::string feedback_for(const std::vector<std::string>& f, const Options& opt)
{
    const std::string& close = f[1];
    const std::string& action = f[2];
    const std::string& symbol = f[5];
    std::string summary;
    if (!close.empty())
        summary = "closed #" + close;
    if (!action.empty())
        summary += (summary.empty() ? "" : ", ") + action + " " + symbol + " " + f[3];
    if (summary.empty())
        summary = "nothing to do";
    const std::string short_message = opt.message.empty() ? summary : opt.message;
    const std::string detail = "[Signal] " + f[0] + " " + summary + "[NL][Result] " + opt.status;
    std::string record = f[0];
    for (const std::string& field :
         {opt.status, short_message, detail, ea_time(), opt.account, opt.broker}) {
        record.push_back('\t');
        record += field;
    }
    return record;
}

// Replaces the feedback file in one step, so that a reader never sees half a record.
bool write_feedback(const fs::path& folder, const std::string& utf8_record)
{
    std::string error;
    const auto bytes = text::to_latin1(utf8_record, &error);
    if (!bytes) {
        std::cerr << "stand_in_ea: feedback not written: " << error << "\n";
        return false;
    }
    if (const auto failure = replace_whole_file(folder / FEEDBACK_FILE, *bytes).error) {
        std::cerr << "stand_in_ea: " << *failure << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    CLI::App app{"Stand-in Expert Advisor: answers Velquor's signal files with feedback files"};
    app.add_option("-d,--files-dir", opt.files_dirs,
                   "A terminal Files folder to watch (repeatable)");
    app.add_flag("--common", opt.common, "Also watch APPDATA/MetaQuotes/Terminal/Common/Files");
    app.add_option("-s,--status", opt.status, "Status to report: OK, PARTIAL, ERROR, REJECTED")
        ->capture_default_str();
    app.add_option("-a,--account", opt.account, "Account number to report")->capture_default_str();
    app.add_option("-b,--broker", opt.broker, "Broker name to report")->capture_default_str();
    app.add_option("-m,--message", opt.message,
                   "Short message to report (default: a summary of the signal)");
    app.add_option("--delay-ms", opt.delay_ms, "Wait this long before answering")
        ->capture_default_str();
    app.add_option("--poll-ms", opt.poll_ms, "How often to look at the signal files")
        ->capture_default_str();
    app.add_flag("--answer-existing", opt.answer_existing,
                 "Also answer the signal already in a file at start");
    app.add_option("-n,--count", opt.count, "Exit after this many answers (0: never)")
        ->capture_default_str();
    app.add_flag("-q,--quiet", opt.quiet, "Print nothing but errors");
    CLI11_PARSE(app, argc, argv);

    std::vector<fs::path> folders(opt.files_dirs.begin(), opt.files_dirs.end());
    if (opt.common) {
        if (const auto common = common_files_dir())
            folders.push_back(*common);
        else
            std::cerr << "stand_in_ea: APPDATA is not set; --common ignored\n";
    }
    if (folders.empty()) {
        std::cerr << "stand_in_ea: give --files-dir or --common\n";
        return 2;
    }
    std::signal(SIGINT, [](int) { stop_requested = true; });
    std::signal(SIGTERM, [](int) { stop_requested = true; });

    // The last signal identifier seen per folder.
    std::map<fs::path, std::string> seen;
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        const auto line = read_whole_file(folder / SIGNAL_FILE);
        const auto fields = line ? signal_fields(*line) : std::nullopt;
        seen[folder] = fields && !opt.answer_existing ? (*fields)[0] : "";
    }
    if (!opt.quiet)
        std::cout << "stand_in_ea: watching " << folders.size() << " folder(s), answering "
                  << opt.status << std::endl;

    int answered = 0;
    while (!stop_requested) {
        for (const auto& folder : folders) {
            const auto bytes = read_whole_file(folder / SIGNAL_FILE);
            if (!bytes)
                continue;
            const auto fields = signal_fields(text::latin1_to_utf8(*bytes));
            if (!fields || (*fields)[0] == seen[folder])
                continue;
            seen[folder] = (*fields)[0];
            if (opt.delay_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(opt.delay_ms));
            const auto record = feedback_for(*fields, opt);
            if (write_feedback(folder, record)) {
                ++answered;
                if (!opt.quiet)
                    std::cout << "stand_in_ea: " << (folder / FEEDBACK_FILE).string() << " <- "
                              << (*fields)[0] << " " << opt.status << std::endl;
            }
            if (opt.count > 0 && answered >= opt.count)
                return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(opt.poll_ms));
    }
    return 0;
}
