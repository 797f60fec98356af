#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "support/temp_dir.hpp"
#include "webhook/webhook_access_card.hpp"

namespace {

class AccessCardTest : public testing::Test
{
protected:
    TempDir dir_;
    const std::filesystem::path file_ = dir_ / AccessSettings::FILE_NAME;
    WebhookAccess access_;
    WebhookAccessCard card_{access_, file_};
    int changes_ = 0;

    void SetUp() override
    {
        card_.set_on_changed([this] { ++changes_; });
    }
};

TEST_F(AccessCardTest, SwitchingProtectionOnMakesAKeptTokenAndNewTokenReplacesIt)
{
    EXPECT_FALSE(card_.new_token_btn()->isEnabled()); // nothing to replace while off
    card_.protect_box()->click();
    EXPECT_TRUE(card_.new_token_btn()->isEnabled());
    const auto token = access_.token();
    EXPECT_TRUE(is_valid_webhook_token(token)) << token;
    EXPECT_EQ(card_.token_entry()->text().toStdString(), token);
    EXPECT_EQ(load_access_settings(file_, nullptr).webhook_token, token);

    // Off and on again keeps the token, so the alerts that carry it keep working.
    card_.protect_box()->click();
    EXPECT_EQ(access_.token(), "");
    EXPECT_FALSE(card_.new_token_btn()->isEnabled());
    card_.protect_box()->click();
    EXPECT_EQ(access_.token(), token);

    card_.new_token_btn()->click();
    EXPECT_NE(access_.token(), token);
    EXPECT_TRUE(is_valid_webhook_token(access_.token()));
    EXPECT_EQ(load_access_settings(file_, nullptr).webhook_token, access_.token());
    EXPECT_EQ(changes_, 4);
}

TEST_F(AccessCardTest, AllowedSourcesApplyAndABadEntryChangesNothing)
{
    card_.sources_entry()->setText("198.51.100.7, 2001:db8::/48");
    card_.sources_box()->click();
    EXPECT_TRUE(access_.source_allowed("198.51.100.7"));
    EXPECT_TRUE(access_.source_allowed("52.89.214.238")); // TradingView's, always
    EXPECT_FALSE(access_.source_allowed("198.51.100.8"));
    EXPECT_TRUE(card_.problem_label()->isHidden());

    card_.sources_entry()->setText("198.51.100.7, not-an-address");
    emit card_.sources_entry()->editingFinished();
    EXPECT_FALSE(card_.problem_label()->isHidden());
    EXPECT_TRUE(card_.problem_label()->text().contains("not-an-address"));
    EXPECT_FALSE(access_.problem() == std::nullopt);
    EXPECT_FALSE(access_.source_allowed("198.51.100.8"));
    EXPECT_EQ(load_access_settings(file_, nullptr).allowed_sources,
              (std::vector<std::string>{"198.51.100.7", "2001:db8::/48"}));

    card_.sources_box()->click();
    EXPECT_TRUE(access_.source_allowed("198.51.100.8"));
}

TEST_F(AccessCardTest, ShowsTheSavedSettings)
{
    ASSERT_FALSE(save_access_settings(
        file_, {true, "Sx3-kP_q9ZrT7mW2vB8nC4yL", true, {"203.0.113.5", "10.0.0.0/8"}}));
    WebhookAccess access(load_access_settings(file_, nullptr));
    WebhookAccessCard card(access, file_);
    EXPECT_TRUE(card.protect_box()->isChecked());
    EXPECT_EQ(card.token_entry()->text(), "Sx3-kP_q9ZrT7mW2vB8nC4yL");
    EXPECT_TRUE(card.sources_box()->isChecked());
    EXPECT_EQ(card.sources_entry()->text(), "203.0.113.5, 10.0.0.0/8");
}

// The window with a zorq_webhook.json it cannot read: the card says why the server stays
// closed; the user's first valid change opens it, and the unreadable file is kept aside.
TEST(AccessCardUnreadable, SaysWhyAndKeepsTheFileAsideAtTheFirstChange)
{
    TempDir dir;
    const auto file = dir / AccessSettings::FILE_NAME;
    const std::string broken = R"({"require_token": true, "webhook_token": "abcdefghijklmnopq",)";
    write_file(file, broken);
    std::string error;
    WebhookAccess access(load_access_settings(file, &error));
    ASSERT_FALSE(error.empty());
    access.hold_closed(error);
    WebhookAccessCard card(access, file);
    EXPECT_FALSE(card.problem_label()->isHidden());
    EXPECT_TRUE(card.problem_label()->text().contains("The server will not start"));
    EXPECT_TRUE(card.problem_label()->text().contains("not valid JSON"));
    EXPECT_EQ(read_file(file), broken);

    card.protect_box()->click();
    EXPECT_FALSE(access.problem());
    EXPECT_TRUE(card.problem_label()->isHidden());
    std::string reread_error;
    EXPECT_TRUE(load_access_settings(file, &reread_error).require_token);
    EXPECT_EQ(reread_error, "");
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("zorq_webhook.json.unreadable-")) {
            EXPECT_EQ(read_file(entry.path()), broken);
            ++kept;
        }
    EXPECT_EQ(kept, 1);
}

} // namespace
