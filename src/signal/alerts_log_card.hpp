#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "base/local_time.hpp"
#include "signal/alert_row.hpp"
#include "signal/alerts_model.hpp"

class AlertLog;
class ConsoleLog;
class FeedbackMonitor;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

// The "Alerts Log" card: one row per signal, newest first, whose status the Expert
// Advisor's feedback turns into the outcome, with older alerts from the history below. The
// rows are the log's; the table shows them through AlertsModel and a filter. UI thread
// only, except the entry points marked "any thread", which queue their work onto it.
class AlertsLogCard : public QWidget
{
public:
    using SteadyClock = AlertsModel::SteadyClock;

    // The clocks give pending rows their age and the Time column its day.
    AlertsLogCard(AlertLog& log, FeedbackMonitor& feedback, ConsoleLog& console,
                  QWidget* parent = nullptr, SteadyClock clock = std::chrono::steady_clock::now,
                  WallClock wall = system_now);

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
    // What "Export CSV…" opens; without it the button is hidden.
    void set_on_export(std::function<void()> hook);
    // Older alerts from the history: the first page shows at once, the rest as the user
    // scrolls down.
    void set_older_rows(AlertsModel::OlderRows older) { model_->set_older_rows(std::move(older)); }
    // The history was deleted: the rows read back from it go.
    void drop_history_rows() { model_->drop_history_rows(); }

    void insert_alert_row(const AlertRow& row);
    void apply_signal_written(const std::string& signal_id, int terminals);
    // The pending rows' ages (a timer does it every second).
    void refresh_pending_ages() { model_->refresh_pending_ages(); }
    void apply_alert_status(const std::string& signal_id, const std::string& status,
                            const std::string& short_message, const std::string& account);
    void clear_log();
    void toggle_log();
    // Opens the detail window of the current row; returns it (nullptr when none).
    QWidget* _on_alert_double_click();

    QTreeView* log_tree() const { return log_tree_; }
    AlertsModel* model() const { return model_; }
    AlertsFilter* filter() const { return filter_; }
    QLineEdit* filter_line() const { return filter_line_; }
    QPushButton* export_button() const { return export_btn_; }
    QLabel* alert_count_label() const { return alert_count_label_; }
    QLabel* log_toggle_button() const { return _log_toggle_btn; }
    QWidget* log_table_frame() const { return _log_table_frame; }
    bool log_expanded() const { return _log_expanded; }
    // The model row of a signal identifier.
    std::optional<int> row_of(const std::string& signal_id) const
    {
        return model_->row_of(signal_id);
    }
    // What the table holds at a row as shown (filtered and sorted), for tests and tools.
    int shown_rows() const;
    QVariant cell(int shown_row, int column, int role = Qt::DisplayRole) const;

    static QString tag_colour(const QString& tag);
    // The width the table gives a column's text, without the cell's margins.
    int text_room(int column) const;
    // What a cell of `column` holding `text` shows at the column's width: the text cut at its
    // end as the view cuts it, an action first losing what it closes.
    QString shown_text(int column, const QString& text) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paint_arrow(bool hovered);
    void update_counter();
    // Fixed columns keep their measured widths; Symbol, Action and Status share the rest.
    void size_columns();
    QWidget* open_detail(const QModelIndex& shown);

    FeedbackMonitor& feedback_;
    ConsoleLog& console_;
    AlertsModel* model_ = nullptr;
    AlertsFilter* filter_ = nullptr;
    QTreeView* log_tree_ = nullptr;
    QLineEdit* filter_line_ = nullptr;
    QPushButton* export_btn_ = nullptr;
    QLabel* alert_count_label_ = nullptr;
    QLabel* _log_toggle_btn = nullptr;
    QWidget* _log_table_frame = nullptr;
    QWidget* card_ = nullptr;
    bool _log_expanded = true;
    ReportTaken on_report_;
    std::function<void()> on_export_;
    std::array<int, AlertRow::COLUMN_COUNT> wanted_{}; // each column's width for its samples
    int status_least_ = 0;                             // the widest outcome word
    int action_least_ = 0;                             // a direction and a short comment
    int symbol_least_ = 0;
};
