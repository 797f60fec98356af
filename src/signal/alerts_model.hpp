#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>

#include "base/local_time.hpp"
#include "signal/alert_log.hpp"

class QTimer;

// The alerts table as a model over the alerts log: one row per log row, newest first, and
// below them older alerts paged in from the history as the view scrolls down. The log keeps
// the rows; every change goes through here so that views hear of it. UI thread only.
class AlertsModel : public QAbstractTableModel
{
public:
    static constexpr int TAG_ROLE = Qt::UserRole;        // the row's colour tag
    static constexpr int SORT_ROLE = Qt::UserRole + 1;   // what the column sorts by
    static constexpr int FILTER_ROLE = Qt::UserRole + 2; // the texts the filter looks in
    // Rows read from the history at a time, and at most in all: the export has the rest.
    static constexpr std::size_t PAGE_ROWS = 200;
    static constexpr std::size_t MAX_OLDER_ROWS = 10'000;

    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    // Up to `n` alerts older than the last ones it gave, newest first; fewer at the end.
    using OlderRows = std::function<std::vector<AlertEntry>(std::size_t n)>;

    // `steady` gives pending rows their age, `wall` the day the Time column calls today.
    AlertsModel(AlertLog& log, SteadyClock steady, WallClock wall, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Where older rows come from; the first page is read at once.
    void set_older_rows(OlderRows older);
    // No more rows are read from the history (Clear, Delete history).
    void stop_paging();

    // A logged alert, on top.
    void add_alert(const AlertRow& row);
    // A report for a signal: its row's outcome, or nothing when no row shows that signal.
    const AlertEntry* apply_report(const std::string& signal_id, const std::string& status,
                                   const std::string& short_message, const std::string& account);
    // With no terminal written, a pending row says so: no report will come.
    void apply_signal_written(const std::string& signal_id, int terminals);
    // The pending rows' ages have moved on (a timer says so every second).
    void refresh_pending_ages();
    // Every row goes, and the history is not read again.
    void clear();
    // The rows read back from the history go (the history was deleted).
    void drop_history_rows();

    const AlertEntry& entry(int row) const { return log_.at(static_cast<std::size_t>(row)); }
    std::optional<int> row_of(const std::string& signal_id) const;
    // The signal whose report the row shows, if its identifier still names it.
    std::optional<std::string> signal_of(int row) const;
    // Rows this run added since the last clear.
    std::size_t added() const { return log_.added(); }

    static QStringList column_names();

private:
    QString cell_text(const AlertEntry& entry, int column) const;
    void status_changed(int row);
    void start_ages();

    AlertLog& log_;
    SteadyClock steady_;
    WallClock wall_;
    std::chrono::steady_clock::time_point ages_shown_at_; // the last refresh of the ages
    OlderRows older_;
    std::size_t older_read_ = 0;
    bool fetching_ = false;
    QTimer* age_timer_ = nullptr;
};

// The table's filter: each word typed must be found, in any letter case, in one of the
// row's symbol, action, status, source, alert text or full time. Sorting uses the model's
// SORT_ROLE; the sorted column's heading carries the arrow (the header's own would widen every
// one).
class AlertsFilter : public QSortFilterProxyModel
{
public:
    explicit AlertsFilter(QObject* parent = nullptr);
    void set_filter_text(const QString& typed);
    const QStringList& words() const { return words_; }

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    QStringList words_;
};
