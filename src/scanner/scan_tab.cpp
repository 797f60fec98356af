#include "scanner/scan_tab.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/localisation.hpp"
#include "telegram/telegram_tab.hpp"
#include "ui/message_boxes.hpp"
#include "ui/widget_kit.hpp"

namespace {

// Since a placeholder is set as ordinary text, the text colour is the one thing that tells it from
// typed text on screen. The two sheets of a pair are otherwise alike, so swapping them does not
// shift the field.
constexpr const char* FIELD_STYLE_TYPED =
    "QLineEdit { background: #fafafa; color: #333; border: 1px solid #9E9E9E; padding: 1px; }";
constexpr const char* FIELD_STYLE_PLACEHOLDER =
    "QLineEdit { background: #fafafa; color: #bbb; border: 1px solid #9E9E9E; padding: 1px; }";
constexpr const char* FIND_STYLE_TYPED =
    "QLineEdit { background: #f5f5f5; color: #333; border: 1px solid #9E9E9E; }";
constexpr const char* FIND_STYLE_PLACEHOLDER =
    "QLineEdit { background: #f5f5f5; color: #bbb; border: 1px solid #9E9E9E; }";

const QString GUIDE_TITLE = "Hướng dẫn Rules";
const QString GUIDE_TEXT = "Cách dùng Rules:\n"
                           "\n"
                           "Item   : Từ khoá để nhận dạng (VD: BUY, SELL, CLOSE)\n"
                           "Search : Cụm từ cần tìm trong tin nhắn gốc\n"
                           "Replace: Văn bản thay thế cho phần tìm được\n"
                           "\n"
                           "Ví dụ:\n"
                           "  Item=BUY  Search=GOLD  Replace=BUY GOLD\n"
                           "  Tin nhắn: 'BUY được giá GOLD hiện tại rất ngon'\n"
                           "  → Lệnh nhận: Action=BUY, Symbol=GOLD\n"
                           "\n"
                           "Định dạng lệnh chuẩn (không cần rule):\n"
                           "  [ID] ACTION SYMBOL [SL] [TP]\n"
                           "  VD: 12345 BUY GOLD 100 200";

QString tr_text(const char* key) { return QString::fromStdString(get_text(key)); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// The sheet selects by object name, which keeps the border and title style on this box and off the
// widgets inside it. The name given here is therefore both the object name and the selector.
QGroupBox* titled_box(QWidget* parent, const char* name, const QString& title, double points)
{
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(name);
    box->setFont(ui_font(points, true));
    box->setStyleSheet(
        QString("QGroupBox#%1 { background: %2; border: 1px solid %3; margin-top: 8px; "
                "padding-top: 6px; }"
                "QGroupBox#%1::title { subcontrol-origin: margin; left: 6px; color: %4; }")
            .arg(name, qstr(THEME.card), qstr(THEME.card_border), qstr(THEME.primary)));
    return box;
}

} // namespace

ScanTab::ScanTab(ScanService& service, MessageBoxes& boxes,
                 std::function<void(const StatusLine&)> set_status, QWidget* parent)
    : QWidget(parent)
    , service_(service)
    , boxes_(boxes)
    , set_status_(std::move(set_status))
{
    setObjectName("scan_tab");
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QString("QWidget#scan_tab { background: %1; }").arg(qstr(THEME.surface)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    if (!service_.available()) {
        layout->addWidget(create_telegram_unavailable_notice(this), 1);
        return;
    }
    build_group_card();
    build_rules_card();
    const auto rules = service_.rules();
    for (const auto& r : rules)
        _tg_scan_add_rule_row(q(r.item), q(r.search), q(r.replace));
    if (rules.empty())
        _tg_scan_add_rule_row();
    build_bottom_row();

    auto post = poster_.post();
    service_.set_view_hooks({[post, this](bool listening) {
                                 post([this, listening] {
                                     show_listening(listening);
                                     show_problem();
                                 });
                             },
                             [post, this] { post([this] { _tg_scan_refresh_tree(); }); }});

    status_timer = new QTimer(this);
    status_timer->setObjectName("scan_status_timer");
    status_timer->setInterval(STATUS_EVERY_MS);
    connect(status_timer, &QTimer::timeout, this, [this] { _tg_scan_update_status(); });
    QTimer::singleShot(FIRST_STATUS_MS, this, [this] {
        _tg_scan_update_status();
        status_timer->start();
    });
}

ScanTab::~ScanTab()
{
    // The service outlives the tab, so its hooks are replaced with empty ones before the members
    // they reach are destroyed. The condition matches the constructor, which sets hooks only when
    // the service is available.
    if (service_.available())
        service_.set_view_hooks({});
}

void ScanTab::build_group_card()
{
    auto* box = titled_box(this, "scan_group_card", " " + tr_text("tg_groups") + " ", 9);
    static_cast<QVBoxLayout*>(layout())->addWidget(box, 1);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(6, 4, 6, 4);
    inner->setSpacing(3);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(3);
    btn_load = create_flat_button(box, "scan_btn_load", "🔄 " + tr_text("tg_load"), false,
                                  qstr(THEME.primary), 4, 1);
    btn_all = create_flat_button(box, "scan_btn_all", "☑ " + tr_text("tg_select_all"), false,
                                 "#2196F3", 4, 1);
    btn_none = create_flat_button(box, "scan_btn_none", "☐ " + tr_text("tg_deselect_all"), false,
                                  "#f44336", 4, 1);
    _tg_scan_group_count = new QLabel(q(group_count_text(0, 0)), box);
    _tg_scan_group_count->setObjectName("scan_group_count");
    _tg_scan_group_count->setFont(ui_font(8));
    _tg_scan_group_count->setStyleSheet("color: #666; background: transparent;");
    bar->addWidget(btn_load);
    bar->addWidget(btn_all);
    bar->addWidget(btn_none);
    // Every chat, private chats included, only when asked for: an empty choice scans nothing.
    _scan_all_chats_box = new QCheckBox(tr_text("scan_every_chat"), box);
    _scan_all_chats_box->setObjectName("scan_all_chats");
    _scan_all_chats_box->setFont(ui_font(8));
    _scan_all_chats_box->setChecked(service_.scan_all_chats());
    connect(_scan_all_chats_box, &QCheckBox::toggled, this,
            [this](bool on) { service_.set_scan_all_chats(on); });
    bar->addSpacing(6);
    bar->addWidget(_scan_all_chats_box);
    bar->addStretch(1);
    bar->addWidget(_tg_scan_group_count);
    inner->addLayout(bar);
    connect(btn_load, &QPushButton::clicked, this, [this] { service_._tg_scan_load_groups(); });
    connect(btn_all, &QPushButton::clicked, this, [this] {
        service_._tg_scan_select_all();
        _tg_scan_refresh_tree();
    });
    connect(btn_none, &QPushButton::clicked, this, [this] {
        service_._tg_scan_deselect_all();
        _tg_scan_refresh_tree();
    });

    auto* find_row = new QHBoxLayout();
    auto* glass = new QLabel("🔍", box);
    glass->setFont(ui_font(9));
    _tg_scan_find = new QLineEdit(FIND_PLACEHOLDER, box);
    _tg_scan_find->setObjectName("scan_find");
    _tg_scan_find->setFont(ui_font(9));
    _tg_scan_find->setStyleSheet(FIND_STYLE_PLACEHOLDER);
    _tg_scan_find->installEventFilter(this);
    find_row->addWidget(glass);
    find_row->addSpacing(4);
    find_row->addWidget(_tg_scan_find, 1);
    inner->addLayout(find_row);
    connect(_tg_scan_find, &QLineEdit::textChanged, this,
            [this] { _tg_scan_refresh_tree(filter_text()); });

    auto* tree = create_group_tree(box, "scan_tree", 200);
    _tg_scan_tree = tree;
    for (int c : {0, 2, 3})
        tree->header()->setSectionResizeMode(c, QHeaderView::Fixed);
    tree->viewport()->installEventFilter(this);
    inner->addWidget(tree, 1);
}

void ScanTab::build_rules_card()
{
    auto* box = titled_box(this, "scan_rules_card", " Rules ", 8);
    // Stretch 0 here against 1 for the group card gives all spare height to the tree; the rules
    // area stays at its fixed height and scrolls.
    static_cast<QVBoxLayout*>(layout())->addWidget(box, 0);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(2, 2, 2, 2);
    _scan_rules_area = new QScrollArea(box);
    _scan_rules_area->setObjectName("scan_rules_area");
    _scan_rules_area->setFixedHeight(90);
    _scan_rules_area->setFrameShape(QFrame::NoFrame);
    _scan_rules_area->setFocusPolicy(Qt::NoFocus);
    _scan_rules_area->setWidgetResizable(true);
    _scan_rules_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _scan_rules_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scan_rules_area->setStyleSheet(QString("background: %1;").arg(qstr(THEME.card)));
    _scan_rules_frame = new QWidget();
    _scan_rules_frame->setObjectName("scan_rules_frame");
    auto* rows = new QVBoxLayout(_scan_rules_frame);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    rows->addStretch(1); // rows go above it, so they stay at the top
    // The scroll area takes ownership of the frame, which was made without a parent. Qt wants the
    // frame's layout in place before this call, or the contents would not show.
    _scan_rules_area->setWidget(_scan_rules_frame);
    inner->addWidget(_scan_rules_area);
}

void ScanTab::build_bottom_row()
{
    auto* bottom = new QWidget(this);
    bottom->setObjectName("scan_bottom_row");
    bottom->setAttribute(Qt::WA_StyledBackground, true);
    bottom->setStyleSheet(
        QString("QWidget#scan_bottom_row { background: %1; }").arg(qstr(THEME.surface)));
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(0);

    btn_add_rule = create_flat_button(bottom, "scan_btn_add_rule", tr_text("scan_add_rules"), true,
                                      "#4CAF50", 8, 2, "#388E3C");
    connect(btn_add_rule, &QPushButton::clicked, this, [this] { _tg_scan_add_rule_row(); });
    btn_guide = create_modern_button(bottom, tr_text("scan_guide"));
    btn_guide->setObjectName("scan_btn_guide");
    btn_guide->setFont(ui_font(8, true));
    btn_guide->setCursor(Qt::PointingHandCursor);
    set_button_colors(btn_guide, qstr(THEME.card), qstr(THEME.text_primary));
    set_button_shape(btn_guide, 8, 2, qstr(THEME.card), qstr(THEME.text_primary));
    btn_guide->setStyleSheet(
        btn_guide->styleSheet() +
        QString(" QPushButton { border: 1px solid %1; }").arg(qstr(THEME.card_border)));
    connect(btn_guide, &QPushButton::clicked, this, [this] { _tg_scan_show_guide(); });
    _scan_listen_label = new QLabel(bottom);
    _scan_listen_label->setObjectName("scan_listen_label");
    _scan_listen_label->setFont(ui_font(8));
    show_listening(false); // after every start, whatever was saved
    _scan_problem_label = new QLabel(this);
    _scan_problem_label->setObjectName("scan_problem");
    _scan_problem_label->setFont(ui_font(8));
    _scan_problem_label->setWordWrap(true);
    _scan_problem_label->setStyleSheet(
        QString("color: %1; background: %2;").arg(qstr(THEME.error), qstr(THEME.surface)));
    static_cast<QVBoxLayout*>(layout())->addWidget(_scan_problem_label, 0);
    show_problem();

    btn_cancel = create_flat_button(bottom, "scan_btn_cancel", tr_text("scan_cancel"), false,
                                    "#9E9E9E", 8, 2);
    connect(btn_cancel, &QPushButton::clicked, this, [this] { _tg_scan_cancel(); });
    btn_apply = create_flat_button(bottom, "scan_btn_apply", tr_text("scan_apply"), true,
                                   qstr(THEME.primary), 12, 2);
    connect(btn_apply, &QPushButton::clicked, this, [this] { _tg_scan_apply(); });

    row->addWidget(btn_add_rule);
    row->addSpacing(6);
    row->addWidget(btn_guide);
    row->addSpacing(10);
    row->addWidget(_scan_listen_label);
    row->addStretch(1);
    row->addWidget(btn_cancel);
    row->addSpacing(6);
    row->addWidget(btn_apply);
    static_cast<QVBoxLayout*>(layout())->addWidget(bottom, 0);
}

void ScanTab::_tg_scan_add_rule_row(const QString& item, const QString& search,
                                    const QString& replace)
{
    auto* frame = new QFrame(_scan_rules_frame);
    frame->setObjectName("scan_rule_row");
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 1, 0, 1);
    grid->setHorizontalSpacing(0);
    // The three fields share the width 1:2:2, and column 3 keeps at least 26 pixels for the ✕.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 2);
    grid->setColumnMinimumWidth(3, 26);

    // The entry is stored before its fields exist and filled in through the reference. A std::list
    // keeps that reference, and those to the other entries, valid when rows are added or removed.
    entries_.push_back(RuleEntry{frame, {}, {}});
    auto& entry = entries_.back();
    const QString texts[3] = {item, search, replace};
    const int left[3] = {4, 2, 2};
    const int right[3] = {2, 2, 2};
    for (int f = 0; f < 3; ++f) {
        auto* edit = new QLineEdit(frame);
        edit->setObjectName(QString("scan_rule_field_%1").arg(f));
        edit->setFont(ui_font(9));
        edit->setTextMargins(0, 3, 0, 3);
        edit->installEventFilter(this);
        auto* cell = new QHBoxLayout();
        cell->setContentsMargins(left[f], 1, right[f], 1);
        cell->addWidget(edit);
        grid->addLayout(cell, 0, f);
        // The pointer must be stored before set_placeholder runs, as that finds the edit through
        // the entry.
        entry.fields[static_cast<std::size_t>(f)] = edit;
        // A row made from ("BUY", "", "") shows BUY as typed text and placeholders in the other
        // two fields. Only those two get their placeholder back when left blank; the first would
        // simply stay empty.
        if (texts[f].isEmpty()) {
            entry.keeps_placeholder[static_cast<std::size_t>(f)] = true;
            set_placeholder(entry, f, true);
        } else {
            edit->setText(texts[f]);
            edit->setStyleSheet(FIELD_STYLE_TYPED);
        }
    }
    auto* cross = new QLabel("✕", frame);
    cross->setObjectName("scan_rule_delete");
    cross->setFont(ui_font(10, true));
    cross->setAlignment(Qt::AlignCenter);
    cross->setCursor(Qt::PointingHandCursor);
    cross->setMinimumWidth(cross->fontMetrics().horizontalAdvance("xx") + 2);
    cross->setStyleSheet("QLabel { background: #f44336; color: white; border: none; }");
    // The ✕ carries its own row, so eventFilter can find it without a search. It is stored as
    // QObject* and must be read back as exactly that type before the cast to QFrame.
    cross->setProperty("scan_rule_row", QVariant::fromValue<QObject*>(frame));
    cross->installEventFilter(this);
    auto* cross_cell = new QHBoxLayout();
    cross_cell->setContentsMargins(2, 0, 4, 0);
    cross_cell->addWidget(cross);
    grid->addLayout(cross_cell, 0, 3);

    auto* rows = static_cast<QVBoxLayout*>(_scan_rules_frame->layout());
    // The last layout item is the stretch, so count() - 1 inserts just above it: index 0 when no
    // row exists, index 2 after two rows.
    rows->insertWidget(rows->count() - 1, frame);
}

// The flag, not the text, records whether a placeholder is on show, so a user who really types
// "Item" has that word kept as a value. Passing false clears the field, so call it only while the
// placeholder is shown, or typed text is lost.
void ScanTab::set_placeholder(RuleEntry& entry, int field, bool shown)
{
    auto* edit = entry.fields[static_cast<std::size_t>(field)];
    entry.placeholder[static_cast<std::size_t>(field)] = shown;
    if (shown) {
        edit->setText(PLACEHOLDERS[field]);
        edit->setStyleSheet(FIELD_STYLE_PLACEHOLDER);
    } else {
        edit->clear();
        edit->setStyleSheet(FIELD_STYLE_TYPED);
    }
}

// Reached from the ✕ while its mouse event is still being handled, so the frame, its parent, may
// only be deleted later; hiding it closes the gap at once. The entry goes first, so a focus event
// caused by hiding finds no field to update. A row that is not listed is ignored.
void ScanTab::delete_rule_row(QFrame* row)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->row == row) {
            entries_.erase(it);
            row->deleteLater();
            row->hide();
            return;
        }
    }
}

