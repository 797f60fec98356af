#include "terminals/metaeditor.hpp"

#include <regex>
#include <system_error>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/run_program.hpp"
#include "base/text.hpp"
#include "terminals/data_folders.hpp"
#include "terminals/wine_process.hpp"

namespace fs = std::filesystem;

namespace {

// "C:\...\Include\Velquor\Engine.mqh(12,5) : error 256: ..." -> "Engine.mqh(12,5) : error ...".
std::string without_folders(const std::string& line)
{
    const auto colon = line.find(" : ");
    const auto cut = line.find_last_of("\\/", colon == std::string::npos ? line.size() : colon);
    return cut == std::string::npos ? line : line.substr(cut + 1);
}

std::optional<fs::file_time_type> modified(const fs::path& p)
{
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    return ec ? std::nullopt : std::optional(t);
}

// A path as the program will be given it: the prefix's Windows form under Wine.
std::string argument_path(const fs::path& p, const std::optional<fs::path>& prefix)
{
    if (prefix)
        if (const auto windows = windows_path_in_prefix(p, *prefix))
            return *windows;
    return path_to_utf8(p);
}

} // namespace

CompileLog parse_compile_log(std::string_view bytes)
{
    CompileLog log;
    const auto text = decode_origin_text(bytes);
    if (!text)
        return log;
    static const std::regex result(R"(result:?\s+(\d+)\s+errors?,\s+(\d+)\s+warnings?)",
                                   std::regex::icase);
    static const std::regex error(R"(:\s*error\b)", std::regex::icase);
    for (const auto raw : text::split(*text, '\n')) {
        const std::string line(text::trim(raw));
        std::smatch m;
        if (std::regex_search(line, m, result)) {
            log.has_result = true;
            log.errors = std::stoi(m[1].str());
            log.warnings = std::stoi(m[2].str());
        } else if (std::regex_search(line, error)) {
            log.error_lines.push_back(without_folders(line));
        }
    }
    if (!log.has_result)
        log.errors = static_cast<int>(log.error_lines.size());
    return log;
}

std::optional<fs::path> find_metaeditor(const fs::path& install_dir)
{
    for (const char* name :
         {"metaeditor64.exe", "metaeditor.exe", "MetaEditor64.exe", "MetaEditor.exe"}) {
        std::error_code ec;
        if (fs::is_regular_file(install_dir / name, ec))
            return install_dir / name;
    }
    return std::nullopt;
}

CompileOutcome compile_expert(const CompileJob& job)
{
    CompileOutcome outcome;
    try {
        auto compiled = job.source;
        compiled.replace_extension(job.source.extension() == ".mq4" ? ".ex4" : ".ex5");
        outcome.log_file = job.source;
        outcome.log_file.replace_extension(".log");
        std::error_code ec;
        fs::remove(outcome.log_file, ec);
        const auto before = modified(compiled);

        // MetaEditor reads its switches from the raw command line: the quotes of a path
        // with spaces go after the colon.
        const auto quote = [&](const fs::path& p) {
            const auto text = argument_path(p, job.wine_prefix);
#ifdef _WIN32
            return "\"" + text + "\"";
#else
            return text;
#endif
        };
        std::vector<std::string> args{"/compile:" + quote(job.source),
                                      "/log:" + quote(outcome.log_file),
                                      "/inc:" + quote(job.mql_folder)};
        ProgramRun run;
        if (job.wine_prefix) {
            args.insert(args.begin(), path_to_utf8(job.metaeditor));
            run =
                run_program("wine", args,
                            {{"WINEPREFIX", path_to_utf8(*job.wine_prefix)}, {"WINEDEBUG", "-all"}},
                            job.timeout);
        } else {
            run = run_program(job.metaeditor, args, {}, job.timeout);
        }
        const auto bytes = read_whole_file(outcome.log_file);
        if (!bytes) {
            outcome.summary = run.exit_code ? "MetaEditor wrote no log (exit code " +
                                                  std::to_string(*run.exit_code) + ")"
                                            : "MetaEditor could not run: " + run.error;
            return outcome;
        }
        const auto log = parse_compile_log(*bytes);
        outcome.error_lines = log.error_lines;
        if (log.errors > 0) {
            outcome.had_errors = true;
            outcome.summary = std::to_string(log.errors) + (log.errors == 1 ? " error" : " errors");
            return outcome;
        }
        const auto after = modified(compiled);
        if (!after || (before && *after == *before)) {
            outcome.summary =
                "MetaEditor reported no errors but wrote no " + path_to_utf8(compiled.filename());
            return outcome;
        }
        outcome.compiled = true;
        outcome.summary = "compiled, 0 errors";
    } catch (const std::exception& e) {
        outcome.summary = std::string("compile failed: ") + e.what();
    }
    return outcome;
}
