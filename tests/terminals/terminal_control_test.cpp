/*
 * Switches terminals on and off through the control and checks both the registry's state and the
 * log entries. The fixture registers one enabled and one disabled terminal, so both directions are
 * covered. Log text is read back from a real file, console text from a string stream.
 */
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/temp_dir.hpp"
#include "terminals/terminal_control.hpp"
#include "terminals/terminal_registry.hpp"

namespace {

class TerminalControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logger.setup(dir.path() / "log.txt", nullptr);
        TerminalInfo a;
        a.login = "111";
        a.broker = "Alpha";
        TerminalInfo b;
        b.login = "222";
        b.broker = "Beta";
        b.enabled = false;
        registry.replace({a, b});
    }
    // Read while the logger is still in use, so an entry must have reached the file by the time
    // the control call returns.
    std::string log_text() const
    {
        std::ifstream in(dir.path() / "log.txt");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    TempDir dir;
    std::ostringstream out;
    ConsoleLog console{out};
    AppLogger logger;
    TerminalRegistry registry;
    // Built from the three members above it, so it has to stay below them.
    TerminalControl control{registry, console, logger};
};

TEST_F(TerminalControlTest, ToggleFlipsOneTerminalAndRecordsIt)
{
    ASSERT_TRUE(control.toggle(0));
    ASSERT_TRUE(control.toggle(1));
    EXPECT_FALSE((*registry.snapshot())[0].enabled);
    EXPECT_TRUE((*registry.snapshot())[1].enabled);
    const auto text = log_text();
    EXPECT_NE(text.find("TERMINAL_DISABLED - Account: 111, Broker: Alpha"), std::string::npos);
    EXPECT_NE(text.find("TERMINAL_ENABLED - Account: 222, Broker: Beta"), std::string::npos);
}

TEST_F(TerminalControlTest, ToggleOfAGoneRowChangesAndRecordsNothing)
{
    // Rows 0 and 1 exist, so 2 is the first index past the end; the one enabled terminal must
    // remain the only one.
    EXPECT_FALSE(control.toggle(2));
    EXPECT_EQ(registry.enabled_count(), 1u);
    EXPECT_EQ(log_text().find("TERMINAL_"), std::string::npos);
}

TEST_F(TerminalControlTest, AllOnAndAllOffAreRecordedWithTheCount)
{
    // One terminal was already enabled, but the log entry gives the size of the list, 2, and not
    // the number of changes.
    control.enable_all();
    EXPECT_EQ(registry.enabled_count(), 2u);
    control.disable_all();
    EXPECT_EQ(registry.enabled_count(), 0u);
    const auto text = log_text();
    EXPECT_NE(text.find("ALL_ENABLED - Enabled all 2 terminals"), std::string::npos);
    EXPECT_NE(text.find("ALL_DISABLED - Disabled all 2 terminals"), std::string::npos);
    EXPECT_NE(out.str().find("All terminals disabled"), std::string::npos);
}

} // namespace
