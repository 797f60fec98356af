#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

#include "ui/ui_poster.hpp"

class GroupDirectory;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class TelegramForwarder;
class TelegramInputs;

// The notice a Telegram tab shows instead of its content when the library is unavailable.
QWidget* create_telegram_unavailable_notice(QWidget* parent = nullptr);

// What the Telegram tab starts with, from the settings file.
struct TelegramTabStart
{
    bool forward_enabled = false;
    QString msg_template;
    // Why the saved settings could not be read (forwarding then starts off); empty: none.
    QString problem;
};

// Tab 2, "Tradingview → Telegram": the group list of the forwarding directory with its
// toolbar and filter, and the message card with the tag labels, the template, the forward
// switch, Test and Send to Selected. Keeps the inputs' copies of the switch and the template
// current. The core objects must outlive it. UI thread only.
class TelegramTab : public QWidget
{
public:
    static constexpr const char* FIND_PLACEHOLDER = "Find...";
    static constexpr const char* TAGS[] = {"{SYMBOL}", "{ACTION}", "{LOT}",     "{PRICE}",
                                           "{SL}",     "{TP}",     "{COMMENT}", "{TYPE}"};

    // save_settings writes the settings file and gives the error text when that fails.
    using SaveSettings = std::function<std::optional<std::string>()>;
    TelegramTab(GroupDirectory& directory, TelegramForwarder& forwarder, TelegramInputs& inputs,
                TelegramTabStart start, SaveSettings save_settings, QWidget* parent = nullptr);
    ~TelegramTab() override;

    // Redraws the list for a filter and the count label.
    void _tg_refresh_tree(const QString& filter = {});
    // The row under a vertical position of the list's viewport; flips it and saves.
    void tg_toggle_selection(int viewport_y);
    void tg_select_all();
    void tg_deselect_all();
    void insert_tag(const QString& tag);

    QTreeWidget* tg_tree = nullptr;
    QLabel* tg_group_count = nullptr;
    QLineEdit* tg_find = nullptr;
    QPlainTextEdit* tg_msg_text = nullptr;
    QCheckBox* tg_forward_alerts = nullptr;
    QPushButton* tg_btn_load = nullptr;
    QPushButton* tg_btn_all = nullptr;
    QPushButton* tg_btn_none = nullptr;
    QPushButton* tg_btn_test = nullptr;
    QPushButton* tg_btn_send_all = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_group_card();
    void build_message_card(const TelegramTabStart& start);
    QString filter_text() const;
    // Shows why the last save failed, or nothing after one that succeeded.
    void show_save_result(const std::optional<std::string>& failed);
    void save_settings() { show_save_result(save_settings_()); }

    GroupDirectory& directory_;
    TelegramForwarder& forwarder_;
    TelegramInputs& inputs_;
    SaveSettings save_settings_;
    QLabel* save_problem_ = nullptr;
    UiPoster poster_{this};
};
