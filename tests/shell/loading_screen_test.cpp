#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "base/contact_links.hpp"
#include "base/localisation.hpp"
#include "shell/about_tab.hpp"
#include "shell/instructions_window.hpp"
#include "ui/loading_screen.hpp"
#include "ui/resources.hpp"
#include "window_fixture.hpp"

namespace {

const std::vector<std::filesystem::path> NO_GIF{"/nonexistent/Loading.gif"};

TEST(LoadingScreen, CentredOnTheScreen)
{
    EXPECT_EQ(LoadingScreen::centred_position({1920, 1080}), QPoint(780, 380));
    EXPECT_EQ(LoadingScreen::centred_position({1366, 768}), QPoint(503, 224));
}

TEST(LoadingScreen, DotPatternsWithoutGif)
{
    QWidget parent;
    testing::internal::CaptureStdout();
    LoadingScreen screen(&parent, "Velquor\nAutomation Trading", NO_GIF);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LoadingScreen: 'Loading.gif' not found\n");
    EXPECT_EQ(screen.window()->size(), QSize(360, 320));
    EXPECT_TRUE(screen.animation_label()->styleSheet().contains("#E8720C"));
    const char* expected[] = {"●  ○  ○", "●  ●  ○", "●  ●  ●", "○  ●  ●",
                              "○  ○  ●", "○  ○  ○", "●  ○  ○"};
    EXPECT_EQ(screen.animation_label()->text(), QString::fromUtf8(expected[0]));
    for (int i = 1; i < 7; ++i) {
        screen._animate_gif();
        EXPECT_EQ(screen.animation_label()->text(), QString::fromUtf8(expected[i])) << i;
    }
}

TEST(LoadingScreen, BarGrowsToTrackThenShrinks)
{
    QWidget parent;
    testing::internal::CaptureStdout();
    // Stepped only here: a timer step while the pop-up is drawn made this flaky.
    LoadingScreen screen(&parent, "Velquor", NO_GIF, LoadingScreen::Steps::OnlyCalled);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(screen.bar_width(), 6); // the first step runs at once
    int steps = 1;
    while (screen.bar_direction() == 1 && steps < 100) {
        screen._animate_bar();
        ++steps;
    }
    EXPECT_EQ(steps, 51);
    EXPECT_EQ(screen.bar_width(), 302);
    screen._animate_bar();
    EXPECT_EQ(screen.bar_width(), 296);
    for (int i = 0; i < 49; ++i)
        screen._animate_bar();
    EXPECT_EQ(screen.bar_width(), 2);
    screen._animate_bar();
    EXPECT_EQ(screen.bar_width(), 0);
    EXPECT_EQ(screen.bar_direction(), 1);
}

TEST(LoadingScreen, MessageLinesAndSafeClose)
{
    auto* parent = new QWidget;
    testing::internal::CaptureStdout();
    LoadingScreen one(parent, "Only", NO_GIF);
    LoadingScreen three(parent, "Main\nsecond\nthird", NO_GIF);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(one.main_label()->text(), "Only");
    EXPECT_EQ(one.sub_label(), nullptr);
    EXPECT_EQ(three.main_label()->text(), "Main");
    EXPECT_EQ(three.sub_label()->text(), "second\nthird");
    one.close();
    one.close();
    EXPECT_FALSE(one.running());
    delete parent; // takes three's pop-up with it
    three.close();
    three._animate_bar();
}

TEST(LoadingScreen, GifFramesScaledTo80)
{
    const std::filesystem::path gif = VELQUOR_RESOURCES_DIR "/Loading.gif";
    if (!std::filesystem::exists(gif))
        GTEST_SKIP() << "no Loading.gif in resources";
    QWidget parent;
    LoadingScreen screen(&parent, "Velquor", {"/nonexistent", gif});
    ASSERT_GT(screen.gif_frame_count(), 1);
    EXPECT_EQ(screen.animation_label()->pixmap().size(), QSize(80, 80));
    EXPECT_TRUE(screen.animation_label()->text().isEmpty());
}

TEST(LoadingScreen, BrokenGifFallsBackToDots)
{
    TempDir dir;
    write_file(dir / "Loading.gif", "GIF89a broken");
    QWidget parent;
    testing::internal::CaptureStdout();
    LoadingScreen screen(&parent, "Velquor", {dir / "Loading.gif"});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("LoadingScreen: cannot load GIF: "),
              std::string::npos);
    EXPECT_EQ(screen.gif_frame_count(), 0);
    EXPECT_EQ(screen.animation_label()->text(), QString::fromUtf8("●  ○  ○"));
}

TEST(WindowIcon, FallsBackThroughIcoLogoAndLogo2)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "2_1.ico"); // exists, but cannot be used
    QWidget w;
    set_window_icon(&w, {dir.path()});
    EXPECT_TRUE(w.windowIcon().isNull() ||
                w.windowIcon().cacheKey() == QApplication::windowIcon().cacheKey());

    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(QString::fromStdString((dir / "Logo2.png").string())));
    QWidget w2;
    set_window_icon(&w2, {dir.path()});
    ASSERT_FALSE(w2.windowIcon().isNull());
    EXPECT_EQ(w2.windowIcon().availableSizes().value(0), QSize(32, 32));
}

