// Folder names in Vietnamese and Chinese along the road from APPDATA and the process image
// to the signal file. On Windows a path that passes through the ANSI code page loses them.
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "signal/message_parser.hpp"
#include "signal/signal_file_writer.hpp"
#include "support/temp_dir.hpp"
#include "terminals/data_folders.hpp"
#include "terminals/terminal_registry.hpp"

namespace fs = std::filesystem;

namespace {

const char* const NAMES[] = {"Trader", "Nguyễn Văn Hùng", "交易终端", "Thư mục 📈"};

TEST(UnicodePaths, NamesSurviveTheRoundTripAndReachTheDisk)
{
    TempDir dir;
    for (const char* name : NAMES) {
        const auto folder = dir.path() / path_from_utf8(name);
        EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
        fs::create_directories(folder);
        ASSERT_EQ(write_whole_file(folder / "f.txt", name), std::nullopt) << name;
        EXPECT_EQ(read_whole_file(folder / "f.txt"), std::string(name));
    }
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        listed.push_back(path_to_utf8(entry.path().filename()));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected(std::begin(NAMES), std::end(NAMES));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

// Sets APPDATA for one test and puts the old value back.
class AppdataVariable
{
public:
    explicit AppdataVariable(const fs::path& value)
    {
#ifdef _WIN32
        if (const wchar_t* old = _wgetenv(L"APPDATA"))
            old_ = fs::path(old);
        _wputenv_s(L"APPDATA", value.c_str());
#else
        if (const char* old = std::getenv("APPDATA"))
            old_ = fs::path(old);
        setenv("APPDATA", value.c_str(), 1);
#endif
    }
    ~AppdataVariable()
    {
#ifdef _WIN32
        _wputenv_s(L"APPDATA", old_ ? old_->c_str() : L"");
#else
        if (old_)
            setenv("APPDATA", old_->c_str(), 1);
        else
            unsetenv("APPDATA");
#endif
    }
    AppdataVariable(const AppdataVariable&) = delete;
    AppdataVariable& operator=(const AppdataVariable&) = delete;

private:
    std::optional<fs::path> old_;
};

TEST(UnicodePaths, AppdataInAnyScriptIsReadWhole)
{
    TempDir dir;
    const auto profile = dir.path() / path_from_utf8("Nguyễn Văn Hùng") / "AppData" / "Roaming";
    AppdataVariable appdata(profile);
    ASSERT_TRUE(appdata_dir());
    EXPECT_EQ(path_to_utf8(*appdata_dir()), path_to_utf8(profile));
    EXPECT_EQ(common_files_dir(), profile / "MetaQuotes" / "Terminal" / "Common" / "Files");
}

TEST(UnicodePaths, DataFolderOfATerminalInstalledUnderChineseFolder)
{
    TempDir dir;
    const auto appdata = dir.path() / path_from_utf8("Nguyễn Văn Hùng");
    const std::string exe = R"(C:\Program Files\交易终端\terminal64.exe)";
    const auto base = appdata / "MetaQuotes" / "Terminal";
    fs::create_directories(base / path_from_utf8("Thư mục"));
    write_file(base / path_from_utf8("Thư mục") / "origin.txt", "other");
    fs::create_directories(base / "D0E8209F");
    write_file(base / "D0E8209F" / "origin.txt", exe + "\r\n");
    EXPECT_EQ(find_terminal_data_folder(exe, appdata), base / "D0E8209F");
    EXPECT_EQ(get_all_appdata_terminal_folders(appdata).size(), 2u);
}

TEST(UnicodePaths, SignalReachesTerminalAndCommonFilesUnderVietnameseFolders)
{
    TempDir dir;
    const auto profile = dir.path() / path_from_utf8("Nguyễn Văn Hùng");
    const auto files = dir.path() / path_from_utf8("交易终端") / "MQL5" / "Files";
    fs::create_directories(dir.path() / "work");
    TerminalRegistry terminals;
    TerminalInfo terminal;
    terminal.platform = "MT5";
    terminal.files_path = path_to_utf8(files);
    terminals.replace({terminal});
    std::ostringstream out, log_out;
    ConsoleLog console(out);
    AppLogger logger;
    logger.setup(dir.path() / "test.log", &log_out);
    SignalFileWriter writer(
        SignalFolders{dir.path() / "work", [&] { return std::optional(profile); }}, terminals,
        console, logger);

    auto signal = parse_tradingview_message("Open@buy@0.05\nusdjpy");
    signal._signal_id = "1718000000456";
    EXPECT_EQ(writer.write_signal_v3(signal), 1) << out.str();
    const auto common = profile / "MetaQuotes" / "Terminal" / "Common" / "Files" / SIGNAL_FILE;
    for (const auto& file : {files / SIGNAL_FILE, common})
        EXPECT_EQ(read_whole_file(file), std::optional<std::string>(format_signal_line(signal, "")))
            << path_to_utf8(file);
    EXPECT_NE(out.str().find("Common: " + path_to_utf8(common)), std::string::npos) << out.str();

    EXPECT_EQ(writer.cleanup_signal_files(), 3);
    EXPECT_FALSE(fs::exists(files / SIGNAL_FILE));
}

} // namespace
