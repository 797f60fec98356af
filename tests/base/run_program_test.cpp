#include <gtest/gtest.h>

#include "base/run_program.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace {

TEST(RunProgram, ExitCodeArgumentsAndEnvironmentPassThrough)
{
    TempDir dir;
    const auto out = dir.path() / "out.txt";
    const auto run = run_program("/bin/sh",
                                 {"-c", "printf '%s|%s' \"$1\" \"$VQ_TEST\" > \"$2\"; exit 3", "sh",
                                  "two words", out.string()},
                                 {{"VQ_TEST", "set here"}}, 10s);
    ASSERT_TRUE(run.exit_code) << run.error;
    EXPECT_EQ(*run.exit_code, 3);
    EXPECT_EQ(read_file(out), "two words|set here");
}

TEST(RunProgram, AMissingProgramIsAnError)
{
    const auto run = run_program("/nonexistent/metaeditor64.exe", {}, {}, 10s);
    EXPECT_FALSE(run.exit_code);
    EXPECT_NE(run.error.find("cannot start /nonexistent/metaeditor64.exe"), std::string::npos)
        << run.error;
}

TEST(RunProgram, AProgramThatHangsIsKilledAtTheTimeout)
{
    const auto run = run_program("/bin/sleep", {"30"}, {}, 200ms);
    EXPECT_FALSE(run.exit_code);
    EXPECT_EQ(run.error, "sleep did not end within 200 ms");
}

} // namespace
