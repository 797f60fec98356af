#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "app/command_line.hpp"

class AlertsLogCard;
class AppLogger;
class ConsoleLog;
class MainWindow;
class MessageBoxes;
class MultiAccountTab;
class Notifier;
class ScanService;
class ServerCard;
class SignalHub;
class TelegramService;
class TerminalsCard;
class WebhookAccessCard;

// The Telegram views in the window's slots: the login strip (only when the library is
// available), the scan tab and the Telegram tab (their notice instead when it is not).
struct TelegramViews
{
    QPointer<QWidget> login_strip;
    QPointer<QWidget> scan_tab;
    QPointer<QWidget> telegram_tab;
    // Before the services go.
    void destroy();
};
TelegramViews add_telegram_views(MainWindow& window, TelegramService& telegram, ScanService& scan,
                                 MessageBoxes& boxes, int reconnect_delay_ms = 800);

// The widget style and default font of every window of the program.
void set_application_look();

// The cards and tabs that fill the window's slots, wired to the hub.
struct WindowParts
{
    ServerCard* server = nullptr;
    WebhookAccessCard* access = nullptr;
    TerminalsCard* terminals = nullptr;
    AlertsLogCard* alerts = nullptr;
    MultiAccountTab* multi_account = nullptr;
    Notifier* notifier = nullptr;
    TelegramViews telegram;
};

// The notifications' switch as saved, and where a change of it is saved.
struct NoticeSettings
{
    bool enabled = true;
    bool use_tray = true;
    std::function<void(bool)> save;
};

// Fills every slot of the window as the program does, and starts the hub (saved slaves,
// first terminal scan). The hub outlives the window.
WindowParts fill_window(MainWindow& window, SignalHub& hub, ConsoleLog& console, AppLogger& logger,
                        NoticeSettings notices = {});

// Runs the application with its main window; returns the exit code. `language_problem`:
// why the language file could not be read, shown in the About tab.
int run_gui(int argc, char** argv, const CommandLine& cmd,
            const std::optional<std::string>& language_problem = std::nullopt);
