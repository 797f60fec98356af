#include <sstream>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/temp_dir.hpp"
#include "terminals/ea_installer.hpp"
#include "terminals/metaeditor.hpp"

namespace fs = std::filesystem;

namespace {

class EaInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The source folder starts out empty, so each test decides which of the two files exist.
        // Common is present from the start to show that it gets no copy.
        fs::create_directories(source);
        base = dir.path() / "appdata" / "MetaQuotes" / "Terminal";
        fs::create_directories(base / "Common");
    }
    fs::path data_folder(const std::string& name, const std::string& origin)
    {
        fs::create_directories(base / name);
        write_file(base / name / "origin.txt", origin);
        return base / name;
    }
    // The broker is left at its default, which is why the expected texts say "(Unknown)".
    TerminalInfo terminal(const std::string& platform, const fs::path& exe)
    {
        TerminalInfo t;
        t.platform = platform;
        t.exe_path = exe.string();
        return t;
    }
    EaSetupResult run(const std::vector<TerminalInfo>& terminals)
    {
        return setup_ea_files(terminals, source, dir.path() / "appdata", console, logger);
    }

    TempDir dir;
    // Initialised from dir, so it has to be declared after it; console likewise needs out to exist
    // first.
    fs::path source = dir.path() / "app";
    fs::path base;
    std::ostringstream out;
    ConsoleLog console{out};
    AppLogger logger;
};

TEST_F(EaInstall, DestinationsRunMatchThenOtherDataFoldersThenInstallFolder)
{
    const auto exe = dir.path() / "MT5" / "terminal64.exe";
    const auto matched = data_folder("M", exe.string());
    data_folder("X", "other");
    data_folder("Y", "another");
    const auto destinations = ea_destinations(terminal("MT5", exe), dir.path() / "appdata");
    // Four destinations: the matching data folder, the two others and the install folder. Common
    // is not among them.
    ASSERT_EQ(destinations.size(), 4u);
    EXPECT_EQ(destinations[0].label, "AppData-match");
    EXPECT_EQ(destinations[0].folder, matched / "MQL5" / "Experts");
    EXPECT_EQ(destinations[1].label, "AppData-all");
    EXPECT_EQ(destinations[2].label, "AppData-all");
    // The order of the two other folders is not fixed, so they are only required to differ from
    // each other.
    EXPECT_NE(destinations[1].folder, destinations[2].folder);
    // Going up twice strips MQL5/Experts and leaves the data folder, which must not be the matched
    // one again.
    for (int i : {1, 2})
        EXPECT_NE(destinations[static_cast<std::size_t>(i)].folder.parent_path().parent_path(),
                  matched);
    EXPECT_EQ(destinations[3].label, "Install");
    EXPECT_EQ(destinations[3].folder, dir.path() / "MT5" / "MQL5" / "Experts");
}

TEST_F(EaInstall, CopiesEveryDestinationKeepingTheModificationTime)
{
    write_file(source / EA_FILE_MT5, "ex5");
    // Two days back, so a copy stamped with the current time would be noticed.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(source / EA_FILE_MT5, old_time);
    const auto exe = dir.path() / "MT5" / "terminal64.exe";
    const auto matched = data_folder("M", exe.string());

    const auto result = run({terminal("MT5", exe)});
    // Two destinations received the file, yet the count is 1.
    EXPECT_EQ(result.success, 1);
    EXPECT_EQ(result.failed, 0);
    const auto copied = matched / "MQL5" / "Experts" / EA_FILE_MT5;
    EXPECT_EQ(read_file(copied), "ex5");
    // As stored: Windows keeps file times in 100 ns steps, finer clocks are cut to that.
    EXPECT_EQ(fs::last_write_time(copied), fs::last_write_time(source / EA_FILE_MT5));
    // Equal times alone would also hold if the source itself had been given a new time; this bound
    // excludes that.
    EXPECT_LT(fs::last_write_time(copied), old_time + std::chrono::seconds(1));
    // The install folder did not exist before, so the copy also had to create it.
    EXPECT_TRUE(fs::exists(dir.path() / "MT5" / "MQL5" / "Experts" / EA_FILE_MT5));
    EXPECT_NE(result.text.find("Setup Complete!\n\n✅ Success: 1 terminal(s)\n❌ Failed : 0 "
                               "terminal(s)\n─────────────────────────────────────────────\n✅ "
                               "MT5 (Unknown):\n  [AppData-match] ✅ "),
              std::string::npos)
        << result.text;
    EXPECT_NE(result.text.find("\n\n⚠️ Important:\nRestart MetaTrader"), std::string::npos);
    EXPECT_FALSE(fs::exists(base / "Common" / "MQL5"));
}

