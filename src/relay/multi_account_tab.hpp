#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPixmap>
#include <QString>
#include <QWidget>

#include "relay/slave_relay.hpp"

class MessageBoxes;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

// The Multi Account tab: the slave rows with their check buttons, and the toolbar that checks
// all of them, clears them, adds a row and counts the connected slaves. A view of the
// SlaveRelay, which keeps every row's URL text and status record; the relay must outlive the
// tab and hold no rows yet (the tab makes them from the loaded records). UI thread only.
class MultiAccountTab : public QWidget
{
public:
    // Texts the rows show in place of a URL, in every language.
    static constexpr const char* PLACEHOLDER = "Paste webhook URL here...";

    MultiAccountTab(SlaveRelay& relay, const QPixmap& logo, MessageBoxes& boxes,
                    QWidget* parent = nullptr);
    ~MultiAccountTab() override;

    void _add_slave_row(const QString& url = {});
    void _on_add_slave_btn();
    void _clear_all_slaves();
    void _update_slave_count();
    void _check_slave_connection(std::size_t row);
    void _check_all_slaves();
    void _update_slave_status(std::size_t row, CheckOutcome outcome);
    // Empties one row and drops its record, then saves; the row itself stays, numbered.
    void _remove_slave(std::size_t row);
    // Any thread: how a relayed alert fared at a slave (SlaveRelay::set_on_relayed).
    void relay_outcome(const std::string& address, bool ok, const std::string& text);
    // Saves the list; the error text when that failed, also shown until a save succeeds.
    std::optional<std::string> _save_multi_account_config();
    // Says why nothing is relayed while the saved list could not be read, and why the last
    // save failed.
    void show_problem();

    // How long a check outcome stays on its button.
    void set_outcome_display_ms(int ms) { outcome_display_ms_ = ms; }

    bool row_shows_placeholder(std::size_t row) const;

    QFrame* _slave_scroll_frame = nullptr;
    std::vector<QFrame*> slave_rows;
    std::vector<QLineEdit*> slave_entries;
    std::vector<QPushButton*> slave_buttons;
    std::vector<QPushButton*> slave_remove_buttons;
    // Under each entry: the row's last check and last relay, with their times.
    std::vector<QLabel*> slave_details;
    QLabel* slave_count_label = nullptr;
    QLabel* problem_label_ = nullptr;
    QPushButton* _add_slave_btn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_product_card(const QPixmap& logo);
    void build_manual_card();
    void build_slave_list_card();
    void build_toolbar();
    void set_placeholder(std::size_t row, bool shown);
    void set_check_button(std::size_t row, const QString& text, const QString& background,
                          bool enabled);
    void show_details(std::size_t row);

    struct RowNews
    {
        QString check; // "✓ Connected 14:05:09"
        QString relay; // "✓ relayed 14:06:10"
    };
    std::vector<RowNews> news_;

    SlaveRelay& relay_;
    QScrollArea* scroll_area_ = nullptr;
    std::vector<bool> placeholder_shown_;
    bool count_shown_ = false; // false while the label keeps its first form
    std::optional<std::string> save_problem_;
    int outcome_display_ms_ = 2000;
    MessageBoxes& boxes_;
};
