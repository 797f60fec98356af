#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "terminals/wine_process.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

TEST(WineProcess, ImageArgumentComesFromTheCommandLineOrComm)
{
    const std::string exe = R"(C:\Program Files\MetaTrader 5\terminal64.exe)";
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::string comm;
        std::optional<std::string> argument;
    };
    const Case cases[] = {
        {"WindowsPathFirst", {exe, "/portable"}, "terminal64.exe", exe},
        {"UpperCaseImage", {R"(C:\MT4\TERMINAL.EXE)"}, "TERMINAL.EXE", R"(C:\MT4\TERMINAL.EXE)"},
        {"UnixPathFirst", {"/srv/mt5/terminal64.exe"}, "terminal64.exe", "/srv/mt5/terminal64.exe"},
        {"LoaderFirstThenImage",
         {"wine64", "terminal64.exe", "a"},
         "terminal64.exe",
         "terminal64.exe"},
        {"CommAloneWhenTheLineIsEmpty", {}, "terminal.exe", "terminal.exe"},
        {"NoExeAnywhere", {"/usr/bin/gnome-terminal"}, "gnome-terminal", std::nullopt},
        {"BareExeSuffixIsNoImage", {".exe"}, ".exe", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wine_image_argument(c.args, c.comm), c.argument) << c.name;
}

// A prefix as wineboot leaves it: c: inside the prefix, z: at the root.
class WinePrefix : public ::testing::Test
{
protected:
    WinePrefix()
    {
        fs::create_directories(prefix() / "dosdevices");
        fs::create_directories(install());
        fs::create_directory_symlink("../drive_c", prefix() / "dosdevices" / "c:");
        fs::create_directory_symlink("/", prefix() / "dosdevices" / "z:");
        fs::create_symlink("/dev/null", prefix() / "dosdevices" / "com1");
    }
    fs::path prefix() const { return dir.path() / "pfx"; }
    fs::path install() const { return prefix() / "drive_c" / "Program Files" / "MetaTrader 5"; }

    TempDir dir;
};

TEST_F(WinePrefix, UnixPathsBecomeThePathOnTheDeepestDrive)
{
    const std::string windows = R"(C:\Program Files\MetaTrader 5\terminal64.exe)";
    struct Case
    {
        const char* name;
        std::string argument;
        fs::path cwd;
        std::string expected;
    };
    const Case cases[] = {
        {"WindowsPathStands", windows, "/", windows},
        {"AbsoluteUnixPath", (install() / "terminal64.exe").string(), "/", windows},
        {"RelativeToTheWorkingFolder", "terminal64.exe", install(), windows},
        {"RelativeWithBackslashes", R"(MetaTrader 5\terminal64.exe)", install().parent_path(),
         windows},
        {"OutsideDriveC", "/opt/mt/terminal.exe", "/", R"(Z:\opt\mt\terminal.exe)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wine_windows_path(c.argument, c.cwd, prefix()), c.expected) << c.name;

    // Without the links nothing maps, nor without the working folder (another user's
    // process), and the argument is kept as given.
    EXPECT_EQ(wine_windows_path("terminal64.exe", "", prefix()), "terminal64.exe");
    EXPECT_EQ(wine_windows_path("terminal64.exe", install(), dir.path() / "none"),
              "terminal64.exe");
}

TEST_F(WinePrefix, WindowsPathsBecomeUnixPathsThroughTheDriveLinks)
{
    struct Case
    {
        const char* name;
        std::string windows;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"DriveC", R"(C:\Program Files\MetaTrader 5\terminal64.exe)", install() / "terminal64.exe"},
        {"LowerCaseDriveAndSlashes", "c:/Program Files/MetaTrader 5", install()},
        {"DriveZ", R"(Z:\opt\mt\terminal.exe)", fs::path("/opt/mt/terminal.exe")},
        {"UnknownDrive", R"(D:\MT5\terminal64.exe)", std::nullopt},
        {"Relative", R"(MetaTrader 5\terminal64.exe)", std::nullopt},
        {"UncPath", R"(\\server\share\terminal64.exe)", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unix_path_in_prefix(c.windows, prefix()), c.expected) << c.name;
    // A prefix whose links are gone still has its drive_c.
    fs::remove(prefix() / "dosdevices" / "c:");
    EXPECT_EQ(unix_path_in_prefix(R"(C:\x\y.exe)", prefix()), prefix() / "drive_c" / "x" / "y.exe");
}

TEST(WineProcess, PrefixFromTheEnvironmentElseTheOwnersHome)
{
    EXPECT_EQ(wine_prefix_of("A=1\0WINEPREFIX=/srv/mt5\0WINEPREFIX=/x\0"s, "/", "/home/u"),
              fs::path("/srv/mt5"));
    EXPECT_EQ(wine_prefix_of("WINEPREFIX=mt5\0"s, "/home/u", "/home/u"), fs::path("/home/u/mt5"));
    EXPECT_EQ(wine_prefix_of("WINEPREFIX=\0PATH=/bin\0"s, "/", "/home/u"),
              fs::path("/home/u/.wine"));
    EXPECT_EQ(wine_prefix_of("", "/", std::nullopt), std::nullopt);
}

} // namespace
