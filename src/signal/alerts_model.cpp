#include "signal/alerts_model.hpp"

#include <algorithm>

#include <QBrush>
#include <QColor>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

namespace {

constexpr const char* COLUMN_NAMES[AlertRow::COLUMN_COUNT] = {
    "Time", "Type", "Symbol", "Action", "Lot", "Price", "SL", "TP", "Status"};

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Numbers sort as numbers; "-" (none) below every one.
double number_or_none(const std::string& text)
{
    bool ok = false;
    const double value = qs(text).toDouble(&ok);
    return ok ? value : -1.0;
}

} // namespace

AlertsModel::AlertsModel(AlertLog& log, SteadyClock steady, WallClock wall, QObject* parent)
    : QAbstractTableModel(parent)
    , log_(log)
    , steady_(std::move(steady))
    , wall_(std::move(wall))
    , ages_shown_at_(steady_())
{
    age_timer_ = new QTimer(this);
    age_timer_->setInterval(1000);
    connect(age_timer_, &QTimer::timeout, this, [this] { refresh_pending_ages(); });
}

QStringList AlertsModel::column_names()
{
    QStringList names;
    for (const char* name : COLUMN_NAMES)
        names << name;
    return names;
}

int AlertsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(log_.size());
}

int AlertsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : AlertRow::COLUMN_COUNT;
}

QString AlertsModel::cell_text(const AlertEntry& entry, int column) const
{
    const auto& row = entry.row;
    switch (column) {
    case AlertRow::TIME_COLUMN:
        return qs(time_cell_text(row, epoch_milliseconds(wall_())));
    case 1:
        return qs(row.type);
    case AlertRow::SYMBOL_COLUMN:
        return qs(row.symbol);
    case AlertRow::ACTION_COLUMN:
        return qs(row.shown_action);
    case 4:
        return qs(row.lot);
    case 5:
        return qs(row.price);
    case 6:
        return qs(row.sl);
    case 7:
        return qs(row.tp);
    case AlertRow::STATUS_COLUMN:
        if (entry.pending())
            return qs(outcome_word(
                AlertOutcome::Pending,
                std::chrono::duration_cast<std::chrono::seconds>(steady_() - entry.logged)));
        return qs(entry.status_text);
    default:
        return {};
    }
}

QVariant AlertsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto& e = entry(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cell_text(e, column);
    case Qt::ToolTipRole: {
        const QString whole =
            column == AlertRow::TIME_COLUMN ? qs(full_time_text(e.row)) : cell_text(e, column);
        if (whole.isEmpty())
            return {};
        // As written: Qt renders a tooltip that looks like HTML, and alert texts come from
        // outside.
        return "<p style=\"white-space:pre-wrap\">" + whole.toHtmlEscaped() + "</p>";
    }
    case Qt::ForegroundRole:
        return QBrush(QColor(qs(tag_colour(e.tag))));
    case Qt::TextAlignmentRole:
        return column == AlertRow::STATUS_COLUMN ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                                 : int(Qt::AlignCenter);
    case TAG_ROLE:
        return qs(e.tag);
    case SORT_ROLE:
        switch (column) {
        case AlertRow::TIME_COLUMN:
            // Row ids grow with the order alerts came in, history rows below this run's.
            return QVariant::fromValue<qlonglong>(
                log_.id_at(static_cast<std::size_t>(index.row())));
        case 4:
            return number_or_none(e.row.lot);
        case 5:
            return number_or_none(e.row.price);
        case 6:
            return number_or_none(e.row.sl);
        case 7:
            return number_or_none(e.row.tp);
        case AlertRow::STATUS_COLUMN:
            return static_cast<int>(e.outcome);
        default:
            return cell_text(e, column);
        }
    case FILTER_ROLE:
        // The full time as well: "03:10" finds last night's alert, whose cell shows its date.
        return QStringList{qs(full_time_text(e.row)),
                           qs(e.row.symbol),
                           qs(e.row.shown_action),
                           qs(e.row.action),
                           cell_text(e, AlertRow::STATUS_COLUMN),
                           qs(source_name(e.row.source)),
                           qs(e.row.sender),
                           qs(e.row.text)}
            .join('\n');
    default:
        return {};
    }
}

QVariant AlertsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= AlertRow::COLUMN_COUNT)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return QString(COLUMN_NAMES[section]);
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::InitialSortOrderRole:
        // The first click on Time shows the newest first, as the table starts.
        return section == AlertRow::TIME_COLUMN ? Qt::DescendingOrder : Qt::AscendingOrder;
    default:
        return {};
    }
}

bool AlertsModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && older_ && older_read_ < MAX_OLDER_ROWS && !fetching_;
}

void AlertsModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    // Whoever hears of the new rows may ask for more before all have heard of them.
    fetching_ = true;
    const auto done = qScopeGuard([this] { fetching_ = false; });
    const auto wanted = std::min(PAGE_ROWS, MAX_OLDER_ROWS - older_read_);
    auto page = older_(wanted);
    older_read_ += page.size();
    if (page.size() < wanted)
        older_ = nullptr;
    const auto steady_now = steady_();
    const auto wall_ms = epoch_milliseconds(wall_());
    std::vector<AlertEntry> rows;
    rows.reserve(page.size());
    for (auto& e : page) {
        if (log_.shown_this_run(e.row.signal_id))
            continue;
        e.logged = steady_now - std::chrono::milliseconds(
                                    std::max<std::int64_t>(0, wall_ms - e.row.received_ms));
        rows.push_back(std::move(e));
    }
    if (rows.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    log_.add_older(std::move(rows));
    endInsertRows();
    start_ages();
}

