// Runs under a real X server (xvfb-run), not offscreen: what counts is what the screen
// shows, read back from the root window, not what the widget would render.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "shell/main_window.hpp"
#include "ui/loading_screen.hpp"
#include "window_fixture.hpp"

namespace {

QWidget* open_popup()
{
    for (auto* w : QApplication::topLevelWidgets())
        if (w->objectName() == "vq_loading_screen")
            return w;
    return nullptr;
}

// The share of the rectangle's pixels on screen that have the pop-up's background colour.
double share_of_popup_colour(const QRect& rect)
{
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QRgb bg = QColor(LoadingScreen::BG).rgb() & 0xFFFFFF;
    int hits = 0;
    int total = 0;
    for (int y = rect.top(); y <= rect.bottom(); y += 4)
        for (int x = rect.left(); x <= rect.right(); x += 4) {
            ++total;
            hits += (screen.pixel(x, y) & 0xFFFFFF) == bg;
        }
    return total ? static_cast<double>(hits) / total : 0.0;
}

} // namespace

TEST(PopUpOnScreen, DrawnBeforeTheSwitchAndStillShownAfterTheLayout)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run this test under xvfb-run";
    auto w = make_window({});
    w.window->show();
    ASSERT_TRUE(eventually(
        [&] { return w.window->windowHandle() && w.window->windowHandle()->isExposed(); },
        GENEROUS_WAIT, deliver_events));
    // Long enough that the checks below never race the close.
    w.window->set_popup_min_shown_ms(3000);

    for (int tab : {3, 1}) {
        w.window->_switch_tab(tab);
        // No event has run since the switch returned: whatever the screen shows was drawn
        // before the switch did its work.
        QWidget* popup = open_popup();
        ASSERT_NE(popup, nullptr) << tab;
        const QRect rect = popup->frameGeometry();
        EXPECT_GT(share_of_popup_colour(rect), 0.6) << "pop-up not drawn, tab " << tab;

        // The new tab is laid out and every zero-delay timer has run: still on screen.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(w.window->current_tab(), tab);
        EXPECT_GT(share_of_popup_colour(rect), 0.6) << "pop-up gone with the layout, tab " << tab;

        ASSERT_TRUE(eventually([] { return open_popup() == nullptr; }, std::chrono::seconds(10),
                               deliver_events))
            << tab;
        EXPECT_TRUE(eventually([&] { return share_of_popup_colour(rect) < 0.1; }, GENEROUS_WAIT,
                               deliver_events))
            << "pop-up closed but still on screen, tab " << tab;
    }
}
