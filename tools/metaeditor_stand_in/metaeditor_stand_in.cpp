// A stand-in for MetaTrader's MetaEditor, for the tests of Setup EA's compile step.
//
//   metaeditor64.exe /compile:<file.mq4|file.mq5> /log:<file> /inc:<MQL folder>
//
// It checks its arguments as MetaEditor takes them (the source exists and is MQL, the
// include folder exists and holds every <Velquor\...> file the source includes), writes
// the log in UTF-16LE with a byte-order mark and, with 0 errors, the .ex4/.ex5 beside the
// source. A source holding STAND_IN_COMPILE_ERRORS, or a missing include, gives 2 errors.
// Exit code 0 with 0 errors, 1 with errors, 2 for arguments it refuses (no log then).
// Only the standard library: the tests also build it with MinGW for Wine.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool take(const std::string& arg, const std::string& name, std::string& value)
{
    if (arg.size() <= name.size() || arg.compare(0, name.size(), name) != 0)
        return false;
    value = arg.substr(name.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return true;
}

std::string read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every "#include <Velquor\X.mqh>" (or with '/') of the source, as Include/Velquor/X.mqh.
std::vector<fs::path> velquor_includes(const std::string& source)
{
    std::vector<fs::path> out;
    const std::string marker = "#include <Velquor";
    for (auto at = source.find(marker); at != std::string::npos; at = source.find(marker, at + 1)) {
        const auto start = at + marker.size() + 1;
        const auto end = source.find('>', start);
        if (end == std::string::npos)
            break;
        out.push_back(fs::path("Include") / "Velquor" / source.substr(start, end - start));
    }
    return out;
}

void write_utf16_log(const fs::path& file, const std::vector<std::string>& lines)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write("\xFF\xFE", 2);
    for (const auto& line : lines) {
        for (char c : line + "\r\n") {
            out.put(c);
            out.put('\0');
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string source_arg, log_arg, inc_arg;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!take(arg, "/compile:", source_arg) && !take(arg, "/log:", log_arg) &&
            !take(arg, "/inc:", inc_arg)) {
            std::cerr << "metaeditor stand-in: unknown argument " << arg << "\n";
            return 2;
        }
    }
    const fs::path source(source_arg);
    const fs::path inc(inc_arg);
    const auto extension = source.extension().string();
    std::error_code ec;
    if (source_arg.empty() || log_arg.empty() || inc_arg.empty() ||
        (extension != ".mq4" && extension != ".mq5") || !fs::is_regular_file(source, ec) ||
        !fs::is_directory(inc, ec)) {
        std::cerr << "metaeditor stand-in: expected /compile:<existing .mq4/.mq5> /log:<file> "
                     "/inc:<existing folder>\n";
        return 2;
    }

    const auto text = read(source);
    const auto name = source.filename().string();
    std::vector<std::string> log{source.string() + " : information: compiling '" + name + "'"};
    std::vector<std::string> errors;
    for (const auto& include : velquor_includes(text)) {
        if (fs::is_regular_file(inc / include, ec))
            log.push_back((inc / include).string() + " : information: including '" +
                          include.lexically_relative("Include").string() + "'");
        else if (errors.empty())
            errors = {source.string() + "(1,1) : error 106: '" + include.filename().string() +
                          "' - can't open include file",
                      source.string() + "(1,1) : error 256: 'VqEngine' - undeclared identifier"};
    }
    if (errors.empty() && text.find("STAND_IN_COMPILE_ERRORS") != std::string::npos)
        errors = {source.string() + "(3,4) : error 256: 'STAND_IN_COMPILE_ERRORS' - undeclared "
                                    "identifier",
                  source.string() + "(3,4) : error 149: unexpected token"};
    log.insert(log.end(), errors.begin(), errors.end());
    log.push_back("Result: " + std::to_string(errors.size()) +
                  " errors, 0 warnings, 1 msec elapsed");
    write_utf16_log(fs::path(log_arg), log);
    if (!errors.empty())
        return 1;
    auto compiled = source;
    compiled.replace_extension(extension == ".mq4" ? ".ex4" : ".ex5");
    std::ofstream(compiled, std::ios::binary | std::ios::trunc) << "stand-in compiled " << name;
    return 0;
}
