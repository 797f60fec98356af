#include <gtest/gtest.h>

#include "base/url_token.hpp"

namespace {

struct HideCase
{
    const char* name;
    const char* url;
    bool carries;
    const char* hidden;
};

class HideToken : public testing::TestWithParam<HideCase>
{
};

TEST_P(HideToken, SecretIsReplacedAndNothingElse)
{
    const auto& c = GetParam();
    EXPECT_EQ(url_carries_token(c.url), c.carries);
    EXPECT_EQ(hide_url_token(c.url), c.hidden);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HideToken,
    testing::Values(
        HideCase{"PlainWebhook", "http://1.2.3.4:80/webhook", false, "http://1.2.3.4:80/webhook"},
        HideCase{"TrailingSlashIsNoToken", "http://h/webhook/", false, "http://h/webhook/"},
        HideCase{"PathToken", "https://h:443/webhook/s3cr3t", true, "https://h:443/webhook/…"},
        HideCase{"PathTokenBeforeQuery", "http://h/webhook/s3cr3t?x=1", true,
                 "http://h/webhook/…?x=1"},
        HideCase{"QueryToken", "http://h/webhook?a=1&token=s3cr3t&b=2", true,
                 "http://h/webhook?a=1&token=…&b=2"},
        HideCase{"BothForms", "h/webhook/one?token=two", true, "h/webhook/…?token=…"},
        HideCase{"HostNamedWebhook", "http://webhook/x", false, "http://webhook/x"},
        HideCase{"OtherQueryKept", "http://h/webhook?tokens=1", false,
                 "http://h/webhook?tokens=1"}),
    [](const auto& info) { return info.param.name; });

TEST(ConstantTimeEquals, OnlyTheSameTextMatches)
{
    EXPECT_TRUE(constant_time_equals("abc", "abc"));
    EXPECT_FALSE(constant_time_equals("abd", "abc"));
    EXPECT_FALSE(constant_time_equals("ab", "abc"));
    EXPECT_FALSE(constant_time_equals("abcd", "abc"));
    EXPECT_FALSE(constant_time_equals("", "abc"));
    // A guess padded with NUL bytes must not match a shorter secret.
    EXPECT_FALSE(constant_time_equals(std::string_view("abc\0", 4), "abc"));
}

} // namespace
