#include "signal/alerts_log_card.hpp"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "signal/alert_detail_window.hpp"
#include "signal/alert_log.hpp"
#include "signal/feedback_monitor.hpp"
#include "ui/widget_kit.hpp"

namespace {

constexpr int TAG_ROLE = Qt::UserRole;

// Each column is as wide as its sample (or its heading): at the window's default width
// Time, Type, Lot, Price, SL and TP show whole, Symbol up to 10 characters and Action
// with a comment of up to 8; longer values elide in the middle. Status takes the rest.
struct Column
{
    const char* name;
    const char* sample;
};
constexpr Column COLUMNS[] = {{"Time", "00:00:00"},
                              {"Type", "Close"},
                              {"Symbol", "XAUUSD.PRO"},
                              {"Action", "SELL#ABCD1234"},
                              {"Lot", "10.25"},
                              {"Price", "1.23456"},
                              {"SL", "9999"},
                              {"TP", "9999"},
                              {"Status", ""}};

void size_columns(QTreeWidget* tree)
{
    const QFontMetrics cell(tree->font());
    const QFontMetrics heading(tree->header()->font());
    // The item view's own margin on each side of a cell's text.
    const int cell_margin =
        2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    // The heading's padding from the tree style sheet, and its frame.
    const int heading_margin = 2 * 4 + 2;
    for (int i = 0; i + 1 < AlertRow::COLUMN_COUNT; ++i) {
        // The header's own measure as well: it knows the style sheet's font and padding.
        const int width = std::max({cell.horizontalAdvance(COLUMNS[i].sample) + cell_margin,
                                    heading.horizontalAdvance(COLUMNS[i].name) + heading_margin,
                                    tree->header()->sectionSizeHint(i)});
        tree->setColumnWidth(i, width);
    }
}

} // namespace

QString AlertsLogCard::tag_colour(const QString& tag)
{
    if (tag == "both" || tag == "fb_rejected")
        return "#7C3AED";
    if (tag == "close")
        return "#EA580C";
    if (tag == "open")
        return qstr(THEME.accent_blue);
    if (tag == "success" || tag == "fb_ok")
        return qstr(THEME.success);
    if (tag == "fb_partial")
        return qstr(THEME.warning);
    return qstr(THEME.error); // "error", "fb_error"
}

AlertsLogCard::AlertsLogCard(AlertLog& log, FeedbackMonitor& feedback, ConsoleLog& console,
                             QWidget* parent)
    : QWidget(parent)
    , log_(log)
    , feedback_(feedback)
    , console_(console)
{
    setObjectName("alerts_log_card");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto [shadow, card] = create_card(this);
    card_ = card;
    outer->addWidget(shadow, 1);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(0);

    auto* title_row = new QHBoxLayout;
    title_row->setContentsMargins(12, 0, 12, 0);
    auto* title = new QLabel(qstr("  " + get_text("alerts_log") + "  "), card);
    title->setFont(ui_font(10, true));
    title->setStyleSheet(QString("color: %1;").arg(qstr(THEME.text_primary)));
    title_row->addWidget(title);
    title_row->addStretch(1);
    _log_toggle_btn = new QLabel("▲", card);
    _log_toggle_btn->setObjectName("log_toggle_btn");
    _log_toggle_btn->setFont(ui_font(11));
    _log_toggle_btn->setCursor(Qt::PointingHandCursor);
    _log_toggle_btn->setContentsMargins(4, 4, 4, 4);
    _log_toggle_btn->installEventFilter(this);
    paint_arrow(false);
    title_row->addWidget(_log_toggle_btn);
    layout->addLayout(title_row);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 4, 12, 6);
    alert_count_label_ = new QLabel(qstr(get_text("alerts") + " 0"), card);
    alert_count_label_->setObjectName("alert_count_label");
    alert_count_label_->setFont(ui_font(8));
    alert_count_label_->setStyleSheet(QString("color: %1;").arg(qstr(THEME.text_muted)));
    toolbar->addWidget(alert_count_label_);
    toolbar->addStretch(1);
    auto* clear = create_modern_button(
        card, qstr(get_text("clear")), [this] { clear_log(); }, "danger", "🗑️");
    clear->setObjectName("clear_btn");
    toolbar->addWidget(clear);
    layout->addLayout(toolbar);

    _log_table_frame = new QWidget(card);
    _log_table_frame->setObjectName("log_table_frame");
    auto* table_layout = new QVBoxLayout(_log_table_frame);
    // Narrower side margins than the rest of the card: the columns need the room.
    table_layout->setContentsMargins(8, 0, 8, 10);
    log_tree_ = new QTreeWidget(_log_table_frame);
    log_tree_->setObjectName("log_tree");
    setup_modern_treeview_style(log_tree_);
    log_tree_->setRootIsDecorated(false);
    log_tree_->setColumnCount(AlertRow::COLUMN_COUNT);
    QStringList headings;
    for (const auto& c : COLUMNS)
        headings << c.name;
    log_tree_->setHeaderLabels(headings);
    log_tree_->header()->setDefaultAlignment(Qt::AlignCenter);
    log_tree_->header()->setMinimumSectionSize(20);
    size_columns(log_tree_);
    log_tree_->header()->setStretchLastSection(false);
    log_tree_->header()->setSectionResizeMode(AlertRow::STATUS_COLUMN, QHeaderView::Stretch);
    log_tree_->setTextElideMode(Qt::ElideMiddle);
    log_tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Every value's whole text is in its tooltip (and the detail window): never scroll sideways.
    log_tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Five rows where the window has the room; on a short screen the table gives up its
    // height first (down to its heading) so that the rest of the window fits.
    log_tree_->setMinimumHeight(log_tree_->header()->sizeHint().height() + 4);
    log_tree_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(log_tree_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem*, int) { _on_alert_double_click(); });
    table_layout->addWidget(log_tree_);
    layout->addWidget(_log_table_frame, 1);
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