TEST_F(EaInstall, MissingSourceFailsOnlyTheTerminalsThatNeedIt)
{
    write_file(source / EA_FILE_MT5, "ex5");
    // The default-constructed third terminal adds to neither counter: three terminals give one
    // success and one failure.
    const auto result =
        run({terminal("MT4", dir.path() / "MT4" / "terminal.exe"),
             terminal("MT5", dir.path() / "MT5" / "terminal64.exe"), TerminalInfo{}});
    EXPECT_EQ(result.success, 1);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.blocks[0], "⚠️ MT4 (Unknown): source EA file not found");
}

TEST_F(EaInstall, NeitherSourceShowsTheErrorAndNothingElse)
{
    const auto result = run({terminal("MT5", dir.path() / "terminal64.exe")});
    // The whole text is compared, so any further report line would break the test.
    EXPECT_TRUE(result.sources_missing);
    EXPECT_EQ(result.text, "EA files not found!\n\nPlease place the following files in the same "
                           "directory as this app:\n- Velquor_EA.ex4 (for MT4)\n- Velquor_EA.ex5 "
                           "(for MT5)\n\nApp directory: " +
                               source.string());
}

TEST_F(EaInstall, NoTerminalSaysToStartMetaTraderAndGivesNoImportantNote)
{
    write_file(source / EA_FILE_MT4, "ex4");
    const auto result = run({});
    EXPECT_TRUE(result.text.starts_with(
        "No terminal found: start MetaTrader, then press Setup EA again\n\n✅ Success: 0 "))
        << result.text;
    EXPECT_EQ(result.text.find("Setup Complete!"), std::string::npos);
    EXPECT_EQ(result.text.find("Important"), std::string::npos);
    EXPECT_EQ(result.text.substr(result.text.size() - 3), "─");
}

TEST_F(EaInstall, EveryDestinationFailingCountsAFailure)
{
    write_file(source / EA_FILE_MT4, "ex4");
    // A file where the install folder should be: creating the folder fails.
    write_file(dir.path() / "MT4" / "MQL4", "not a folder");
    const auto result = run({terminal("MT4", dir.path() / "MT4" / "terminal.exe")});
    EXPECT_EQ(result.failed, 1);
    EXPECT_NE(result.blocks[0].find("❌ MT4 (Unknown): all attempts failed\n  [Install] ❌ "),
              std::string::npos);
    EXPECT_NE(out.str().find("❌ Copy failed: "), std::string::npos);
}

// ---- shipped as sources: copied, then compiled with the terminal's own MetaEditor ----

class EaSourceInstall : public EaInstall
{
protected:
    void SetUp() override
    {
        EaInstall::SetUp();
        ship_sources("");
        matched = data_folder("M", exe.string());
    }
    void ship_sources(const std::string& extra)
    {
        write_file(source / EA_SOURCE_DIR / EA_SOURCE_MT5,
                   "#property strict\n#include <Trade\\Trade.mqh>\n#include <Velquor\\Text.mqh>\n"
                   "#include <Velquor\\Engine.mqh>\n" +
                       extra);
        write_file(source / EA_SOURCE_DIR / "Include" / "Velquor" / "Text.mqh", "// text");
        write_file(source / EA_SOURCE_DIR / "Include" / "Velquor" / "Engine.mqh", "// engine");
    }
    void install_metaeditor()
    {
        fs::create_directories(exe.parent_path());
        fs::copy_file(METAEDITOR_STAND_IN, exe.parent_path() / "metaeditor64.exe");
    }

