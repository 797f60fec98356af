/*
 * Checks how a terminal's executable is traced to its data folder: the origin.txt of a folder
 * under MetaQuotes/Terminal is decoded and compared with the executable's path. One table test
 * feeds raw bytes straight to the decoding and matching functions, while the fixture tests build a
 * small folder tree in a temporary directory and search that. The remaining tests cover listing
 * the data folders without a match and finding the per-user roaming folders in a Wine prefix.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "terminals/data_folders.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

const std::string EXE = R"(C:\Program Files\MetaTrader 5\terminal64.exe)";
#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

class DataFolders : public ::testing::Test
{
protected:
    fs::path base() const { return dir.path() / "MetaQuotes" / "Terminal"; }
    // Returns the created folder, so a test can compare it directly with the result of find().
    fs::path terminal(const std::string& name, const std::string& origin)
    {
        const auto folder = base() / name;
        fs::create_directories(folder);
        write_file(folder / "origin.txt", origin);
        return folder;
    }
    std::optional<fs::path> find(const std::string& exe = EXE)
    {
        // The temporary directory takes the place of APPDATA, so terminals installed on the test
        // machine cannot change the result.
        return find_terminal_data_folder(exe, dir.path());
    }

    TempDir dir;
};

TEST_F(DataFolders, MatchIgnoresLetterCaseAndSurroundingWhiteSpace)
{
    // A folder naming another program stands beside the wanted one, so taking just any folder
    // would fail.
    terminal("AAA", R"(C:\Other\terminal.exe)");
    const auto wanted = terminal("BBB", "c:\\program files\\metatrader 5\\TERMINAL64.EXE\r\n");
    EXPECT_EQ(find(), wanted);
}

// Works for ASCII input, where one byte of each pair is zero: after the byte-order mark, "C"
// becomes 43 00 in little-endian and 00 43 in big-endian order.
std::string utf16(const std::string& ascii, bool big_endian)
{
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(big_endian ? '\0' : c);
        out.push_back(big_endian ? c : '\0');
    }
    return out;
}

// The terminals write origin.txt in UTF-16LE with a byte-order mark and name their
// installation folder, so a real terminal matches only when both are understood.
TEST(OriginText, DecodesAndMatchesAsTerminalsWriteIt)
{
    const std::string folder = R"(C:\Program Files\MetaTrader 5)";
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string exe;
        bool matches;
    };
    // Literals with zero bytes carry the s suffix, since a plain literal would end at the first
    // zero. In the non-ASCII case the mark is a literal of its own because a following "C" would
    // be read as a further hex digit of \xFE. The rejected paths show that the text must name the
    // executable or its direct folder: "MetaTrader" is a prefix of "MetaTrader 5" as text, but not
    // the same path component.
    const Case cases[] = {
        {"Utf16LeWithBomNamingTheFolder", utf16(folder + "\r\n", false), EXE, true},
        {"Utf16BeWithBom", utf16(folder, true), EXE, true},
        {"Utf8WithBom", "\xEF\xBB\xBF" + folder, EXE, true},
        {"Utf8WithoutBomNamingTheExecutable", EXE + "\n", EXE, true},
        {"FolderWithTrailingSeparator", folder + "\\", EXE, true},
        {"OtherLetterCase", "c:\\program files\\metatrader 5\\TERMINAL64.EXE", EXE, true},
        {"ForwardSlashesInAWindowsPath", "C:/Program Files/MetaTrader 5/", EXE, true},
        {"NonAsciiFolderInUtf16",
         "\xFF\xFE"
         "C\0:\0\\\0\xE9\0\\\0"s,
         R"(C:\é\terminal.exe)", true},
        {"LinuxPathAndItsFolder", "/opt/MT5/", "/opt/mt5/terminal64.exe", true},
        {"BackslashIsASeparatorOnlyInWindowsPaths", "\\opt\\mt5", "/opt/mt5/terminal64.exe",
         ON_WINDOWS},
        {"AnotherFolder", R"(C:\Program Files\MetaTrader 4)", EXE, false},
        {"FolderAbove", R"(C:\Program Files)", EXE, false},
        {"PrefixOfTheFolderName", R"(C:\Program Files\MetaTrader)", EXE, false},
        {"Empty", "\xFF\xFE\r\0\n\0"s, EXE, false},
        {"Utf16WithoutBom", utf16(folder, false).substr(2), EXE, false},
        {"OddLengthUtf16", utf16(folder, false) + "x", EXE, false},
        {"UnpairedSurrogate", utf16(folder, false) + "\x00\xD8"s, EXE, false},
        {"InvalidUtf8", EXE + "\xE9", EXE, false},
    };
    for (const auto& c : cases) {
        const auto text = decode_origin_text(c.bytes);
        // Undecodable bytes and a path that does not match both end as false, so the table does
        // not tell them apart.
        EXPECT_EQ(text && origin_names_executable(*text, c.exe), c.matches) << c.name;
    }
}

TEST_F(DataFolders, FirstDataFolderNamingTheInstallationWins)
{
    terminal("AAA", utf16(R"(C:\Other)", false));
    const auto wanted = terminal("BBB", utf16(R"(C:\Program Files\MetaTrader 5)", false));
    EXPECT_EQ(find(), wanted);
}

TEST_F(DataFolders, CommonFolderIsNeverTheAnswer)
{
    // The origin names the right executable, so only the folder's name can rule it out, here in a
    // different letter case than "Common".
    terminal("COMMON", EXE);
    EXPECT_EQ(find(), std::nullopt);
    const auto real = terminal("CCC", EXE);
    EXPECT_EQ(find(), real);
}

TEST_F(DataFolders, MissingTreeOrUnsetAppdataGiveNothing)
{
    // No folder was created under the temporary directory, so the search meets a missing tree and
    // must return nothing instead of throwing.
    EXPECT_EQ(find(), std::nullopt);
    EXPECT_EQ(find_terminal_data_folder(EXE, std::nullopt), std::nullopt);
    EXPECT_TRUE(get_all_appdata_terminal_folders(dir.path()).empty());
}

TEST_F(DataFolders, AllFoldersLeaveOutCommonCommunityAndFiles)
{
    terminal("A", "x");
    terminal("Common", "x");
    terminal("community", "x");
    write_file(base() / "stray.txt", "x");
    terminal("B", "y");
    auto all = get_all_appdata_terminal_folders(dir.path());
    // Directory iteration has no fixed order, so the result is sorted before the comparison.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<fs::path>{base() / "A", base() / "B"}));
}

TEST_F(DataFolders, WinePrefixOffersEachUsersRoamingFolderInEitherSpelling)
{
    const auto users = dir.path() / "drive_c" / "users";
    // Public has neither spelling of the roaming folder and stray.txt is no directory, so both are
    // passed over; alice and bob have one spelling each.
    fs::create_directories(users / "Public" / "Documents");
    fs::create_directories(users / "alice" / "AppData" / "Roaming");
    fs::create_directories(users / "bob" / "Application Data");
    write_file(users / "stray.txt", "x");
    auto all = wine_appdata_folders(dir.path());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<fs::path>{users / "alice" / "AppData" / "Roaming",
                                          users / "bob" / "Application Data"}));
    EXPECT_TRUE(wine_appdata_folders(dir.path() / "missing").empty());
}

} // namespace