void AlertsLogCard::insert_alert_row(const AlertRow& row)
{
    auto* item = new QTreeWidgetItem;
    const auto values = row.values();
    for (int i = 0; i < AlertRow::COLUMN_COUNT; ++i) {
        item->setText(i, qstr(values[static_cast<std::size_t>(i)]));
        item->setToolTip(i, plain_tooltip(item->text(i)));
        item->setTextAlignment(i, i == AlertRow::STATUS_COLUMN ? Qt::AlignLeft | Qt::AlignVCenter
                                                               : Qt::AlignCenter);
    }
    log_tree_->insertTopLevelItem(0, item);
    set_row_status(item, item->text(AlertRow::STATUS_COLUMN), qstr(row.tag));
    const auto id = log_.add_row(row.signal_id, row.status);
    rows_.resize(id + 1, nullptr);
    rows_[id] = item;
    alert_count_label_->setText(QString("Alerts: %1").arg(log_tree_->topLevelItemCount()));
}

void AlertsLogCard::set_row_status(QTreeWidgetItem* item, const QString& text, const QString& tag)
{
    item->setText(AlertRow::STATUS_COLUMN, text);
    item->setToolTip(AlertRow::STATUS_COLUMN, plain_tooltip(text));
    item->setData(0, TAG_ROLE, tag);
    const QBrush brush{QColor(tag_colour(tag))};
    for (int i = 0; i < AlertRow::COLUMN_COUNT; ++i)
        item->setForeground(i, brush);
}

QTreeWidgetItem* AlertsLogCard::row_of(const std::string& signal_id) const
{
    const auto row = log_.row_of(signal_id);
    return row && *row < rows_.size() ? rows_[*row] : nullptr;
}

void AlertsLogCard::apply_alert_status(const std::string& signal_id, const std::string& status,
                                       const std::string& short_message, const std::string& account)
{
    try {
        const auto display = feedback_display(status, short_message, account);
        const auto row = log_.row_for_report(signal_id);
        if (!row || *row >= rows_.size() || !rows_[*row])
            return;
        log_.set_status(*row, display.status_text);
        set_row_status(rows_[*row], qstr(display.status_text), qstr(display.tag));
    } catch (const std::exception& e) {
        console_.log_message(std::string("Feedback update error: ") + e.what(), "ERROR");
    }
}

void AlertsLogCard::clear_log()
{
    log_tree_->clear();
    rows_.clear();
    log_.clear();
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
    const auto selected = log_tree_->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    auto* item = selected.first();
    if (item->columnCount() < AlertRow::COLUMN_COUNT)
        return nullptr;
    std::array<QString, AlertRow::COLUMN_COUNT> values;
    for (int i = 0; i < AlertRow::COLUMN_COUNT; ++i)
        values[static_cast<std::size_t>(i)] = item->text(i);
    std::optional<std::string> signal_id;
    for (std::size_t row = 0; row < rows_.size() && !signal_id; ++row)
        if (rows_[row] == item)
            signal_id = log_.signal_of(row);
    std::optional<FeedbackRecord> feedback;
    if (signal_id)
        feedback = feedback_.feedback_details(*signal_id);
    auto* window = new AlertDetailWindow(values, feedback, this);
    window->show();
    return window;
}
