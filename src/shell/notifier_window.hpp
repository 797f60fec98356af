#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include <QObject>
#include <QString>
#include <QStringList>

class MainWindow;
class QLabel;
class QListWidget;
class QSystemTrayIcon;
class QWidget;

// What the user must hear of even with the window in the background.
enum class NoticeKind
{
    TradeFailed,    // the Expert Advisor reported ERROR or REJECTED
    SlaveFailed,    // a slave did not take a relayed alert
    TelegramFailed, // a forward to a Telegram group was refused
    ServerTrouble,  // the webhook server stopped on its own or lost the internet
};

struct Notice
{
    NoticeKind kind;
    QString title;
    QString text;
};

// Where a notice went: a tray balloon, or the status bar where no tray exists.
enum class NoticeChannel
{
    Balloon,
    StatusBar,
};

// Tells the user of failures that would otherwise reach only the console: a tray balloon
// (the tray icon's menu shows the window and quits), or, without a tray, the status bar
// for 10 s. Either way the notice joins the "Events" list (the last 200, with time), which
// the status bar opens. The switch silences balloons and the status bar, never the list.
// UI thread, except post() and slave_failed(), which queue.
class Notifier : public QObject
{
public:
    static constexpr int EVENTS_KEPT = 200;
    static constexpr int STATUS_BAR_MS = 10'000;
    static constexpr std::chrono::seconds SLAVE_QUIET{60};

    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    using Recorder = std::function<void(const Notice&, NoticeChannel)>;

    // `use_tray` false keeps the tray icon away even where a tray exists (tests).
    Notifier(MainWindow& window, bool enabled, bool use_tray = true,
             SteadyClock clock = std::chrono::steady_clock::now);
    ~Notifier() override;

    // Any thread.
    void post(Notice notice);
    // Any thread: a relay to `slave` failed; shown at most once per slave per minute.
    void slave_failed(const std::string& slave, const std::string& reason);

    // `alert` false: into the events list only, no balloon and no status bar.
    void show_notice(const Notice& notice, bool alert = true);
    void set_enabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    bool has_tray() const { return tray_ != nullptr; }
    // Tests: every notice shown is handed here as well.
    void set_recorder(Recorder recorder) { recorder_ = std::move(recorder); }

    // "HH:MM:SS  text", newest first.
    QStringList events() const;
    // Opens the events list, centred over the main window.
    QWidget* show_events();

private:
    MainWindow& window_;
    bool enabled_;
    SteadyClock clock_;
    Recorder recorder_;
    QSystemTrayIcon* tray_ = nullptr;
    QLabel* events_button_ = nullptr;
    QWidget* events_window_ = nullptr;
    QListWidget* events_list_ = nullptr;
    std::deque<QString> events_; // newest first
    // UI thread only: when each slave's failure was last shown.
    std::map<std::string, std::chrono::steady_clock::time_point> slave_shown_;
};
