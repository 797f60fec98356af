#include <sstream>

#include <gtest/gtest.h>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/temp_dir.hpp"
#include "webhook/refusal_log.hpp"

namespace {

std::size_t count_of(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// A refusal log on a clock the test moves, with no thread of its own.
class RefusalLogFixture : public ::testing::Test
{
protected:
    RefusalLogFixture() { logger_.setup(dir_ / "zorq_connector.log", &log_console_); }

    void refuse(const std::string& address, int times)
    {
        for (int i = 0; i < times; ++i)
            refusals_.refused(address, 300);
    }
    std::string console() const { return console_out_.str(); }
    std::string log() const { return read_file(dir_ / "zorq_connector.log"); }

    TempDir dir_;
    std::ostringstream console_out_, log_console_;
    ConsoleLog console_{console_out_};
    AppLogger logger_;
    std::chrono::system_clock::time_point now_{std::chrono::hours(480'000)};
    RefusalLog refusals_{console_, logger_, [this] { return now_; }, false, 4};
};

TEST_F(RefusalLogFixture, FirstRefusalInFullThenOneSummaryPerAddressPerMinute)
{
    const std::string flood = "203.0.113.9";
    refuse(flood, 1000);
    refuse("198.51.100.4", 5);
    EXPECT_EQ(count_of(console(), "Request blocked - Rate limit exceeded - IP: 203.0.113.9"), 1u);
    EXPECT_EQ(count_of(log(), "[WEBHOOK] RATE_LIMITED - IP: 203.0.113.9, Wait: 300s"), 1u);
    EXPECT_EQ(count_of(console(), "IP: 198.51.100.4"), 1u);

    now_ += std::chrono::seconds(59);
    refusals_.flush_due();
    EXPECT_EQ(count_of(console(), "more requests refused"), 0u);

    // The minute is over: the next refusal from anyone brings the summaries out.
    now_ += std::chrono::seconds(1);
    refuse("192.0.2.1", 1);
    EXPECT_EQ(count_of(console(), "[WARNING] ⚠️ 999 more requests refused from 203.0.113.9 in "
                                  "the last minute"),
              1u);
    EXPECT_EQ(
        count_of(console(), "⚠️ 4 more requests refused from 198.51.100.4 in the last minute"),
        1u);
    EXPECT_EQ(count_of(log(), "[WEBHOOK] RATE_LIMITED_SUMMARY - 999 more requests refused from "
                              "203.0.113.9 in the last minute"),
              1u);

    refuse(flood, 7);
    now_ += std::chrono::seconds(60);
    refusals_.flush_due();
    EXPECT_EQ(count_of(console(), "⚠️ 7 more requests refused from 203.0.113.9"), 1u);
    EXPECT_EQ(refusals_.tracked_addresses(), 1u) << "quiet addresses are forgotten";

    now_ += std::chrono::seconds(60);
    refusals_.flush_due();
    EXPECT_EQ(refusals_.tracked_addresses(), 0u);
    refuse(flood, 1);
    EXPECT_EQ(count_of(console(), "Rate limit exceeded - IP: 203.0.113.9"), 2u)
        << "after a quiet minute a refusal is a first one again";
    EXPECT_EQ(count_of(console(), "more requests refused"), 3u);
}

TEST_F(RefusalLogFixture, BookkeepingIsBoundedAndLosesNoCount)
{
    for (int a = 0; a < 50; ++a) {
        refuse("10.1.0." + std::to_string(a), 3);
        ASSERT_LE(refusals_.tracked_addresses(), 4u);
    }
    now_ += std::chrono::seconds(60);
    refusals_.flush_due();
    EXPECT_EQ(count_of(console(), "Rate limit exceeded - IP: 10.1.0."), 50u);
    EXPECT_EQ(count_of(console(), "⚠️ 2 more requests refused from 10.1.0."), 50u);
}

TEST_F(RefusalLogFixture, HostileAddressTextIsEscaped)
{
    refuse("1.2.3.4\r\n2024-01-01 00:00:00 | INFO     | \x1b[8m\\n", 2);
    now_ += std::chrono::seconds(60);
    refusals_.flush_due();
    EXPECT_EQ(count_of(log(), "\n2024-01-01"), 0u);
    EXPECT_EQ(count_of(console() + log(), "\x1b"), 0u);
    EXPECT_EQ(
        count_of(log(), "IP: 1.2.3.4\\r\\n2024-01-01 00:00:00 | INFO     | \\x1b[8m\\\\n, Wait"),
        1u);
    EXPECT_EQ(count_of(console(), "1 more requests refused from 1.2.3.4\\r\\n"), 1u);
}

} // namespace
