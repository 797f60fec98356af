#include "telegram/telegram_tab.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/localisation.hpp"
#include "telegram/group_directory.hpp"
#include "telegram/telegram_forwarder.hpp"
#include "telegram/telegram_inputs.hpp"
#include "ui/widget_kit.hpp"

namespace {

// Key of the dynamic property that marks a tag label and carries the text to insert.
// build_message_card sets it and eventFilter looks for it; a watched widget without it gives an
// invalid QVariant there.
constexpr const char* TAG_PROPERTY = "tg_tag";

QString tr_text(const char* key) { return QString::fromStdString(get_text(key)); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// The object name doubles as the style sheet's #name selector, so background and border apply to
// this box and are not inherited by the widgets placed inside it.
QGroupBox* titled_box(QWidget* parent, const char* name, const QString& title,
                      std::string_view colour)
{
    auto* box = new QGroupBox(" " + title + " ", parent);
    box->setObjectName(name);
    box->setFont(ui_font(9, true));
    box->setStyleSheet(
        QString("QGroupBox#%1 { background: %2; border: 1px solid %3; margin-top: 8px; "
                "padding-top: 6px; }"
                "QGroupBox#%1::title { subcontrol-origin: margin; left: 6px; color: %4; }")
            .arg(name, qstr(THEME.card), qstr(THEME.card_border), qstr(colour)));
    return box;
}

QLabel* problem_label(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setFont(ui_font(8));
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(qstr(THEME.error)));
    return label;
}

} // namespace

QWidget* create_telegram_unavailable_notice(QWidget* parent)
{
    auto* label = new QLabel(
        "⚠️ Telegram client library not available\nTelegram features are disabled", parent);
    label->setObjectName("tg_unavailable_notice");
    label->setFont(ui_font(12));
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    label->setStyleSheet(QString("color: #f44336; background: %1;").arg(qstr(THEME.surface)));
    return label;
}