    fs::path exe = dir.path() / "MT5" / "terminal64.exe";
    fs::path matched;
};

TEST_F(EaSourceInstall, SourcesAreCopiedAndCompiledInTheTerminalsOwnFolder)
{
    install_metaeditor();
    const auto result = run({terminal("MT5", exe)});
    EXPECT_EQ(result.success, 1) << result.text;
    EXPECT_EQ(result.failed, 0);
    const auto experts = matched / "MQL5" / "Experts";
    EXPECT_EQ(read_file(matched / "MQL5" / "Include" / "Velquor" / "Engine.mqh"), "// engine");
    EXPECT_EQ(read_file(experts / "Velquor_EA.ex5"), "stand-in compiled Velquor_EA.mq5");
    // The installation folder gets the sources too, compiled only where the terminal looks.
    EXPECT_TRUE(fs::exists(dir.path() / "MT5" / "MQL5" / "Include" / "Velquor" / "Text.mqh"));
    EXPECT_FALSE(fs::exists(dir.path() / "MT5" / "MQL5" / "Experts" / "Velquor_EA.ex5"));
    ASSERT_EQ(result.blocks.size(), 1u);
    EXPECT_TRUE(result.blocks[0].starts_with("✅ MT5 (Unknown):\n  [AppData-match] ✅ "))
        << result.blocks[0];
    EXPECT_TRUE(result.blocks[0].ends_with("\n  [Compile] ✅ compiled, 0 errors"))
        << result.blocks[0];
    const auto log = parse_compile_log(read_file(experts / "Velquor_EA.log"));
    EXPECT_TRUE(log.has_result);
    EXPECT_EQ(log.errors, 0);
    EXPECT_NE(out.str().find("✅ Velquor_EA.mq5 compiled, 0 errors: MT5 (Unknown)"),
              std::string::npos);
}

TEST_F(EaSourceInstall, CompileErrorsAreShownAndFailTheTerminal)
{
    ship_sources("STAND_IN_COMPILE_ERRORS\n");
    install_metaeditor();
    const auto result = run({terminal("MT5", exe)});
    EXPECT_EQ(result.success, 0);
    EXPECT_EQ(result.failed, 1);
    ASSERT_EQ(result.blocks.size(), 1u);
    EXPECT_TRUE(result.blocks[0].starts_with("❌ MT5 (Unknown): not compiled\n"))
        << result.blocks[0];
    EXPECT_NE(result.blocks[0].find("\n  [Compile] ❌ 2 errors\n    Velquor_EA.mq5(3,4) : error "
                                    "256: 'STAND_IN_COMPILE_ERRORS' - undeclared identifier\n    "
                                    "Velquor_EA.mq5(3,4) : error 149"),
              std::string::npos)
        << result.blocks[0];
    EXPECT_FALSE(fs::exists(matched / "MQL5" / "Experts" / "Velquor_EA.ex5"));
    EXPECT_NE(out.str().find("❌ Velquor_EA.mq5 2 errors: MT5 (Unknown) - Velquor_EA.mq5(3,4)"),
              std::string::npos)
        << out.str();
}

TEST_F(EaSourceInstall, WithoutMetaEditorTheBlockSaysHowToCompileByHand)
{
    const auto result = run({terminal("MT5", exe)});
    EXPECT_EQ(result.success, 1);
    const auto& block = result.blocks[0];
    EXPECT_NE(block.find("\n  [Compile] ⚠️ MetaEditor not found in "), std::string::npos)
        << block;
    EXPECT_TRUE(block.ends_with("MT5: open Velquor_EA.mq5 in MetaEditor (F4 in MetaTrader) and "
                                "press Compile"))
        << block;
}

