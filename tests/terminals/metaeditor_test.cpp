// The compile step against MetaEditors that misbehave: shell scripts in its place.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "terminals/metaeditor.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class MisbehavingMetaEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        job.metaeditor = dir.path() / "MT5" / "metaeditor64.exe";
        job.source = dir.path() / "MQL5" / "Experts" / "Velquor_EA.mq5";
        job.mql_folder = dir.path() / "MQL5";
        write_file(job.source, "// source");
        fs::create_directories(job.mql_folder / "Include");
    }
    void metaeditor(const std::string& body)
    {
        write_file(job.metaeditor, "#!/bin/sh\nfor a; do case $a in /log:*) log=${a#/log:};; "
                                   "esac; done\n" +
                                       body + "\n");
        fs::permissions(job.metaeditor, fs::perms::owner_all);
    }

    TempDir dir;
    CompileJob job;
};

TEST_F(MisbehavingMetaEditor, NoLogIsReportedWithItsExitCode)
{
    metaeditor("exit 0");
    const auto outcome = compile_expert(job);
    EXPECT_FALSE(outcome.compiled);
    EXPECT_EQ(outcome.summary, "MetaEditor wrote no log (exit code 0)");
}

TEST_F(MisbehavingMetaEditor, NoErrorsWithoutAFreshCompiledFileIsNoSuccess)
{
    // An .ex5 from an earlier setup must not pass for this compile's.
    write_file(dir.path() / "MQL5" / "Experts" / "Velquor_EA.ex5", "old");
    metaeditor("printf 'Result: 0 errors, 0 warnings\\n' > \"$log\"");
    const auto outcome = compile_expert(job);
    EXPECT_FALSE(outcome.compiled);
    EXPECT_FALSE(outcome.had_errors);
    EXPECT_EQ(outcome.summary, "MetaEditor reported no errors but wrote no Velquor_EA.ex5");
}

TEST_F(MisbehavingMetaEditor, AnOldLogIsNotReadAsThisCompilesLog)
{
    write_file(dir.path() / "MQL5" / "Experts" / "Velquor_EA.log", "Result: 0 errors, 0 warnings");
    metaeditor("exit 1");
    EXPECT_EQ(compile_expert(job).summary, "MetaEditor wrote no log (exit code 1)");
}

TEST_F(MisbehavingMetaEditor, OneThatHangsIsKilled)
{
    metaeditor("sleep 30");
    job.timeout = 200ms;
    const auto outcome = compile_expert(job);
    EXPECT_FALSE(outcome.compiled);
    EXPECT_EQ(outcome.summary,
              "MetaEditor could not run: metaeditor64.exe did not end within 200 ms");
}

} // namespace