TelegramTab::TelegramTab(GroupDirectory& directory, TelegramForwarder& forwarder,
                         TelegramInputs& inputs, TelegramTabStart start, SaveSettings save_settings,
                         QWidget* parent)
    : QWidget(parent)
    , directory_(directory)
    , forwarder_(forwarder)
    , inputs_(inputs)
    , save_settings_(std::move(save_settings))
{
    setObjectName("telegram_tab");
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QString("QWidget#telegram_tab { background: %1; }").arg(qstr(THEME.surface)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    if (!start.problem.isEmpty())
        layout->addWidget(problem_label(this, "tg_settings_problem", "⚠️ " + start.problem));
    save_problem_ = problem_label(this, "tg_save_problem", {});
    save_problem_->hide();
    layout->addWidget(save_problem_);
    build_group_card();
    build_message_card(start);
    _tg_refresh_tree();

    // A load or a log-out on the loop: redraw without filter on the UI thread.
    directory_.set_on_changed(
        [post = poster_.post(), this] { post([this] { _tg_refresh_tree(); }); });
}

// The directory outlives the tab, so its hook is replaced by an empty function before the members
// the hook uses, poster_ among them, are destroyed.
TelegramTab::~TelegramTab() { directory_.set_on_changed({}); }

void TelegramTab::build_group_card()
{
    auto* box = titled_box(this, "tg_group_card", tr_text("tg_groups"), THEME.primary);
    // The cast holds because the constructor installed a QVBoxLayout. Stretch 1 gives this card
    // the spare height; the message card is added without a stretch.
    static_cast<QVBoxLayout*>(layout())->addWidget(box, 1);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(6, 4, 6, 4);
    inner->setSpacing(3);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(3);
    tg_btn_load = create_flat_button(box, "tg_btn_load", "🔄 " + tr_text("tg_load"), false,
                                     qstr(THEME.primary), 4, 1);
    tg_btn_all = create_flat_button(box, "tg_btn_all", "☑ " + tr_text("tg_select_all"), false,
                                    "#2196F3", 4, 1);
    tg_btn_none = create_flat_button(box, "tg_btn_none", "☐ " + tr_text("tg_deselect_all"), false,
                                     "#f44336", 4, 1);
    tg_group_count = new QLabel(q(group_count_text(0, 0)), box);
    tg_group_count->setObjectName("tg_group_count");
    tg_group_count->setFont(ui_font(8));
    tg_group_count->setStyleSheet("color: #666; background: transparent;");
    bar->addWidget(tg_btn_load);
    bar->addWidget(tg_btn_all);
    bar->addWidget(tg_btn_none);
    bar->addStretch(1);
    bar->addWidget(tg_group_count);
    inner->addLayout(bar);
    connect(tg_btn_load, &QPushButton::clicked, this, [this] { directory_.tg_load_groups(); });
    connect(tg_btn_all, &QPushButton::clicked, this, [this] { tg_select_all(); });
    connect(tg_btn_none, &QPushButton::clicked, this, [this] { tg_deselect_all(); });

    auto* find_row = new QHBoxLayout();
    auto* glass = new QLabel("🔍", box);
    glass->setFont(ui_font(9));
    // The placeholder is real text in the field, not Qt's own placeholder feature. It is set
    // before textChanged is connected, so it triggers no refresh while tg_tree is still null.
    tg_find = new QLineEdit(FIND_PLACEHOLDER, box);
    tg_find->setObjectName("tg_find");
    tg_find->setFont(ui_font(9));
    tg_find->setStyleSheet(
        "QLineEdit { background: #f5f5f5; color: #bbb; border: 1px solid #9E9E9E; }");
    tg_find->installEventFilter(this);
    find_row->addWidget(glass);
    find_row->addSpacing(4);
    find_row->addWidget(tg_find, 1);
    inner->addLayout(find_row);
    // Also fires when eventFilter clears the field or puts the placeholder back; filter_text turns
    // both into an empty filter, so the full list is drawn.
    connect(tg_find, &QLineEdit::textChanged, this, [this] { _tg_refresh_tree(filter_text()); });

    tg_tree = create_group_tree(box, "tg_tree", 220);
    // Item views receive their mouse events on the viewport, so a filter on the tree itself would
    // miss the row clicks.
    tg_tree->viewport()->installEventFilter(this);
    inner->addWidget(tg_tree, 1);
}

void TelegramTab::build_message_card(const TelegramTabStart& start)
{
    auto* box = titled_box(this, "tg_message_card", tr_text("tg_message"), THEME.text_primary);
    static_cast<QVBoxLayout*>(layout())->addWidget(box);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(6, 4, 6, 4);
    inner->setSpacing(3);

    auto* tags = new QHBoxLayout();
    tags->setSpacing(3);
    auto* insert = new QLabel("Insert:", box);
    insert->setFont(ui_font(7));
    insert->setStyleSheet("color: #999;");
    tags->addWidget(insert);
    for (const char* tag : TAGS) {
        auto* label = new QLabel(tag, box);
        label->setObjectName(QString("tg_tag_") + tag);
        label->setProperty(TAG_PROPERTY, QString(tag));
        label->setFont(ui_font(7, true));
        label->setStyleSheet("color: #1565c0;");
        label->setCursor(Qt::PointingHandCursor);
        label->installEventFilter(this);
        tags->addWidget(label);
    }
    tags->addStretch(1);
    inner->addLayout(tags);

    tg_msg_text = new QPlainTextEdit(box);
    tg_msg_text->setObjectName("tg_msg_text");
    tg_msg_text->setFont(ui_font(9));
    tg_msg_text->setWordWrapMode(QTextOption::WordWrap);
    tg_msg_text->setStyleSheet(
        "QPlainTextEdit { background: #f5f5f5; border: 1px solid #9E9E9E; }");
    tg_msg_text->setFixedHeight(tg_msg_text->fontMetrics().lineSpacing() * 4 + 12);
    if (!start.msg_template.isEmpty())
        tg_msg_text->setPlainText(start.msg_template);
    inputs_.set_message_box(tg_msg_text->toPlainText().toStdString());
    connect(tg_msg_text, &QPlainTextEdit::textChanged, this,
            [this] { inputs_.set_message_box(tg_msg_text->toPlainText().toStdString()); });
    inner->addWidget(tg_msg_text);

    auto* buttons = new QHBoxLayout();
    tg_forward_alerts = new QCheckBox(tr_text("tg_forward_alerts"), box);
    tg_forward_alerts->setObjectName("tg_forward_alerts");
    tg_forward_alerts->setFont(ui_font(8));
    tg_forward_alerts->setStyleSheet(QString("color: #666; background: %1;").arg(qstr(THEME.card)));
    tg_forward_alerts->setChecked(start.forward_enabled);
    inputs_.set_forward_enabled(start.forward_enabled);
    connect(tg_forward_alerts, &QCheckBox::toggled, this, [this](bool on) {
        inputs_.set_forward_enabled(on);
        save_settings();
    });
    tg_btn_test = create_flat_button(box, "tg_btn_test", "🧪 " + tr_text("tg_send_test"), true,
                                     "#FF9800", 8, 2);
    tg_btn_send_all = create_flat_button(box, "tg_btn_send_all", "📤 " + tr_text("tg_send_all"),
                                         true, "#9C27B0", 8, 2);
    connect(tg_btn_test, &QPushButton::clicked, this, [this] {
        save_settings();
        forwarder_.tg_send_test();
    });
    connect(tg_btn_send_all, &QPushButton::clicked, this, [this] {
        save_settings();
        forwarder_.tg_send_to_selected();
    });
    buttons->addWidget(tg_forward_alerts);
    buttons->addStretch(1);
    buttons->addWidget(tg_btn_test);
    buttons->addSpacing(4);
    buttons->addWidget(tg_btn_send_all);
    inner->addLayout(buttons);
}

void TelegramTab::show_save_result(const std::optional<std::string>& failed)
{
    if (failed)
        save_problem_->setText("⚠️ Telegram settings not saved: " + q(*failed));
    save_problem_->setVisible(failed.has_value());
}

// Trims the find text and treats the placeholder as no filter: " gold " gives "gold", while
// "Find..." gives an empty string.
QString TelegramTab::filter_text() const
{
    const auto text = tg_find->text().trimmed();
    return text == FIND_PLACEHOLDER ? QString() : text;
}

// Rows and count come from one snapshot, so they agree even if the directory changes meanwhile.
// The count ignores the filter: with 40 groups of which 3 match, 3 rows are drawn but the label is
// still given 40.
void TelegramTab::_tg_refresh_tree(const QString& filter)
{
    const auto snap = directory_.snapshot();
    tg_tree->clear();
    for (const auto& row : group_rows(snap.groups, snap.selected, filter.toStdString())) {
        auto* item =
            new QTreeWidgetItem(tg_tree, {q(row.sel), q(row.name), q(row.members), q(row.type)});
        // The peer id travels with the row in column 0, where tg_toggle_selection reads it back,
        // so a click does not depend on row numbers, which shift with the filter.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(row.peer_id));
        item->setData(0, Qt::UserRole + 1, q(row.tag));
        for (int c = 0; c < 4; ++c) {
            item->setBackground(c, group_row_colour(row.tag));
            // Column 1, the name, keeps the default alignment; the other three are centred.
            if (c != 1)
                item->setTextAlignment(c, Qt::AlignCenter);
        }
    }
    tg_group_count->setText(q(group_count_text(snap.groups.size(), snap.selected.size())));
}

void TelegramTab::tg_toggle_selection(int viewport_y)
{
    auto* item = tg_tree->itemAt(QPoint(1, viewport_y));
    if (!item)
        return;
    show_save_result(directory_.tg_toggle_selection(item->data(0, Qt::UserRole).toLongLong()));
    _tg_refresh_tree();
}

void TelegramTab::tg_select_all()
{
    show_save_result(directory_.tg_select_all());
    _tg_refresh_tree();
}

void TelegramTab::tg_deselect_all()
{
    show_save_result(directory_.tg_deselect_all());
    _tg_refresh_tree();
}

void TelegramTab::insert_tag(const QString& tag)
{
    // Inserts at the cursor, replacing a selection if there is one. The resulting textChanged
    // signal updates the inputs, and the focus call lets the user go on typing.
    tg_msg_text->insertPlainText(tag);
    tg_msg_text->setFocus();
}

// Reacts to events of the list viewport, the find field and the tag labels, then passes each on to
// the base class, so the widgets still handle them normally.
bool TelegramTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tg_tree->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The position is relative to the viewport, the same coordinates that itemAt expects in
        // tg_toggle_selection.
        if (mouse->button() == Qt::LeftButton)
            tg_toggle_selection(mouse->position().toPoint().y());
    } else if (watched == tg_find && event->type() == QEvent::FocusIn) {
        // Text the user typed earlier stays; just the placeholder is cleared, and the colour
        // changes from pale grey to dark.
        if (tg_find->text() == FIND_PLACEHOLDER) {
            tg_find->clear();
            tg_find->setStyleSheet(
                "QLineEdit { background: #f5f5f5; color: #333; border: 1px solid #9E9E9E; }");
        }
    } else if (watched == tg_find && event->type() == QEvent::FocusOut) {
        // Leaving the field blank brings back the placeholder in pale grey, which filter_text
        // reads as no filter.
        if (tg_find->text().trimmed().isEmpty()) {
            tg_find->setText(FIND_PLACEHOLDER + tg_find->text());
            tg_find->setStyleSheet(
                "QLineEdit { background: #f5f5f5; color: #bbb; border: 1px solid #9E9E9E; }");
        }
    } else if (const auto tag = watched->property(TAG_PROPERTY); tag.isValid()) {
        // build_message_card sets the property on QLabel objects alone, so the cast holds.
        auto* label = static_cast<QLabel*>(watched);
        if (event->type() == QEvent::MouseButtonRelease)
            insert_tag(tag.toString());
        else if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            // Works on a copy of the font, so size and weight stay as they are; Enter turns the
            // underline on and Leave turns it off.
            auto font = label->font();
            font.setUnderline(event->type() == QEvent::Enter);
            label->setFont(font);
        }
    }
    return QWidget::eventFilter(watched, event);
}