TEST_F(EaSourceInstall, CompiledFilesBesideTheProgramWinOverSources)
{
    install_metaeditor();
    write_file(source / EA_FILE_MT5, "shipped ex5");
    const auto result = run({terminal("MT5", exe)});
    EXPECT_EQ(result.success, 1);
    EXPECT_EQ(read_file(matched / "MQL5" / "Experts" / EA_FILE_MT5), "shipped ex5");
    EXPECT_FALSE(fs::exists(matched / "MQL5" / "Experts" / EA_SOURCE_MT5));
    EXPECT_EQ(result.blocks[0].find("[Compile]"), std::string::npos);
}

TEST_F(EaSourceInstall, APortableTerminalIsCompiledInItsInstallationFolder)
{
    install_metaeditor();
    const auto portable = dir.path() / "Portable" / "terminal64.exe";
    fs::create_directories(portable.parent_path());
    fs::copy_file(METAEDITOR_STAND_IN, portable.parent_path() / "metaeditor64.exe");
    const auto result = run({terminal("MT5", portable)});
    EXPECT_EQ(result.success, 1) << result.text;
    EXPECT_TRUE(fs::exists(portable.parent_path() / "MQL5" / "Experts" / "Velquor_EA.ex5"));
}

TEST(CompileLog, ResultLineCountsAndErrorLinesLoseTheirFolders)
{
    const auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            out.push_back(c);
            out.push_back('\0');
        }
        return out;
    };
    struct Row
    {
        const char* name;
        std::string bytes;
        int errors;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"clean",
         utf16("C:\\x\\A.mq5 : information: compiling 'A.mq5'\r\nResult: 0 errors, 3 "
               "warnings, 120 msec elapsed\r\n"),
         0,
         {}},
        {"errors",
         utf16("C:\\x\\Include\\Velquor\\Engine.mqh(12,5) : error 256: 'x' - undeclared "
               "identifier\r\n : information: result 1 error, 0 warnings\r\n"),
         1,
         {"Engine.mqh(12,5) : error 256: 'x' - undeclared identifier"}},
        {"no result line",
         utf16("A.mq5(1,1) : error 106: can't open\r\n"),
         1,
         {"A.mq5(1,1) : error 106: can't open"}},
        {"warnings only",
         utf16("A.mq5(3,1) : warning 43: possible loss of data\r\nResult: 0 "
               "errors, 1 warnings"),
         0,
         {}},
        {"empty", "", 0, {}},
    };
    for (const auto& row : rows) {
        const auto log = parse_compile_log(row.bytes);
        EXPECT_EQ(log.errors, row.errors) << row.name;
        EXPECT_EQ(log.error_lines, row.lines) << row.name;
    }
}

#ifndef _WIN32
// Drops to nobody with fork and setuid; Windows folder rights need a test of their own.
TEST_F(EaInstall, WriteProtectedInstallFolderIsPermissionDenied)
{
    write_file(source / EA_FILE_MT4, "ex4");
    const auto exe = dir.path() / "MT4" / "terminal.exe";
    data_folder("M", exe.string());
    fs::create_directories(dir.path() / "MT4");
    fs::permissions(dir.path() / "MT4", fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    const auto expected =
        "  [Install] ❌ Permission denied: " + (dir.path() / "MT4" / "MQL4" / "Experts").string();
    const auto check = [&] {
        const auto result = run({terminal("MT4", exe)});
        return result.success == 1 && result.blocks.size() == 1 &&
               result.blocks[0].find(expected) != std::string::npos;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    // Root writes everywhere: install as nobody, who owns the rest of the tree.
    constexpr uid_t NOBODY = 65534;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (entry.path() != dir.path() / "MT4") {
            ASSERT_EQ(::chown(entry.path().c_str(), NOBODY, NOBODY), 0);
        }
    }
    ASSERT_EQ(::chown(dir.path().c_str(), NOBODY, NOBODY), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool dropped = ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
        ::_exit(!dropped ? 2 : check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "cannot drop privileges to nobody here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "expected one success and: " << expected;
    ::chown(dir.path().c_str(), 0, 0);
}

#endif

} // namespace
