#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include "base/contact_links.hpp"
#include "ui/loading_screen.hpp"

class AboutTab;
class AppLogger;
class ConsoleLog;
class MessageBoxes;
class QFrame;
class QLabel;
class QTimer;
class QVBoxLayout;

struct MainWindowOptions
{
    ContactLinks links;
    std::filesystem::path logo_dir;         // empty: the executable's folder
    std::filesystem::path language_file;    // empty: beside the executable
    bool is_admin = true;                   // false: the warning band under the header
    std::function<int()> enabled_terminals; // for the instructions window
};

// The main window's frame: header, tab bar, the slots the views fill and the status bar.
// Built once; every tab's frame lives for the run. UI thread only.
//
// Slots that other views fill (each an empty widget with a QVBoxLayout, zero margins):
//   webhook_slot()         tab 0, at the top: the webhook server card
//   terminals_slot()       tab 0, under the webhook card: the terminals card
//   tab_frame(1..3)        the Telegram scan, Telegram forwarding and multi-account tabs
//   log_frame()            under tabs 0-2: the alerts-log card
//   tg_login_container()   the Telegram login strip, shown under the divider on tabs 1-2
// Insert with e.g. `window.log_frame()->layout()->addWidget(card)`.
class MainWindow : public QWidget
{
public:
    static constexpr int WIDTH = 519;
    static constexpr int HEIGHT = 894;
    // What the frame needs with the alerts table down to its heading, in every language:
    // the window then fits a 1366 x 768 screen (728 pixels free below a task bar).
    static constexpr int MIN_HEIGHT = 696;
    static constexpr int TAB_COUNT = 5;

    // The console takes the missing-rights warning; the logger the closing lines.
    MainWindow(MainWindowOptions options, ConsoleLog& console, AppLogger& logger,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Centred across, 0.9 of the centred height (not negative) down.
    static QPoint window_position(QSize screen);
    // HEIGHT where the screen's free area holds it with the window's frame; else that area
    // less the frame, down to MIN_HEIGHT.
    static int window_height(int available_height, int frame_height);
    // Title, size, minimum size, icon and the position rule on the window's screen.
    void place_on_screen();

    QWidget* webhook_slot() const { return webhook_slot_; }
    QWidget* terminals_slot() const { return terminals_slot_; }
    QWidget* log_frame() const { return _log_frame; }
    QWidget* tab_frame(int index) const { return _tab_frames.at(index); }
    QWidget* tg_login_container() const { return _tg_login_container; }
    QWidget* tab_container() const { return _tab_container; }
    AboutTab* about_tab() const { return about_tab_; }

    void _switch_tab(int index);
    int current_tab() const { return _current_tab; }
    int loading_screens_opened() const { return loading_screens_opened_; }
    // How long each tab change's pop-up stays on screen at least (tests change it).
    void set_popup_min_shown_ms(int ms) { popup_min_shown_ms_ = ms; }

    void show_instructions();
    // The status bar's line (the webhook card's blink).
    void show_status(const QString& text, const QString& color);
    // A notice that holds the status bar for `ms`; lines meanwhile wait behind it.
    void show_notice_status(const QString& text, const QString& color, int ms);
    // Adds a widget at the right of the status bar.
    void add_status_bar_widget(QWidget* widget);

    // Replaces the dialogs (tests); the window keeps the pointer, not ownership.
    void set_message_boxes(MessageBoxes* boxes);
    MessageBoxes& message_boxes() const { return *boxes_; }

    // Run by on_closing before the window goes (the Telegram loop's disconnect and stop).
    void add_close_hook(std::function<void()> hook) { close_hooks_.push_back(std::move(hook)); }
    void on_closing();

    const QPixmap& logo_image() const { return logo_image_; }
    QLabel* bottom_status() const { return _bottom_status; }
    QLabel* tab_caption(int index) const { return _tab_btns.at(index); }
    QFrame* tab_strip(int index) const { return _tab_lines.at(index); }
    QWidget* admin_band() const { return admin_band_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setup_ui();
    QWidget* build_header();
    void show_admin_warning();
    QWidget* build_tab_bar();
    QWidget* build_status_bar();
    void set_label_color(QLabel* label, const QString& text, const QString& color);

    MainWindowOptions options_;
    ConsoleLog& console_;
    AppLogger& logger_;
    std::unique_ptr<MessageBoxes> default_boxes_;
    MessageBoxes* boxes_ = nullptr;
    std::vector<std::function<void()>> close_hooks_;
    bool closing_done_ = false;

    QVBoxLayout* root_layout_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* admin_band_ = nullptr;
    QPixmap logo_image_;
    std::array<QLabel*, TAB_COUNT> _tab_btns{};
    std::array<QFrame*, TAB_COUNT> _tab_lines{};
    std::array<QWidget*, TAB_COUNT> _tab_frames{};
    std::array<QString, TAB_COUNT> _tab_colors;
    int _current_tab = 0;
    int tab_pad_x_ = 14;
    int loading_screens_opened_ = 0;
    int popup_min_shown_ms_ = LoadingScreen::MIN_SHOWN_MS;
    // The tab changes' pop-ups still on screen.
    std::vector<std::unique_ptr<LoadingScreen>> popups_;
    QWidget* divider_ = nullptr;
    QWidget* _tg_login_container = nullptr;
    QWidget* _tab_container = nullptr;
    QWidget* _log_frame = nullptr;
    QWidget* log_area_ = nullptr; // _log_frame with its top spacing
    QWidget* webhook_slot_ = nullptr;
    QWidget* terminals_slot_ = nullptr;
    AboutTab* about_tab_ = nullptr;
    QLabel* _bottom_status = nullptr;
    QWidget* status_bar_ = nullptr;
    QTimer* notice_timer_ = nullptr;
    // The line a notice holds back, shown when the notice's time is up.
    QString held_status_;
    QString held_color_;
};