TEST(Instructions, TextFollowsCountAndRights)
{
    const auto admin = instructions_text(2, true);
    EXPECT_EQ(admin.find("NOTE: Running WITHOUT Admin rights!"), std::string::npos);
    EXPECT_NE(admin.find("   ✓ Currently: 2 terminal(s) enabled"), std::string::npos);
    const auto user = instructions_text(0, false);
    EXPECT_NE(
        user.find(
            "\n⚠️ NOTE: Running WITHOUT Admin rights!\n→ Port 80 will fail, use port 8080\n"),
        std::string::npos);
    EXPECT_NE(user.find("║       VELQUOR v3.1 SETUP GUIDE"), std::string::npos);
}

TEST(Instructions, EachOpeningIsANewWindowWithTheEnabledCount)
{
    auto w = make_window({});
    TerminalList terminals(3);
    terminals[1].enabled = false;
    w.hub->terminals().replace(terminals);
    const auto before = QApplication::topLevelWidgets().size();
    w.window->findChild<QPushButton*>("vq_instructions_btn")->click();
    w.window->show_instructions();
    int windows = 0;
    for (auto* top : QApplication::topLevelWidgets())
        if (top->objectName() == "vq_instructions_window") {
            ++windows;
            EXPECT_EQ(top->windowTitle(), "Velquor v3.1 - Setup Instructions");
            EXPECT_EQ(top->size(), QSize(700, 700));
        }
    EXPECT_EQ(windows, 2);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before + 2);
}

class AboutTabTest : public ::testing::Test
{
protected:
    TempDir dir;
    WindowUnderTest w;
    AboutTab* about = nullptr;
    void SetUp() override
    {
        set_current_language("en");
        w = make_window({.language_file = dir / "zorq_language.json"});
        about = w.window->about_tab();
        ASSERT_NE(about, nullptr);
    }
    void TearDown() override { set_current_language("en"); }
};

TEST_F(AboutTabTest, ApplyStoresLanguageAndAsksForRestartOnce)
{
    EXPECT_TRUE(w.window->findChild<QRadioButton*>("vq_lang_en")->isChecked());
    EXPECT_EQ(w.window->findChild<QRadioButton*>("vq_lang_vi")->text(), "Tiếng Việt");
    w.window->findChild<QRadioButton*>("vq_lang_vi")->click();
    w.window->findChild<QPushButton*>("vq_apply_lang")->click();
    EXPECT_NE(read_file(dir / "zorq_language.json").find("\"vi\""), std::string::npos);
    ASSERT_EQ(w.boxes->shown.size(), 1u);
    EXPECT_EQ(w.boxes->shown[0].title, "Language");
    EXPECT_EQ(w.boxes->shown[0].text, "Đã đổi ngôn ngữ! Vui lòng khởi động lại ứng dụng.");
    about->_apply_lang();
    EXPECT_EQ(w.boxes->shown.size(), 1u);
}

TEST_F(AboutTabTest, ALanguageThatCannotBeSavedSaysWhyInsteadOfAskingForARestart)
{
    write_file(dir / "a file", "");
    const auto blocked = make_window({.language_file = dir / "a file" / "zorq_language.json"});
    blocked.window->findChild<QRadioButton*>("vq_lang_zh")->click();
    blocked.window->about_tab()->_apply_lang();
    const auto& shown = blocked.boxes->shown;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "warning");
    EXPECT_EQ(shown[0].title, "Language");
    EXPECT_TRUE(shown[0].text.startsWith("Language not saved: ")) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains("zorq_language.json"));
}

TEST_F(AboutTabTest, CurrentLanguageAppliesNothing)
{
    about->_apply_lang();
    EXPECT_TRUE(w.boxes->shown.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "zorq_language.json"));
}

TEST_F(AboutTabTest, AnUnreadableLanguageFileIsSaidBelowTheSelector)
{
    EXPECT_EQ(w.window->findChild<QLabel*>("vq_language_problem"), nullptr);
    about->show_language_problem("/opt/velquor/zorq_language.json: not valid JSON");
    const auto* said = w.window->findChild<QLabel*>("vq_language_problem");
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->text(), "⚠️ /opt/velquor/zorq_language.json: not valid JSON. English is "
                            "used; applying a language keeps the file aside.");
}

TEST_F(AboutTabTest, ContactLinksShowAddresses)
{
    auto* email = w.window->findChild<QLabel*>("vq_link_Email");
    ASSERT_NE(email, nullptr);
    EXPECT_FALSE(email->text().startsWith("mailto:"));
    EXPECT_EQ(email->property("vq_url").toString(), "mailto:" + email->text());
    EXPECT_EQ(w.window->findChild<QLabel*>("vq_link_Website")->text(),
              QString::fromStdString(ContactLinks{}.home_url));
}

} // namespace
