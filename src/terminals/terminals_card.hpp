#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QWidget>

#include "terminals/terminal_registry.hpp"

class AppLogger;
class ConsoleLog;
class MessageBoxes;
class QLabel;
class QPushButton;
class QTreeWidget;
class TerminalControl;
class TerminalScanner;

// The "MetaTrader Terminals" card: the terminal list with its enable marks, and the
// buttons that rescan, enable or disable all, and install the Expert Advisor.
// UI thread only, except terminals_scanned.
class TerminalsCard : public QWidget
{
public:
    // The APPDATA folder, asked when the Expert Advisor is installed; nothing when unset.
    using AppdataFolder = std::function<std::optional<std::filesystem::path>()>;

    TerminalsCard(TerminalRegistry& terminals, TerminalControl& control, TerminalScanner& scanner,
                  AppdataFolder appdata, ConsoleLog& console, AppLogger& logger,
                  MessageBoxes& boxes, QWidget* parent = nullptr);

    // Any thread: a scan has published its list; the table is rebuilt on the UI thread.
    void terminals_scanned();

    // Empties the table and starts a scan (Refresh).
    void scan_running_terminals();
    // Rebuilds the table and the count; a given list first replaces the terminal list.
    void _update_terminals_ui(std::optional<TerminalList> list = std::nullopt);
    // Flips the selected terminal (double click).
    void toggle_terminal_enable();
    void enable_all_terminals();
    void disable_all_terminals();
    // Copies the Expert Advisor into every terminal and shows the result.
    void setup_ea_files();

    // Where the Expert Advisor files are looked for; the executable's folder by default.
    void set_ea_source_dir(std::filesystem::path dir) { ea_source_dir_ = std::move(dir); }

    QTreeWidget* terminals_tree() const { return terminals_tree_; }
    QLabel* terminal_count_label() const { return terminal_count_label_; }

private:
    TerminalRegistry& terminals_;
    TerminalControl& control_;
    TerminalScanner& scanner_;
    AppdataFolder appdata_;
    ConsoleLog& console_;
    AppLogger& logger_;
    MessageBoxes& boxes_;
    std::filesystem::path ea_source_dir_;
    QTreeWidget* terminals_tree_ = nullptr;
    static constexpr int ROW_HEIGHT = 26;
    static constexpr int MIN_ROWS = 2;
    void fit_rows();
    QLabel* terminal_count_label_ = nullptr;
};
