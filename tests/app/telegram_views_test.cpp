#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/gui_app.hpp"
#include "base/app_logger.hpp"
#include "scanner/scan_service.hpp"
#include "scanner/scan_tab.hpp"
#include "shell/main_window.hpp"
#include "support/null_sinks.hpp"
#include "support/recording_boxes.hpp"
#include "telegram/stand_in.hpp"
#include "telegram/telegram_login_strip.hpp"
#include "telegram/telegram_tab.hpp"

namespace {

struct ViewsCase
{
    const char* name;
    bool library;
};

void PrintTo(const ViewsCase& c, std::ostream* os) { *os << c.name; }

class TelegramViewsTest : public testing::TestWithParam<ViewsCase>
{
protected:
    TempDir dir;
    StandIn stand_in;
    TelegramFixture telegram{dir.path()};
    NullSink sink;
    AppLogger logger;
    RecordingBoxes boxes;
};

// The views have no meta-object of their own: findChildren<T*> would match any widget.
template <class T> int count_of(QWidget* w)
{
    int n = 0;
    for (auto* child : w->findChildren<QWidget*>())
        n += dynamic_cast<T*>(child) != nullptr;
    return n;
}

int notices_in(QWidget* w)
{
    return static_cast<int>(w->findChildren<QLabel*>("tg_unavailable_notice").size());
}

TEST_P(TelegramViewsTest, TabsAreBuiltInTheirSlots)
{
    const bool library = GetParam().library;
    if (!library)
        telegram.settings.library.reset();
    telegram.start();
    ScanService scan(*telegram.service, sink, telegram.console, dir / "zorq_tg_scan.json");
    MainWindowOptions options;
    options.logo_dir = dir.path();
    options.language_file = dir / "zorq_language.json";
    MainWindow window(options, telegram.console, logger);
    window.set_message_boxes(&boxes);

    auto views = add_telegram_views(window, *telegram.service, scan, boxes, 60'000);

    auto* container = window.tg_login_container();
    EXPECT_EQ(count_of<TelegramLoginStrip>(container), library ? 1 : 0);
    EXPECT_EQ(count_of<ScanTab>(window.tab_frame(1)), 1);
    EXPECT_EQ(count_of<TelegramTab>(window.tab_frame(2)), library ? 1 : 0);
    // Without the library each Telegram tab holds its notice and nothing else.
    EXPECT_EQ(notices_in(window.tab_frame(1)), library ? 0 : 1);
    EXPECT_EQ(notices_in(window.tab_frame(2)), library ? 0 : 1);
    if (!library) {
        EXPECT_TRUE(window.tab_frame(1)->findChildren<QLineEdit*>().isEmpty());
        EXPECT_TRUE(window.tab_frame(2)->findChildren<QLineEdit*>().isEmpty());
    }

    // The strip shows with both Telegram tabs and with no other.
    window.show();
    for (int tab : {1, 2, 0, 3}) {
        window._switch_tab(tab);
        EXPECT_EQ(container->isVisible() && library, library && (tab == 1 || tab == 2)) << tab;
    }

    if (library) {
        // The strip works the window's session: a code request starts.
        auto* strip = dynamic_cast<TelegramLoginStrip*>(views.login_strip.data());
        ASSERT_NE(strip, nullptr);
        window._switch_tab(2);
        QTest::mouseClick(strip->tg_phone, Qt::LeftButton);
        QTest::keyClicks(strip->tg_phone, "+15550001111");
        QTest::mouseClick(strip->tg_btn_send_otp, Qt::LeftButton);
        EXPECT_EQ(strip->tg_status_label->text(), "📨 Sending OTP...");
    }

    views.destroy();
    EXPECT_EQ(count_of<TelegramLoginStrip>(container), 0);
    EXPECT_EQ(count_of<ScanTab>(window.tab_frame(1)), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TelegramViewsTest,
                         testing::Values(ViewsCase{"WithLibrary", true},
                                         ViewsCase{"WithoutLibrary", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
