#include "signal/alerts_log_card.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "shell/localisation.hpp"
#include "shell/signal_hub.hpp"
#include "shell/widget_kit.hpp"
#include "signal/alert_detail_window.hpp"
#include "signal/feedback_monitor.hpp"

namespace {

constexpr int TAG_ROLE = Qt::UserRole;

struct Column
{
    const char* name;
    int width;
};
constexpr Column COLUMNS[] = {{"Time", 50},   {"Type", 30}, {"Symbol", 55},
                              {"Action", 70}, {"Lot", 35},  {"Price", 50},
                              {"SL", 30},     {"TP", 30},   {"Status", 200}};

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

AlertsLogCard::AlertsLogCard(SignalHub& hub, QWidget* parent)
    : QWidget(parent)
    , hub_(hub)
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
    table_layout->setContentsMargins(12, 0, 12, 10);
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
    log_tree_->header()->setMinimumSectionSize(30);
    log_tree_->header()->setStretchLastSection(true);
    for (int i = 0; i < AlertRow::COLUMN_COUNT; ++i)
        log_tree_->setColumnWidth(i, COLUMNS[i].width);
    log_tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_tree_->setMinimumHeight(26 * 5 + log_tree_->header()->sizeHint().height() + 4);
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
        item->setTextAlignment(i, i == AlertRow::STATUS_COLUMN ? Qt::AlignLeft | Qt::AlignVCenter
                                                               : Qt::AlignCenter);
    }
    log_tree_->insertTopLevelItem(0, item);
    set_row_status(item, item->text(AlertRow::STATUS_COLUMN), qstr(row.tag));
    if (!row.signal_id.empty())
        map_signal(row.signal_id, item);
    alert_count_label_->setText(QString("Alerts: %1").arg(log_tree_->topLevelItemCount()));
}

void AlertsLogCard::set_row_status(QTreeWidgetItem* item, const QString& text, const QString& tag)
{
    item->setText(AlertRow::STATUS_COLUMN, text);
    item->setData(0, TAG_ROLE, tag);
    const QBrush brush{QColor(tag_colour(tag))};
    for (int i = 0; i < AlertRow::COLUMN_COUNT; ++i)
        item->setForeground(i, brush);
}

void AlertsLogCard::map_signal(const std::string& signal_id, QTreeWidgetItem* item)
{
    // A later signal with the same identifier takes the entry over and keeps its age.
    const auto [it, made] = signal_tree_map.try_emplace(signal_id, MappedRow{item, entries_made_});
    if (made)
        ++entries_made_;
    else
        it->second.row = item;
}

QTreeWidgetItem* AlertsLogCard::row_of(const std::string& signal_id) const
{
    const auto it = signal_tree_map.find(signal_id);
    return it == signal_tree_map.end() ? nullptr : it->second.row;
}

void AlertsLogCard::apply_alert_status(const std::string& signal_id, const std::string& status,
                                       const std::string& short_message, const std::string& account)
{
    try {
        const auto display = feedback_display(status, short_message, account);
        const QString text = qstr(display.status_text);
        const QString tag = qstr(display.tag);
        auto* mapped = row_of(signal_id);
        // Rows leave the table only by Clear, which empties the map as well.
        if (mapped && mapped->treeWidget() == log_tree_ && !mapped->parent()) {
            if (mapped->columnCount() >= AlertRow::COLUMN_COUNT)
                set_row_status(mapped, text, tag);
            return;
        }
        // A report whose alert is not mapped goes to the newest alert still waiting.
        for (int i = 0; i < log_tree_->topLevelItemCount(); ++i) {
            auto* item = log_tree_->topLevelItem(i);
            if (item->columnCount() >= AlertRow::COLUMN_COUNT &&
                item->text(AlertRow::STATUS_COLUMN) == qstr(PENDING_STATUS)) {
                set_row_status(item, text, tag);
                map_signal(signal_id, item);
                return;
            }
        }
    } catch (const std::exception& e) {
        hub_.log_message(std::string("Feedback update error: ") + e.what(), "ERROR");
    }
}

void AlertsLogCard::clear_log()
{
    log_tree_->clear();
    hub_.clear_alert_bookkeeping();
    signal_tree_map.clear();
    alert_count_label_->setText("Alerts: 0");
    hub_.log_message("Log cleared", "INFO");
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
    // Several identifiers can point at one row: the entry made first names it.
    const std::string* signal_id = nullptr;
    std::uint64_t oldest = 0;
    for (const auto& [id, entry] : signal_tree_map)
        if (entry.row == item && (!signal_id || entry.made < oldest)) {
            signal_id = &id;
            oldest = entry.made;
        }
    std::optional<FeedbackRecord> feedback;
    if (signal_id)
        feedback = hub_.feedback_details(*signal_id);
    auto* window = new AlertDetailWindow(values, feedback, this);
    window->show();
    return window;
}