void AlertsModel::set_older_rows(OlderRows older)
{
    older_ = std::move(older);
    older_read_ = 0;
    fetchMore({});
}

void AlertsModel::stop_paging() { older_ = nullptr; }

void AlertsModel::add_alert(const AlertRow& row)
{
    auto entry = pending_entry(row, steady_());
    if (row.status != PENDING_STATUS) {
        entry.outcome = AlertOutcome::Unknown;
        entry.status_text = row.status;
    }
    beginInsertRows({}, 0, 0);
    log_.add_newest(std::move(entry));
    endInsertRows();
    start_ages();
}

std::optional<int> AlertsModel::row_of(const std::string& signal_id) const
{
    const auto row = log_.row_of(signal_id);
    const auto index = row ? log_.index_of(*row) : std::nullopt;
    if (!index)
        return std::nullopt;
    return static_cast<int>(*index);
}

std::optional<std::string> AlertsModel::signal_of(int row) const
{
    return log_.signal_of(log_.id_at(static_cast<std::size_t>(row)));
}

void AlertsModel::status_changed(int row)
{
    emit dataChanged(index(row, 0), index(row, AlertRow::COLUMN_COUNT - 1));
}

const AlertEntry* AlertsModel::apply_report(const std::string& signal_id, const std::string& status,
                                            const std::string& short_message,
                                            const std::string& account)
{
    const auto row = row_of(signal_id);
    if (!row)
        return nullptr;
    log_.settle(log_.id_at(static_cast<std::size_t>(*row)),
                fate_of_report(status, short_message, account));
    status_changed(*row);
    return &entry(*row);
}

void AlertsModel::apply_signal_written(const std::string& signal_id, int terminals)
{
    if (terminals > 0 || signal_id.empty())
        return;
    const auto row = row_of(signal_id);
    if (!row || !entry(*row).pending())
        return;
    log_.settle(log_.id_at(static_cast<std::size_t>(*row)), no_terminals_fate());
    status_changed(*row);
}

void AlertsModel::start_ages()
{
    if (!age_timer_->isActive())
        age_timer_->start();
}

void AlertsModel::refresh_pending_ages()
{
    // Only the cells whose text moved on: with the history's rows there may be thousands
    // pending, most of them counting in hours or days, and each change makes the filter
    // and the sort look at the row again.
    const auto now = steady_();
    const auto before = ages_shown_at_;
    ages_shown_at_ = now;
    const auto age = [](std::chrono::steady_clock::time_point at, const AlertEntry& e) {
        return short_age(std::chrono::duration_cast<std::chrono::seconds>(at - e.logged));
    };
    bool any = false;
    int first = -1;
    const auto changed_up_to = [&](int end) {
        if (first >= 0)
            emit dataChanged(index(first, AlertRow::STATUS_COLUMN),
                             index(end - 1, AlertRow::STATUS_COLUMN),
                             {Qt::DisplayRole, Qt::ToolTipRole, FILTER_ROLE});
        first = -1;
    };
    for (int row = 0; row < rowCount(); ++row) {
        const auto& e = entry(row);
        any = any || e.pending();
        if (e.pending() && age(now, e) != age(before, e)) {
            if (first < 0)
                first = row;
        } else {
            changed_up_to(row);
        }
    }
    changed_up_to(rowCount());
    if (!any)
        age_timer_->stop();
}

void AlertsModel::clear()
{
    beginResetModel();
    log_.clear();
    older_ = nullptr;
    endResetModel();
    age_timer_->stop();
}

void AlertsModel::drop_history_rows()
{
    stop_paging();
    const auto older = static_cast<int>(log_.older());
    if (older == 0)
        return;
    const int count = rowCount();
    beginRemoveRows({}, count - older, count - 1);
    log_.drop_older();
    endRemoveRows();
}

AlertsFilter::AlertsFilter(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    setSortRole(AlertsModel::SORT_ROLE);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    // A status that changes may make a row match, or stop matching.
    setFilterKeyColumn(-1);
    setDynamicSortFilter(true);
}

void AlertsFilter::sort(int column, Qt::SortOrder order)
{
    QSortFilterProxyModel::sort(column, order);
    emit headerDataChanged(Qt::Horizontal, 0, AlertRow::COLUMN_COUNT - 1);
}

QVariant AlertsFilter::headerData(int section, Qt::Orientation orientation, int role) const
{
    auto value = QSortFilterProxyModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section == sortColumn())
        return value.toString() + (sortOrder() == Qt::AscendingOrder ? " ▲" : " ▼");
    return value;
}

void AlertsFilter::set_filter_text(const QString& typed)
{
    auto words = typed.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (words == words_)
        return;
    words_ = std::move(words);
    invalidateFilter();
}

bool AlertsFilter::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    if (words_.isEmpty())
        return true;
    const auto texts = sourceModel()
                           ->index(source_row, 0, source_parent)
                           .data(AlertsModel::FILTER_ROLE)
                           .toString();
    return std::all_of(words_.begin(), words_.end(), [&texts](const QString& word) {
        return texts.contains(word, Qt::CaseInsensitive);
    });
}