// Blank rows are returned too, as three empty strings; dropping any is left to
// _tg_scan_collect_rules.
std::vector<ScanRuleRow> ScanTab::rule_rows() const
{
    std::vector<ScanRuleRow> rows;
    for (const auto& e : entries_) {
        std::array<std::string, 3> values;
        for (std::size_t f = 0; f < 3; ++f)
            if (!e.placeholder[f])
                values[f] = e.fields[f]->text().toStdString();
        rows.push_back({values[0], values[1], values[2]});
    }
    return rows;
}

void ScanTab::_tg_scan_apply()
{
    save_problem_ = service_._tg_scan_apply(_tg_scan_collect_rules(rule_rows()));
    show_problem();
    if (auto* w = window())
        w->setFocus();
}

void ScanTab::_tg_scan_cancel()
{
    service_._tg_scan_cancel();
    show_problem();
    // The rows stay as typed; the marks show the saved choice that is now in memory.
    _tg_scan_refresh_tree(filter_text());
}

void ScanTab::_tg_scan_show_guide() { boxes_.information(this, GUIDE_TITLE, GUIDE_TEXT); }

QString ScanTab::filter_text() const
{
    // Here the text itself is compared, as the find field has no flag: typing exactly the
    // placeholder counts as no filter.
    const auto text = _tg_scan_find->text().trimmed();
    return text == FIND_PLACEHOLDER ? QString() : text;
}

