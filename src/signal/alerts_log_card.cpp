#include "signal/alerts_log_card.hpp"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "signal/alert_detail_window.hpp"
#include "signal/alert_log.hpp"
#include "signal/feedback_monitor.hpp"
#include "ui/widget_kit.hpp"

namespace {

// Real values, measured: the numbers and the time show whole at the window's default width;
// Symbol, Action and Status share what is left, Status first up to its widest outcome word.
// What does not fit is cut at its end, the least useful part: the account after the report;
// an action drops the comment it closes and keeps its direction and opened comment whole.
// Each column's samples, in the model's order; the rest nullptr.
constexpr const char* SAMPLES[AlertRow::COLUMN_COUNT][4] = {
    {"23:59:58", "12-31"},           // Time
    {"Close", "C+O", "Open", "N/A"}, // Type
    {"XAUUSD.PRO"},                  // Symbol
    {"SELL #7782 ⟵ #7781"},          // Action
    {"10.25", "100.5"},              // Lot
    {"1.23456", "2750.50"},          // Price
    {"30000"},                       // SL
    {"30000"},                       // TP
    {},                              // Status
};
constexpr int SYMBOL_COLUMN = AlertRow::SYMBOL_COLUMN;

// The item view's own margin on each side of a cell's text.
int cell_margin(const QTreeView* tree)
{
    return 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
}

// Two pixels to spare: the view's elision rounds its text widths up.
constexpr int ELISION_SPARE = 2;

QString fitted_action(const QString& text, const QFontMetrics& fm, int room)
{
    return fm.horizontalAdvance(text) > room ? qstr(action_head(text.toStdString())) : text;
}

// The Action cell: where the whole action does not fit, its head (direction and opened
// comment) is shown whole instead of a cut one; the tooltip keeps the whole. Rows keep the
// height of the view's own delegate.
class ActionCell : public QStyledItemDelegate
{
public:
    explicit ActionCell(QTreeView* tree)
        : QStyledItemDelegate(tree)
        , tree_(tree)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return tree_->itemDelegate()->sizeHint(option, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = fitted_action(option->text, option->fontMetrics,
                                     option->rect.width() - cell_margin(tree_) - ELISION_SPARE);
    }

private:
    QTreeView* tree_;
};

} // namespace

QString AlertsLogCard::tag_colour(const QString& tag)
{
    return qstr(::tag_colour(tag.toStdString()));
}

