#include "terminals/terminals_card.hpp"

#include <algorithm>
#include <iterator>

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "base/paths.hpp"
#include "terminals/ea_installer.hpp"
#include "terminals/terminal_cells.hpp"
#include "terminals/terminal_control.hpp"
#include "terminals/terminal_scanner.hpp"
#include "ui/message_boxes.hpp"
#include "ui/widget_kit.hpp"

namespace {

constexpr int COLUMN_WIDTHS[] = {30, 55, 150, 80, 100};
constexpr int BROKER_COLUMN = 2;

// Every heading whole in every language: a column whose heading needs more room takes it
// from the broker column, which has the most to give, so nothing scrolls sideways.
void size_columns(QTreeWidget* tree)
{
    tree->ensurePolished();
    auto* header = tree->header();
    header->ensurePolished();
    int widths[std::size(COLUMN_WIDTHS)];
    int taken = 0;
    for (std::size_t i = 0; i < std::size(COLUMN_WIDTHS); ++i) {
        widths[i] = std::max(COLUMN_WIDTHS[i], header->sectionSizeHint(static_cast<int>(i)));
        taken += widths[i] - COLUMN_WIDTHS[i];
    }
    widths[BROKER_COLUMN] =
        std::max(widths[BROKER_COLUMN] - taken, header->sectionSizeHint(BROKER_COLUMN));
    for (std::size_t i = 0; i < std::size(COLUMN_WIDTHS); ++i)
        tree->setColumnWidth(static_cast<int>(i), widths[i]);
}

} // namespace

TerminalsCard::TerminalsCard(TerminalRegistry& terminals, TerminalControl& control,
                             TerminalScanner& scanner, AppdataFolder appdata, ConsoleLog& console,
                             AppLogger& logger, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent)
    , terminals_(terminals)
    , control_(control)
    , scanner_(scanner)
    , appdata_(std::move(appdata))
    , console_(console)
    , logger_(logger)
    , boxes_(boxes)
{
    setObjectName("terminals_card");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 8);
    auto [shadow, card] = create_card(this, qstr(get_text("metatrader_terminals")));
    outer->addWidget(shadow, 1);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(4);
    struct Tool
    {
        const char* key;
        const char* icon;
        const char* style;
        void (TerminalsCard::*action)();
        const char* name;
    };
    const Tool buttons[] = {
        {"refresh", "🔄", "primary", &TerminalsCard::scan_running_terminals, "refresh_btn"},
        {"all", "✅", "blue", &TerminalsCard::enable_all_terminals, "all_btn"},
        {"none", "✕", "danger", &TerminalsCard::disable_all_terminals, "none_btn"},
        {"setup", "⚙️", "orange", &TerminalsCard::setup_ea_files, "setup_btn"},
    };
    for (const auto& tool : buttons) {
        auto* b = create_modern_button(
            card, qstr(get_text(tool.key)), [this, action = tool.action] { (this->*action)(); },
            tool.style, qstr(tool.icon));
        b->setObjectName(tool.name);
        tools->addWidget(b);
    }
    tools->addStretch(1);
    terminal_count_label_ = new QLabel(card);
    terminal_count_label_->setObjectName("terminal_count_label");
    terminal_count_label_->setFont(ui_font(8));
    terminal_count_label_->setStyleSheet(QString("color: %1;").arg(qstr(THEME.text_muted)));
    terminal_count_label_->setText(qstr("0 " + get_text("found") + " (0 " + get_text("on") + ")"));
    tools->addWidget(terminal_count_label_);
    layout->addLayout(tools);

    terminals_tree_ = new QTreeWidget(card);
    terminals_tree_->setObjectName("terminals_tree");
    setup_modern_treeview_style(terminals_tree_);
    terminals_tree_->setRootIsDecorated(false);
    terminals_tree_->setItemsExpandable(false);
    terminals_tree_->setColumnCount(5);
    QStringList headings{"✓", qstr(get_text("platform")), qstr(get_text("broker")),
                         qstr(get_text("account")), qstr(get_text("balance"))};
    terminals_tree_->setHeaderLabels(headings);
    terminals_tree_->header()->setDefaultAlignment(Qt::AlignCenter);
    terminals_tree_->header()->setStretchLastSection(false);
    size_columns(terminals_tree_);
    terminals_tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fit_rows();
    connect(terminals_tree_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem*, int) { toggle_terminal_enable(); });
    layout->addWidget(terminals_tree_, 1);
}

void TerminalsCard::fit_rows()
{
    // As tall as its rows, two at least: blank rows would take the alerts table's room on a
    // short screen. Past the rows it has the table scrolls.
    const int rows = std::max(MIN_ROWS, terminals_tree_->topLevelItemCount());
    const int frame = terminals_tree_->header()->sizeHint().height() + 4;
    terminals_tree_->setMinimumHeight(ROW_HEIGHT * MIN_ROWS + frame);
    terminals_tree_->setMaximumHeight(ROW_HEIGHT * rows + frame);
}

void TerminalsCard::terminals_scanned()
{
    QMetaObject::invokeMethod(
        this, [this] { _update_terminals_ui(); }, Qt::QueuedConnection);
}

void TerminalsCard::scan_running_terminals()
{
    terminals_tree_->clear();
    scanner_.scan_running_terminals();
}

void TerminalsCard::_update_terminals_ui(std::optional<TerminalList> list)
{
    if (list)
        terminals_.replace(std::move(*list));
    const auto terminals = terminals_.snapshot();
    terminals_tree_->clear();
    for (const auto& terminal : *terminals) {
        const auto cells = terminal_cells(terminal);
        auto* item = new QTreeWidgetItem(terminals_tree_);
        const QBrush colour(QColor(terminal.enabled ? "#008000" : "#808080"));
        // The card has no room for the path and the Wine prefix.
        const auto tooltip = plain_tooltip(qstr(terminal_tooltip(terminal)));
        for (int i = 0; i < 5; ++i) {
            item->setText(i, qstr(cells[static_cast<std::size_t>(i)]));
            item->setToolTip(i, tooltip);
            item->setTextAlignment(i, Qt::AlignCenter);
            item->setForeground(i, colour);
        }
        item->setData(0, Qt::UserRole, terminal.enabled ? "enabled" : "disabled");
    }
    fit_rows();
    const auto counts = report_terminal_list(*terminals, console_, logger_);
    terminal_count_label_->setText(
        QString("%1 found (%2 on)").arg(counts.found).arg(counts.enabled));
}

void TerminalsCard::toggle_terminal_enable()
{
    const auto selected = terminals_tree_->selectedItems();
    if (selected.isEmpty())
        return;
    const int index = terminals_tree_->indexOfTopLevelItem(selected.first());
    if (index < 0 || !control_.toggle(static_cast<std::size_t>(index)))
        return;
    _update_terminals_ui();
}

void TerminalsCard::enable_all_terminals()
{
    control_.enable_all([this] { _update_terminals_ui(); });
}

void TerminalsCard::disable_all_terminals()
{
    control_.disable_all([this] { _update_terminals_ui(); });
}

void TerminalsCard::setup_ea_files()
{
    const auto dir = ea_source_dir_.empty() ? get_exe_dir() : ea_source_dir_;
    const auto appdata = appdata_ ? appdata_() : std::nullopt;
    const auto result = ::setup_ea_files(*terminals_.snapshot(), dir, appdata, console_, logger_);
    const bool error = result.sources_missing;
    const QString title = error ? "Error" : "EA Setup";
    if (error)
        boxes_.error(this, title, qstr(result.text));
    else
        boxes_.information(this, title, qstr(result.text));
    finish_ea_setup(result, logger_);
}