// Rebuilds every row from the service. The filter limits the rows but not the count: with 40
// groups, 3 selected and 5 matching, group_count_text still gets 40 and 3. Called without an
// argument, it lists groups with an empty filter, whatever the find field holds.
void ScanTab::_tg_scan_refresh_tree(const QString& filter)
{
    const auto groups = service_.groups();
    const auto selected = service_.selected();
    _tg_scan_tree->clear();
    for (const auto& row : scan_group_rows(groups, selected, filter.toStdString())) {
        auto* item = new QTreeWidgetItem(_tg_scan_tree,
                                         {q(row.sel), q(row.name), q(row.members), q(row.type)});
        // The id rides along unseen in column 0, where _tg_scan_toggle_group reads it to name the
        // group to the service.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(row.peer_id));
        for (int c = 0; c < 4; ++c) {
            item->setBackground(c, group_row_colour(row.tag));
            if (c != 1)
                item->setTextAlignment(c, Qt::AlignCenter);
        }
    }
    _tg_scan_group_count->setText(q(group_count_text(groups.size(), selected.size())));
}

void ScanTab::_tg_scan_toggle_group(int viewport_y)
{
    // Only the height of the click matters: x is fixed at 1, inside the first column, so a click
    // anywhere along a row toggles it. Below the last row there is no item and nothing happens.
    auto* item = _tg_scan_tree->itemAt(QPoint(1, viewport_y));
    if (!item)
        return;
    // The service returns the new state, and only this mark and the count are updated. Without a
    // rebuild, the filtered rows and the scroll position stay as they are.
    const bool chosen = service_._tg_scan_toggle_group(item->data(0, Qt::UserRole).toLongLong());
    item->setText(0, chosen ? "✅" : "⬜");
    _tg_scan_group_count->setText(
        q(group_count_text(service_.groups().size(), service_.selected().size())));
}