AlertsLogCard::AlertsLogCard(AlertLog& log, FeedbackMonitor& feedback, ConsoleLog& console,
                             QWidget* parent, SteadyClock clock, WallClock wall)
    : QWidget(parent)
    , feedback_(feedback)
    , console_(console)
{
    setObjectName("alerts_log_card");
    model_ = new AlertsModel(log, std::move(clock), std::move(wall), this);
    filter_ = new AlertsFilter(this);
    filter_->setSourceModel(model_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto [shadow, card] = create_card(this);
    card_ = card;
    outer->addWidget(shadow, 1);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(0);

    // One row holds the title, the counter, the filter, Export, Clear and the arrow: on a
    // short screen the height of a separate toolbar is worth a row of alerts.
    auto* title_row = new QHBoxLayout;
    title_row->setContentsMargins(12, 0, 12, 2);
    title_row->setSpacing(6);
    auto* title = new QLabel(qstr("  " + get_text("alerts_log") + "  "), card);
    title->setFont(ui_font(10, true));
    title->setStyleSheet(QString("color: %1;").arg(qstr(THEME.text_primary)));
    title_row->addWidget(title);
    alert_count_label_ = new QLabel(qstr(get_text("alerts") + " 0"), card);
    alert_count_label_->setObjectName("alert_count_label");
    alert_count_label_->setFont(ui_font(8));
    alert_count_label_->setStyleSheet(QString("color: %1;").arg(qstr(THEME.text_muted)));
    title_row->addWidget(alert_count_label_);
    filter_line_ = new QLineEdit(card);
    filter_line_->setObjectName("alerts_filter");
    filter_line_->setFont(ui_font(8));
    filter_line_->setPlaceholderText(qstr(get_text("alerts_filter")));
    filter_line_->setToolTip(qstr(get_text("alerts_filter_tip")));
    filter_line_->setClearButtonEnabled(true);
    filter_line_->setMinimumWidth(60);
    filter_line_->setStyleSheet(
        QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; padding: 1px 3px; }"
                "QLineEdit:focus { border: 1px solid %4; }")
            .arg(qstr(THEME.input_bg), qstr(THEME.text_primary), qstr(THEME.input_border),
                 qstr(THEME.primary)));
    connect(filter_line_, &QLineEdit::textChanged, this,
            [this](const QString& typed) { filter_->set_filter_text(typed); });
    title_row->addWidget(filter_line_, 1);
    export_btn_ = create_modern_button(
        card, qstr(get_text("export_csv")),
        [this] {
            if (on_export_)
                on_export_();
        },
        "secondary");
    export_btn_->setObjectName("export_btn");
    export_btn_->hide();
    title_row->addWidget(export_btn_);
    auto* clear = create_modern_button(
        card, qstr(get_text("clear")), [this] { clear_log(); }, "danger", "🗑️");
    clear->setObjectName("clear_btn");
    title_row->addWidget(clear);
    _log_toggle_btn = new QLabel("▲", card);
    _log_toggle_btn->setObjectName("log_toggle_btn");
    _log_toggle_btn->setFont(ui_font(11));
    _log_toggle_btn->setCursor(Qt::PointingHandCursor);
    _log_toggle_btn->setContentsMargins(4, 4, 4, 4);
    _log_toggle_btn->installEventFilter(this);
    paint_arrow(false);
    title_row->addWidget(_log_toggle_btn);
    layout->addLayout(title_row);

    _log_table_frame = new QWidget(card);
    _log_table_frame->setObjectName("log_table_frame");
    auto* table_layout = new QVBoxLayout(_log_table_frame);
    // Narrower margins than the rest of the card: the columns and the rows need the room.
    table_layout->setContentsMargins(4, 0, 4, 2);
    log_tree_ = new QTreeView(_log_table_frame);
    log_tree_->setObjectName("log_tree");
    setup_modern_treeview_style(log_tree_);
    log_tree_->setRootIsDecorated(false);
    log_tree_->setItemsExpandable(false);
    log_tree_->setUniformRowHeights(true);
    log_tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    log_tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    log_tree_->setModel(filter_);
    log_tree_->header()->setDefaultAlignment(Qt::AlignCenter);
    log_tree_->header()->setMinimumSectionSize(20);
    log_tree_->header()->setStretchLastSection(false);
    log_tree_->header()->setSectionResizeMode(QHeaderView::Fixed);
    log_tree_->header()->setSectionsMovable(false);
    // Newest first, as the alerts came, until a heading is clicked; a third click on it
    // goes back to that order.
    log_tree_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    log_tree_->setSortingEnabled(true);
    log_tree_->header()->setSortIndicatorShown(false);
    log_tree_->header()->setSortIndicatorClearable(true);
    connect(filter_, &QAbstractItemModel::headerDataChanged, this, [this] { size_columns(); });
    log_tree_->setTextElideMode(Qt::ElideRight);
    log_tree_->setItemDelegateForColumn(AlertRow::ACTION_COLUMN, new ActionCell(log_tree_));
    {
        const QFontMetrics cell(log_tree_->font());
        const QFontMetrics heading(log_tree_->header()->font());
        const int margin = cell_margin(log_tree_) + ELISION_SPARE;
        // The heading's padding from the tree style sheet, its frame and the sort arrow.
        const int heading_margin = 2 * 4 + 2;
        std::array<int, AlertRow::COLUMN_COUNT> headings{};
        const auto names = AlertsModel::column_names();
        for (int i = 0; i < AlertRow::COLUMN_COUNT; ++i) {
            // The header's own measure as well: it knows the style sheet's font and padding.
            int w = std::max(heading.horizontalAdvance(names[i]) + heading_margin,
                             log_tree_->header()->sectionSizeHint(i));
            headings[static_cast<std::size_t>(i)] = w;
            for (const char* sample : SAMPLES[i])
                if (sample)
                    w = std::max(w, cell.horizontalAdvance(QString::fromUtf8(sample)) + margin);
            wanted_[static_cast<std::size_t>(i)] = w;
        }
        // Every heading stays whole too.
        status_least_ = headings[AlertRow::STATUS_COLUMN];
        for (const auto& word : widest_outcome_words())
            status_least_ = std::max(status_least_, margin + cell.horizontalAdvance(qstr(word)));
        action_least_ = std::max(headings[AlertRow::ACTION_COLUMN],
                                 margin + cell.horizontalAdvance("SELL #7782"));
        symbol_least_ =
            std::max(headings[SYMBOL_COLUMN], margin + cell.horizontalAdvance("EURUSD"));
    }
    log_tree_->viewport()->installEventFilter(this);
    log_tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Every value's whole text is in its tooltip (and the detail window): never scroll sideways.
    log_tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Five rows where the window has the room; on a short screen the table gives up its
    // height first (down to its heading) so that the rest of the window fits.
    log_tree_->setMinimumHeight(log_tree_->header()->sizeHint().height() + 4);
    log_tree_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(log_tree_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { open_detail(index); });
    table_layout->addWidget(log_tree_);
    layout->addWidget(_log_table_frame, 1);
    size_columns();
}

