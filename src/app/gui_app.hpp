#pragma once

#include <QPointer>
#include <QWidget>

#include "app/command_line.hpp"

class MainWindow;
class MessageBoxes;
class ScanService;
class TelegramService;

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

// Runs the application with its main window; returns the exit code.
int run_gui(int argc, char** argv, const CommandLine& cmd);
