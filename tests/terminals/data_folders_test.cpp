#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "terminals/data_folders.hpp"

namespace fs = std::filesystem;

namespace {

const std::string EXE = R"(C:\Program Files\MetaTrader 5\terminal64.exe)";

class DataFolders : public ::testing::Test
{
protected:
    fs::path base() const { return dir.path() / "MetaQuotes" / "Terminal"; }
    fs::path terminal(const std::string& name, const std::string& origin)
    {
        const auto folder = base() / name;
        fs::create_directories(folder);
        write_file(folder / "origin.txt", origin);
        return folder;
    }
    std::optional<fs::path> find(const std::string& exe = EXE)
    {
        return find_terminal_data_folder(exe, dir.path());
    }

    TempDir dir;
};

TEST_F(DataFolders, MatchIgnoresLetterCaseAndSurroundingWhiteSpace)
{
    terminal("AAA", R"(C:\Other\terminal.exe)");
    const auto wanted = terminal("BBB", "c:\\program files\\metatrader 5\\TERMINAL64.EXE\r\n");
    EXPECT_EQ(find(), wanted);
}

TEST_F(DataFolders, OtherEncodingsAndByteOrderMarksNeverMatch)
{
    terminal("BOM", "\xEF\xBB\xBF" + EXE);
    std::string utf16 = "\xFF\xFE";
    for (char c : EXE) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    terminal("UTF16", utf16);
    terminal("Latin1", EXE + "\xE9");
    EXPECT_EQ(find(), std::nullopt);
}

TEST_F(DataFolders, CommonFolderIsNeverTheAnswer)
{
    terminal("COMMON", EXE);
    EXPECT_EQ(find(), std::nullopt);
    const auto real = terminal("CCC", EXE);
    EXPECT_EQ(find(), real);
}

TEST_F(DataFolders, MissingTreeOrUnsetAppdataGiveNothing)
{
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
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<fs::path>{base() / "A", base() / "B"}));
}

} // namespace
