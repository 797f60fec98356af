#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shutdown_steps.hpp"
#include "base/console_log.hpp"

namespace {

enum class Ends
{
    Normally,
    ThrowsStd,   // a std::exception with a message
    ThrowsOther, // anything else
    Skipped      // an empty step
};

struct StepsCase
{
    const char* name;
    std::vector<Ends> steps;
};

void PrintTo(const StepsCase& c, std::ostream* os) { *os << c.name; }

// The console's lines without their time.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
}

class ShutdownStepsRun : public ::testing::TestWithParam<StepsCase>
{
};

// A failing step never keeps the later ones from running, and is told once, by name.
TEST_P(ShutdownStepsRun, EveryStepRunsAndEachFailureIsToldOnce)
{
    const auto& c = GetParam();
    const std::vector<std::string> names = {"closing the server", "stopping Telegram",
                                            "unhooking the observer", "closing the views"};
    ASSERT_LE(c.steps.size(), names.size());
    std::vector<std::string> ran;
    std::vector<ShutdownStep> steps;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const auto ends = c.steps[i];
        const auto& name = names[i];
        if (ends == Ends::Skipped) {
            steps.push_back({name, {}});
            continue;
        }
        steps.push_back({name, [&ran, &name, ends] {
                             ran.push_back(name);
                             if (ends == Ends::ThrowsStd)
                                 throw std::runtime_error("disk gone at " + name);
                             if (ends == Ends::ThrowsOther)
                                 throw 42;
                         }});
    }
    std::ostringstream out;
    ConsoleLog console(out);

    const int failed = run_shutdown_steps(steps, console);

    std::vector<std::string> expected_ran;
    std::vector<std::string> expected_lines;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const auto& name = names[i];
        const std::string line = "[ERROR] ❌ At exit, " + name + " failed: ";
        if (c.steps[i] != Ends::Skipped)
            expected_ran.push_back(name);
        if (c.steps[i] == Ends::ThrowsStd)
            expected_lines.push_back(line + "disk gone at " + name);
        if (c.steps[i] == Ends::ThrowsOther)
            expected_lines.push_back(line + "an unknown error");
    }
    EXPECT_EQ(ran, expected_ran);
    EXPECT_EQ(lines_of(out.str()), expected_lines);
    EXPECT_EQ(failed, static_cast<int>(expected_lines.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShutdownStepsRun,
    ::testing::Values(
        StepsCase{"NoneFails", {Ends::Normally, Ends::Normally, Ends::Normally, Ends::Normally}},
        StepsCase{"FirstThrows", {Ends::ThrowsStd, Ends::Normally, Ends::Normally}},
        StepsCase{"MiddleThrowsSomethingElse",
                  {Ends::Normally, Ends::ThrowsOther, Ends::Normally, Ends::Normally}},
        StepsCase{"LastThrows", {Ends::Normally, Ends::Normally, Ends::ThrowsStd}},
        StepsCase{"EveryOneThrows",
                  {Ends::ThrowsStd, Ends::ThrowsOther, Ends::ThrowsStd, Ends::ThrowsOther}},
        StepsCase{"EmptyStepIsPassedOver", {Ends::ThrowsStd, Ends::Skipped, Ends::Normally}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