void AlertsLogCard::set_on_export(std::function<void()> hook)
{
    on_export_ = std::move(hook);
    export_btn_->setVisible(static_cast<bool>(on_export_));
}

void AlertsLogCard::size_columns()
{
    // The header knows its style sheet's font and padding only once it is polished.
    const auto heading = [this](int column) {
        return log_tree_->header()->sectionSizeHint(column);
    };
    int fixed = 0;
    for (int i = 0; i < AlertRow::COLUMN_COUNT; ++i) {
        if (i == SYMBOL_COLUMN || i == AlertRow::ACTION_COLUMN || i == AlertRow::STATUS_COLUMN)
            continue;
        const int width = std::max(wanted_[static_cast<std::size_t>(i)], heading(i));
        log_tree_->setColumnWidth(i, width);
        fixed += width;
    }
    const int room = std::max(0, log_tree_->viewport()->width() - fixed);
    int status = std::max(status_least_, heading(AlertRow::STATUS_COLUMN));
    int action = std::max(action_least_, heading(AlertRow::ACTION_COLUMN));
    int symbol = std::max(symbol_least_, heading(SYMBOL_COLUMN));
    int rest = room - status - action - symbol;
    if (rest < 0) {
        // Too narrow: the symbol gives first, then the action; the outcome stays readable.
        const int from_symbol = std::min(-rest, symbol - 20);
        symbol -= from_symbol;
        rest += from_symbol;
        if (rest < 0) {
            const int from_action = std::min(-rest, action - 20);
            action -= from_action;
            rest += from_action;
        }
        status = std::max(20, status + std::min(rest, 0));
    } else {
        const auto grow = [&rest](int& width, int wanted) {
            const int more = std::clamp(wanted - width, 0, rest);
            width += more;
            rest -= more;
        };
        grow(action, wanted_[AlertRow::ACTION_COLUMN]);
        grow(symbol, wanted_[SYMBOL_COLUMN]);
        status += rest;
    }
    log_tree_->setColumnWidth(SYMBOL_COLUMN, symbol);
    log_tree_->setColumnWidth(AlertRow::ACTION_COLUMN, action);
    log_tree_->setColumnWidth(AlertRow::STATUS_COLUMN, status);
}

int AlertsLogCard::text_room(int column) const
{
    return log_tree_->columnWidth(column) - cell_margin(log_tree_);
}

QString AlertsLogCard::shown_text(int column, const QString& text) const
{
    const QFontMetrics fm(log_tree_->font());
    const int room = text_room(column);
    const QString fitted =
        column == AlertRow::ACTION_COLUMN ? fitted_action(text, fm, room - ELISION_SPARE) : text;
    return fm.elidedText(fitted, Qt::ElideRight, room);
}

int AlertsLogCard::shown_rows() const { return filter_->rowCount(); }

QVariant AlertsLogCard::cell(int shown_row, int column, int role) const
{
    return filter_->index(shown_row, column).data(role);
}

void AlertsLogCard::alert_logged(const AlertRow& row)
{
    QMetaObject::invokeMethod(
        this, [this, row] { insert_alert_row(row); }, Qt::QueuedConnection);
}

