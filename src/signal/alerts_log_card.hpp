#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "signal/alert_row.hpp"

class AlertLog;
class ConsoleLog;
class FeedbackMonitor;
class QLabel;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// The "Alerts Log" card: one row per signal, newest first, whose status the Expert
// Advisor's feedback turns into the outcome. UI thread only, except the two entry points
// marked "any thread", which queue their work onto it.
class AlertsLogCard : public QWidget
{
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    // The log's bookkeeping is `log`'s; the card keeps a widget row per log row. The clock
    // gives pending rows their age.
    AlertsLogCard(AlertLog& log, FeedbackMonitor& feedback, ConsoleLog& console,
                  QWidget* parent = nullptr, SteadyClock clock = std::chrono::steady_clock::now);

    // Any thread: a logged alert's row (HubObserver::alert_logged).
    void alert_logged(const AlertRow& row);
    // Any thread: a report taken by the feedback monitor (HubObserver::feedback_received).
    void _update_alert_status(const std::string& signal_id, const std::string& status,
                              const std::string& short_message, const std::string& account);

    // Any thread: a signal was written to `terminals` terminals; with none, its row says so
    // instead of waiting for a report that cannot come.
    void signal_written(const std::string& signal_id, int terminals);

    // A report as the table took it: its outcome, the Expert Advisor's short message and
    // account, and the alert it answers as its row shows it ("SELL #7782 XAUUSD"; empty when
    // no row took it). UI thread.
    using ReportTaken = std::function<void(AlertOutcome outcome, const std::string& short_message,
                                           const std::string& account, const std::string& alert)>;
    void set_on_report(ReportTaken hook) { on_report_ = std::move(hook); }

    void insert_alert_row(const AlertRow& row);
    void apply_signal_written(const std::string& signal_id, int terminals);
    // Rewrites the pending rows' ages (a timer does it every second).
    void refresh_pending_ages();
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
    // The width the table gives a column's text, without the cell's margins.
    int text_room(int column) const;
    // What a cell of `column` holding `text` shows at the column's width: the text cut at its
    // end as the view cuts it, an action first losing what it closes.
    QString shown_text(int column, const QString& text) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row
    {
        QTreeWidgetItem* item = nullptr;
        std::chrono::steady_clock::time_point logged;
        bool pending = true;
    };

    void set_row_status(QTreeWidgetItem* item, const QString& text, const QString& tag);
    void paint_arrow(bool hovered);
    // Fixed columns keep their measured widths; Symbol, Action and Status share the rest.
    void size_columns();

    AlertLog& log_;
    FeedbackMonitor& feedback_;
    ConsoleLog& console_;
    QTreeWidget* log_tree_ = nullptr;
    QLabel* alert_count_label_ = nullptr;
    QLabel* _log_toggle_btn = nullptr;
    QWidget* _log_table_frame = nullptr;
    QWidget* card_ = nullptr;
    bool _log_expanded = true;
    SteadyClock clock_;
    ReportTaken on_report_;
    QTimer* age_timer_ = nullptr;
    std::vector<Row> rows_;                            // by AlertLog row, oldest first
    std::array<int, AlertRow::COLUMN_COUNT> wanted_{}; // each column's width for its samples
    int status_least_ = 0;                             // the widest outcome word
    int action_least_ = 0;                             // a direction and a short comment
    int symbol_least_ = 0;
};
