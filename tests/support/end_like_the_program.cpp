// Linked into tests that keep a whole hub and window for the run, as the program does, with
// their threads detached. Like the program, such a test ends with _Exit once its results are
// out, so that nothing run at exit (static destructors, the sanitizer's leak check, which
// stops every thread) races those threads.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

class EndLikeTheProgram : public ::testing::EmptyTestEventListener
{
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override
    {
        std::fflush(nullptr);
        std::_Exit(unit.Passed() ? 0 : 1);
    }
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndLikeTheProgram);
    return true;
}();

} // namespace
