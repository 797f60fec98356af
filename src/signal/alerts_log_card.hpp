#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "signal/alert_row.hpp"

class AlertLog;
class ConsoleLog;
class FeedbackMonitor;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

// The "Alerts Log" card: one row per signal, newest first, whose status the Expert
// Advisor's feedback turns into the outcome. UI thread only, except the two entry points
// marked "any thread", which queue their work onto it.
class AlertsLogCard : public QWidget
{
public:
    // The log's bookkeeping is `log`'s; the card keeps a widget row per log row.
    AlertsLogCard(AlertLog& log, FeedbackMonitor& feedback, ConsoleLog& console,
                  QWidget* parent = nullptr);

    // Any thread: a logged alert's row (HubObserver::alert_logged).
    void alert_logged(const AlertRow& row);
    // Any thread: a report taken by the feedback monitor (HubObserver::feedback_received).
    void _update_alert_status(const std::string& signal_id, const std::string& status,
                              const std::string& short_message, const std::string& account);

    void insert_alert_row(const AlertRow& row);
    void apply_alert_status(const std::string& signal_id, const std::string& status,
                            const std::string& short_message, const std::string& account);
    void clear_log();
    void toggle_log();
    // Opens the detail window of the selected row; returns it (nullptr when none).
    QWidget* _on_alert_double_click();

    QTreeWidget* log_tree() const { return log_tree_; }
    QLabel* alert_count_label() const { return alert_count_label_; }
    QLabel* log_toggle_button() const { return _log_toggle_btn; }
    QWidget* log_table_frame() const { return _log_table_frame; }
    bool log_expanded() const { return _log_expanded; }
    // The row of a signal identifier, or nullptr.
    QTreeWidgetItem* row_of(const std::string& signal_id) const;

    static QString tag_colour(const QString& tag);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set_row_status(QTreeWidgetItem* item, const QString& text, const QString& tag);
    void paint_arrow(bool hovered);

    AlertLog& log_;
    FeedbackMonitor& feedback_;
    ConsoleLog& console_;
    QTreeWidget* log_tree_ = nullptr;
    QLabel* alert_count_label_ = nullptr;
    QLabel* _log_toggle_btn = nullptr;
    QWidget* _log_table_frame = nullptr;
    QWidget* card_ = nullptr;
    bool _log_expanded = true;
    std::vector<QTreeWidgetItem*> rows_; // by AlertLog row, oldest first
};