void ScanTab::_tg_scan_update_status()
{
    // An empty std::function throws when called, so a tab made without a status callback stops
    // here.
    if (!set_status_)
        return;
    set_status_(service_.tg_connected() ? StatusLine{"🟢 Connected", "#4CAF50"}
                                        : StatusLine{"⚪ Not connected", "#999"});
}

void ScanTab::show_listening(bool listening)
{
    _scan_listen_label->setText(tr_text(listening ? "scan_listening" : "scan_stopped"));
    _scan_listen_label->setStyleSheet(
        QString("color: %1; background: %2;")
            .arg(listening ? "#4CAF50" : "#999", qstr(THEME.surface)));
}

void ScanTab::show_problem()
{
    QStringList lines;
    if (const auto problem = service_.listen_problem())
        lines << "⚠️ " + q(*problem);
    if (save_problem_)
        lines << "⚠️ Scan settings not saved: " + q(*save_problem_);
    _scan_problem_label->setText(lines.join("\n"));
    _scan_problem_label->setVisible(!lines.isEmpty());
}

bool ScanTab::eventFilter(QObject* watched, QEvent* event)
{
    // Serves the tree's viewport, the find field, the ✕ labels and the rule fields. It only reacts
    // and then passes the event on, so the widgets still handle it as usual. The tree is tested
    // for null because the find field has this filter before the tree is made.
    const auto type = event->type();
    if (_tg_scan_tree && watched == _tg_scan_tree->viewport() &&
        type == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            _tg_scan_toggle_group(mouse->position().toPoint().y());
    } else if (watched == _tg_scan_find && type == QEvent::FocusIn) {
        if (_tg_scan_find->text() == FIND_PLACEHOLDER) {
            _tg_scan_find->clear();
            _tg_scan_find->setStyleSheet(FIND_STYLE_TYPED);
        }
    } else if (watched == _tg_scan_find && type == QEvent::FocusOut) {
        if (_tg_scan_find->text().trimmed().isEmpty()) {
            _tg_scan_find->setText(FIND_PLACEHOLDER + _tg_scan_find->text());
            _tg_scan_find->setStyleSheet(FIND_STYLE_PLACEHOLDER);
        }
    } else if (const auto row = watched->property("scan_rule_row"); row.isValid()) {
        // Only the ✕ labels carry the property, so it alone identifies them; any other object
        // gives an invalid QVariant and goes on to the next branch.
        if (type == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            delete_rule_row(static_cast<QFrame*>(row.value<QObject*>()));
    } else if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        for (auto& e : entries_) {
            for (int f = 0; f < 3; ++f) {
                if (e.fields[static_cast<std::size_t>(f)] != watched)
                    continue;
                // Focus removes a shown placeholder, so typing starts in an empty field. Leaving
                // brings it back only if the field began empty and holds nothing but white space.
                const bool shown = e.placeholder[static_cast<std::size_t>(f)];
                if (type == QEvent::FocusIn && shown)
                    set_placeholder(e, f, false);
                else if (type == QEvent::FocusOut && !shown &&
                         e.keeps_placeholder[static_cast<std::size_t>(f)] &&
                         e.fields[static_cast<std::size_t>(f)]->text().trimmed().isEmpty())
                    set_placeholder(e, f, true);
                return QWidget::eventFilter(watched, event);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
