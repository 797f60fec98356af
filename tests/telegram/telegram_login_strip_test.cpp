#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "base/localisation.hpp"
#include "support/recording_boxes.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_wait.hpp"
#include "telegram/stand_in.hpp"
#include "telegram/telegram_login_strip.hpp"

namespace {

using nlohmann::json;

// The event goes straight to the widget, so its focus handling runs without a visible window or
// real keyboard focus.
void focus(QWidget* w, bool in)
{
    QFocusEvent e(in ? QEvent::FocusIn : QEvent::FocusOut);
    QCoreApplication::sendEvent(w, &e);
}

class LoginStripTest : public testing::Test
{
protected:
    LoginStripTest() { set_current_language("en"); }
    ~LoginStripTest() override
    {
        // The strip goes before the language is put back and while the service it refers to still
        // lives.
        strip.reset();
        set_current_language("en");
    }

    TelegramLoginStrip& open(const QString& saved_phone = {}, int reconnect_delay_ms = -1)
    {
        // A second open() keeps the running service and its login; only the strip is new.
        if (!fixture.service) {
            stand_in.reset({{"account", test_account()}});
            fixture.start();
        }
        // The assignment destroys the previous strip, so a reference from an earlier open() must
        // not be used after this line.
        strip = std::make_unique<TelegramLoginStrip>(fixture.service->session(),
                                                     fixture.service->inputs(), saved_phone, boxes,
                                                     nullptr, reconnect_delay_ms);
        return *strip;
    }
    QString status() const { return strip->tg_status_label->text(); }

    StandIn stand_in;
    TempDir dir;
    TelegramFixture fixture{dir.path()};
    RecordingBoxes boxes;
    std::unique_ptr<TelegramLoginStrip> strip;
};

TEST_F(LoginStripTest, SavedPhoneOpensMaskedElseThePlaceholderInTheLanguage)
{
    auto& with = open("+15550001111");
    EXPECT_EQ(with.tg_phone->text(), "+15550001111");
    EXPECT_EQ(with.tg_phone->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(with.shows_placeholder(with.tg_phone));
    EXPECT_EQ(status(), "⚪ Not connected");

    // Set before opening, since the strip picks its placeholder texts for the current language.
    // The code and password placeholders are "OTP" and "2FA" here too.
    set_current_language("vi");
    auto& without = open();
    EXPECT_EQ(without.tg_phone->text(), QString::fromStdString(get_text("tg_phone")));
    EXPECT_EQ(without.tg_phone->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(without.tg_phone->styleSheet().contains("#aaa"));
    EXPECT_EQ(without.tg_otp->text(), "OTP");
    EXPECT_EQ(without.tg_2fa->text(), "2FA");
}

TEST_F(LoginStripTest, FieldsMaskAndUnmaskOnFocus)
{
    auto& s = open("+15550001111");
    focus(s.tg_phone, true); // readable while editing
    EXPECT_EQ(s.tg_phone->echoMode(), QLineEdit::Normal);
    focus(s.tg_phone, false);
    EXPECT_EQ(s.tg_phone->echoMode(), QLineEdit::Password);

    focus(s.tg_otp, true); // the placeholder goes; typing is masked
    EXPECT_EQ(s.tg_otp->text(), "");
    EXPECT_EQ(s.tg_otp->echoMode(), QLineEdit::Password);
    focus(s.tg_otp, false); // left empty: the placeholder comes back
    EXPECT_EQ(s.tg_otp->text(), "OTP");
    EXPECT_EQ(s.tg_otp->echoMode(), QLineEdit::Normal);

    // A typed password survives losing focus, unlike the placeholder, and unlike the phone it does
    // not become readable when focus returns.
    focus(s.tg_2fa, true);
    s.tg_2fa->setText("s3cret");
    focus(s.tg_2fa, false);
    focus(s.tg_2fa, true); // the password stays masked
    EXPECT_EQ(s.tg_2fa->echoMode(), QLineEdit::Password);
}

TEST_F(LoginStripTest, PlaceholdersAreNotSent)
{
    auto& s = open();
    s.tg_btn_send_otp->click();
    s.tg_btn_verify->click();
    // Both buttons stay enabled because no request was started; a started one disables its button
    // until the answer comes.
    EXPECT_TRUE(s.tg_btn_send_otp->isEnabled());
    EXPECT_TRUE(s.tg_btn_verify->isEnabled());
    EXPECT_EQ(status(), "⚪ Not connected");
    EXPECT_EQ(stand_in.clients().size(), 0u);
}

TEST_F(LoginStripTest, LogsInLogsOutAndReconnectsAtStart)
{
    auto& s = open();
    focus(s.tg_phone, true);
    s.tg_phone->setText("+15550001111");
    s.tg_btn_send_otp->click();
    EXPECT_FALSE(s.tg_btn_send_otp->isEnabled());
    EXPECT_EQ(status(), "📨 Sending OTP...");
    ASSERT_TRUE(
        eventually([&] { return s.tg_btn_send_otp->isEnabled(); }, GENEROUS_WAIT, deliver_events));
    EXPECT_EQ(status(), "📨 OTP sent! Check Telegram.");

    focus(s.tg_otp, true);
    s.tg_otp->setText("24680");
    s.tg_btn_verify->click();
    ASSERT_TRUE(
        eventually([&] { return status().startsWith("🟢"); }, GENEROUS_WAIT, deliver_events));
    EXPECT_EQ(status(), "🟢 Connected  •  @annlee");
    EXPECT_TRUE(s.tg_btn_verify->isEnabled());

    // A restart: the strip reconnects by itself.
    auto& again = open({}, 0);
    ASSERT_TRUE(eventually([&] { return again.tg_status_label->text().startsWith("🟢"); },
                           GENEROUS_WAIT, deliver_events));

    boxes.answer_yes = false;
    again.tg_btn_logout->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "question");
    EXPECT_EQ(boxes.shown[0].title + ": " + boxes.shown[0].text,
              "Log Out: Disconnect Telegram account?\nYou will need to login again with OTP.");
    boxes.answer_yes = true;
    again.tg_btn_logout->click();
    ASSERT_TRUE(eventually([&] { return again.tg_status_label->text() == "⚪ Not connected"; },
                           GENEROUS_WAIT, deliver_events));
    EXPECT_FALSE(fixture.service->session().tg_connected());
}

} // namespace