void AlertsLogCard::_update_alert_status(const std::string& signal_id, const std::string& status,
                                         const std::string& short_message,
                                         const std::string& account)
{
    QMetaObject::invokeMethod(
        this,
        [this, signal_id, status, short_message, account] {
            apply_alert_status(signal_id, status, short_message, account);
        },
        Qt::QueuedConnection);
}

void AlertsLogCard::signal_written(const std::string& signal_id, int terminals)
{
    QMetaObject::invokeMethod(
        this, [this, signal_id, terminals] { apply_signal_written(signal_id, terminals); },
        Qt::QueuedConnection);
}

void AlertsLogCard::update_counter()
{
    // This run's alerts: the rows read back from the history are not news of this run.
    alert_count_label_->setText(QString("Alerts: %1").arg(model_->added()));
}

void AlertsLogCard::insert_alert_row(const AlertRow& row)
{
    model_->add_alert(row);
    update_counter();
}

void AlertsLogCard::apply_signal_written(const std::string& signal_id, int terminals)
{
    model_->apply_signal_written(signal_id, terminals);
}

void AlertsLogCard::apply_alert_status(const std::string& signal_id, const std::string& status,
                                       const std::string& short_message, const std::string& account)
{
    try {
        std::string alert;
        if (const auto* entry = model_->apply_report(signal_id, status, short_message, account))
            alert = alert_summary(entry->row.shown_action, entry->row.symbol);
        if (on_report_)
            on_report_(outcome_of_report(status), short_message, account, alert);
    } catch (const std::exception& e) {
        console_.log_message(std::string("Feedback update error: ") + e.what(), "ERROR");
    }
}

void AlertsLogCard::clear_log()
{
    // The history keeps every alert: Clear empties the table and the taken reports only.
    model_->clear();
    alert_count_label_->setText("Alerts: 0");
    console_.log_message("Log cleared", "INFO");
}

void AlertsLogCard::toggle_log()
{
    _log_expanded = !_log_expanded;
    auto* layout = static_cast<QVBoxLayout*>(card_->layout());
    if (_log_expanded) {
        layout->addWidget(_log_table_frame, 1);
        _log_table_frame->show();
    } else {
        layout->removeWidget(_log_table_frame);
        _log_table_frame->hide();
    }
    _log_toggle_btn->setText(_log_expanded ? "▲" : "▼");
    paint_arrow(_log_toggle_btn->underMouse());
    // Collapsed, the card is its title and toolbar: it must not take the room the table left.
    setMaximumHeight(_log_expanded ? QWIDGETSIZE_MAX : sizeHint().height());
}

void AlertsLogCard::paint_arrow(bool hovered)
{
    QString colour;
    if (hovered)
        colour = _log_expanded ? "#1565c0" : "#E64A19";
    else
        colour = _log_expanded ? "#607D8B" : "#FF7043";
    _log_toggle_btn->setStyleSheet(QString("color: %1;").arg(colour));
}

bool AlertsLogCard::eventFilter(QObject* watched, QEvent* event)
{
    if (log_tree_ && watched == log_tree_->viewport() && event->type() == QEvent::Resize)
        size_columns();
    if (watched == _log_toggle_btn) {
        switch (event->type()) {
        case QEvent::Enter:
            paint_arrow(true);
            break;
        case QEvent::Leave:
            paint_arrow(false);
            break;
        case QEvent::MouseButtonRelease:
            toggle_log();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* AlertsLogCard::_on_alert_double_click()
{
    const auto selected = log_tree_->selectionModel()->selectedRows();
    return selected.isEmpty() ? nullptr : open_detail(selected.first());
}

QWidget* AlertsLogCard::open_detail(const QModelIndex& shown)
{
    const auto index = filter_->mapToSource(shown);
    if (!index.isValid())
        return nullptr;
    const auto& entry = model_->entry(index.row());
    // This run's report of the signal, else the one the history kept with the row.
    std::optional<FeedbackRecord> feedback;
    if (const auto signal_id = model_->signal_of(index.row()))
        feedback = feedback_.feedback_details(*signal_id);
    if (!feedback)
        feedback = entry.report;
    auto* window = new AlertDetailWindow(entry, feedback, this);
    centre_over(window, this);
    window->show();
    return window;
}
