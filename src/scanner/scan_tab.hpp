#pragma once

#include <array>
#include <functional>
#include <list>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

#include "scanner/scan_service.hpp"
#include "telegram/telegram_session.hpp"
#include "ui/ui_poster.hpp"

class MessageBoxes;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QTreeWidget;

// Tab 1, "Telegram → MetaTrader": the scanner's group list with its toolbar and filter, the
// editable rule rows, ADD MORE RULES, Guide, the listen label, CANCEL and APPLY. A view of
// the ScanService; every decision is the service's. Refreshes the login strip's status line
// (set_status) 900 ms after it is built, then every 3 s. The service and the dialogs must
// outlive it. UI thread only.
class ScanTab : public QWidget
{
public:
    static constexpr const char* FIND_PLACEHOLDER = "Find...";
    static constexpr const char* PLACEHOLDERS[3] = {"Item", "Search keyword", "Replace item"};
    static constexpr int FIRST_STATUS_MS = 900;
    static constexpr int STATUS_EVERY_MS = 3000;

    ScanTab(ScanService& service, MessageBoxes& boxes,
            std::function<void(const StatusLine&)> set_status, QWidget* parent = nullptr);
    ~ScanTab() override;

    // One rule row at the bottom; an empty text shows its placeholder.
    void _tg_scan_add_rule_row(const QString& item = {}, const QString& search = {},
                               const QString& replace = {});
    // The rows as typed, top to bottom, a field showing its placeholder counting as empty.
    std::vector<ScanRuleRow> rule_rows() const;
    void _tg_scan_apply();
    void _tg_scan_cancel();
    void _tg_scan_show_guide();
    void _tg_scan_refresh_tree(const QString& filter = {});
    void _tg_scan_toggle_group(int viewport_y);
    void _tg_scan_update_status();
    void show_listening(bool listening);
    // Why the scanner does not listen (an unreadable settings file, no chosen chat), and why
    // the last Apply could not save the settings.
    void show_problem();

    QTreeWidget* _tg_scan_tree = nullptr;
    QLabel* _tg_scan_group_count = nullptr;
    QLineEdit* _tg_scan_find = nullptr;
    QLabel* _scan_listen_label = nullptr;
    QLabel* _scan_problem_label = nullptr;
    QCheckBox* _scan_all_chats_box = nullptr;
    QWidget* _scan_rules_frame = nullptr;
    QScrollArea* _scan_rules_area = nullptr;
    QPushButton* btn_load = nullptr;
    QPushButton* btn_all = nullptr;
    QPushButton* btn_none = nullptr;
    QPushButton* btn_add_rule = nullptr;
    QPushButton* btn_guide = nullptr;
    QPushButton* btn_apply = nullptr;
    QPushButton* btn_cancel = nullptr;
    QTimer* status_timer = nullptr; // null when Telegram is unavailable

    // One rule row on screen: its frame, item, search and replace fields, and for each
    // field whether it shows its placeholder.
    struct RuleEntry
    {
        QFrame* row = nullptr;
        std::array<QLineEdit*, 3> fields{};
        std::array<bool, 3> placeholder{};
        // Fields given no text at first: they show their placeholder again when left blank.
        std::array<bool, 3> keeps_placeholder{};
    };
    const std::list<RuleEntry>& _scan_rule_entries() const { return entries_; }
    // Deletes the row as its ✕ does.
    void delete_rule_row(QFrame* row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_group_card();
    void build_rules_card();
    void build_bottom_row();
    QString filter_text() const;
    void set_placeholder(RuleEntry& entry, int field, bool shown);

    ScanService& service_;
    MessageBoxes& boxes_;
    std::function<void(const StatusLine&)> set_status_;
    std::list<RuleEntry> entries_;
    std::optional<std::string> save_problem_;
    UiPoster poster_{this};
};
