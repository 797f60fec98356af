#include "relay/multi_account_tab.hpp"

#include <algorithm>

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "base/localisation.hpp"
#include "base/url_token.hpp"
#include "base/version.hpp"
#include "ui/message_boxes.hpp"
#include "ui/widget_kit.hpp"

namespace {

constexpr const char* CHECK_BG = "#607D8B";
constexpr const char* CHECK_HOVER = "#455A64";
constexpr const char* CHECKING_BG = "#FFC107";
constexpr const char* CONNECTED_BG = "#4CAF50";
constexpr const char* OFFLINE_BG = "#9E9E9E";
constexpr const char* ERROR_BG = "#f44336";
constexpr const char* URL_COLOR = "#333";
constexpr const char* PLACEHOLDER_COLOR = "#bbb";

QString tr_text(const char* key) { return QString::fromStdString(get_text(key)); }

// The transparent background lets the card or bar behind the label show through.
QLabel* text_label(const QString& text, QWidget* parent, double points, const char* color,
                   bool bold = false)
{
    auto* label = new QLabel(text, parent);
    label->setFont(ui_font(points, bold));
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(color));
    return label;
}

// A titled card: the kit's card with the title's own font and colour.
std::pair<QFrame*, QGroupBox*> titled_card(QWidget* parent, const QString& title, double points)
{
    // The kit gets the trimmed title; the one with its outer spaces, such as " Velquor ", is set
    // afterwards and is the one that shows.
    auto [shadow, card] = create_card(parent, title.trimmed());
    // The cast is unchecked: it holds only as long as create_card() hands back a QGroupBox here.
    auto* box = static_cast<QGroupBox*>(card);
    box->setTitle(title);
    box->setFont(ui_font(points, true));
    // Edits the sheet the kit made instead of writing a new one, so its other rules stay. If the
    // theme colour does not occur in it literally, nothing is replaced.
    box->setStyleSheet(box->styleSheet().replace(qstr(THEME.text_primary), "#333333"));
    return {shadow, box};
}

// Cards sit 4 pixels from the tab's sides with 4 pixels below each.
void add_card(QWidget* tab, QWidget* shadow, int stretch = 0)
{
    auto* place = new QVBoxLayout();
    place->setContentsMargins(4, 0, 4, 4);
    place->addWidget(shadow);
    // Needs a box layout already installed on the tab. A stretch above 0 lets a card take spare
    // height; only the slave list asks for it.
    static_cast<QBoxLayout*>(tab->layout())->addLayout(place, stretch);
}

void style_entry(QLineEdit* entry, const char* color)
{
    entry->setStyleSheet(QString("QLineEdit { background: #f5f5f5; color: %1; "
                                 "border: 1px solid #9E9E9E; padding: 4px 2px; }")
                             .arg(color));
}

QPushButton* toolbar_button(QWidget* parent, const QString& text, bool bold,
                            const QString& background, const QString& hover)
{
    auto* button = create_modern_button(parent, text);
    button->setFont(ui_font(9, bold));
    set_button_colors(button, background, "#FFFFFF");
    set_button_shape(button, 10, 3, background, "#FFFFFF");
    add_hover_effect(button, background, hover);
    return button;
}

} // namespace

MultiAccountTab::MultiAccountTab(SlaveRelay& relay, const QPixmap& logo, MessageBoxes& boxes,
                                 QWidget* parent)
    : QWidget(parent)
    , relay_(relay)
    , boxes_(boxes)
{
    setObjectName("multi_account_tab");
    // Takes the focus from a check button that is about to be disabled.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(
        QString("QWidget#multi_account_tab { background: %1; }").arg(qstr(THEME.surface)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    build_product_card(logo);
    build_manual_card();
    build_slave_list_card();

    // Rows from the loaded records, at least one.
    const auto records = relay_.records();
    for (const auto& record : records)
        _add_slave_row(QString::fromStdString(record.url));
    if (records.empty())
        _add_slave_row();

    build_toolbar();
}

MultiAccountTab::~MultiAccountTab() = default;

void MultiAccountTab::build_product_card(const QPixmap& logo)
{
    auto [shadow, card] = titled_card(this, " Velquor ", 10);
    add_card(this, shadow);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(10, 8, 10, 8);
    inner->setSpacing(0);

    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    if (!logo.isNull()) {
        auto* logo_label = new QLabel(card);
        logo_label->setObjectName("multi_logo");
        logo_label->setPixmap(logo);
        logo_label->setStyleSheet("background: transparent;");
        head->addWidget(logo_label, 0, Qt::AlignVCenter);
    }
    auto* names = new QVBoxLayout();
    names->setSpacing(0);
    names->addWidget(text_label(QString("Velquor v") + VELQUOR_VERSION, card, 11,
                                THEME.tab_active_fg.data(), true));
    names->addWidget(
        text_label("Connect TradingView with MT4/MT5/Telegram via Webhook", card, 8, "#666"));
    head->addLayout(names);
    head->addStretch(1);
    inner->addLayout(head);

    inner->addSpacing(6);
    auto* desc = text_label(tr_text("multi_desc"), card, 9, "#555");
    desc->setObjectName("multi_desc");
    desc->setWordWrap(true);
    desc->setMaximumWidth(400);
    // The card's layout does not ask a wrapped label for its height: without this, longer
    // translations lose their last line.
    desc->setMinimumHeight(desc->heightForWidth(desc->maximumWidth()));
    desc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    inner->addWidget(desc);
    inner->addSpacing(4);
}

void MultiAccountTab::build_manual_card()
{
    auto [shadow, card] = titled_card(this, " " + tr_text("multi_manual") + " ", 9);
    add_card(this, shadow);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(10, 6, 10, 6);
    inner->setSpacing(0);
    for (const char* key : {"multi_manual_1", "multi_manual_2", "multi_manual_3"})
        inner->addWidget(text_label(tr_text(key), card, 9, "#555"));
    inner->addSpacing(4);
    inner->addWidget(text_label(tr_text("multi_manual_note"), card, 9, "#555"));
}

void MultiAccountTab::build_slave_list_card()
{
    auto [shadow, card] = titled_card(this, " " + tr_text("multi_slave_list") + " ", 9);
    add_card(this, shadow, 1);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(10, 8, 10, 8);
    // The saved list could not be read: nothing is relayed until it is saved again.
    problem_label_ = text_label({}, card, 8, "#EF4444");
    problem_label_->setObjectName("multi_problem");
    problem_label_->setWordWrap(true);
    inner->addWidget(problem_label_);
    show_problem();

    scroll_area_ = new QScrollArea(card);
    scroll_area_->setObjectName("slave_scroll_area");
    scroll_area_->setFrameShape(QFrame::NoFrame);
    scroll_area_->setFocusPolicy(Qt::NoFocus);
    scroll_area_->setMinimumHeight(150);
    scroll_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The frame's width follows the area; the scroll range follows the frame's height.
    scroll_area_->setWidgetResizable(true);
    scroll_area_->setStyleSheet(
        QString("QScrollArea { background: %1; border: none; }").arg(qstr(THEME.card)));

    _slave_scroll_frame = new QFrame();
    _slave_scroll_frame->setObjectName("slave_scroll_frame");
    _slave_scroll_frame->setStyleSheet(
        QString("QFrame#slave_scroll_frame { background: %1; }").arg(qstr(THEME.card)));
    auto* rows = new QVBoxLayout(_slave_scroll_frame);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addStretch(1);
    scroll_area_->setWidget(_slave_scroll_frame);
    inner->addWidget(scroll_area_);
}

void MultiAccountTab::build_toolbar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName("slave_toolbar");
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(
        QString("QWidget#slave_toolbar { background: %1; }").arg(qstr(THEME.surface)));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 4, 4, 8);
    row->setSpacing(8);

    auto* check_all =
        toolbar_button(bar, "🔍 " + tr_text("multi_check_all"), true, qstr(THEME.primary),
                       QString::fromStdString(lighten_color(THEME.primary, 0.15)));
    check_all->setObjectName("check_all_btn");
    connect(check_all, &QPushButton::clicked, this, [this] { _check_all_slaves(); });
    row->addWidget(check_all);

    auto* clear_all =
        toolbar_button(bar, "🗑️ " + tr_text("multi_clear_all"), false, "#f44336", "#f55f54");
    clear_all->setObjectName("clear_all_btn");
    connect(clear_all, &QPushButton::clicked, this, [this] { _clear_all_slaves(); });
    row->addWidget(clear_all);

    _add_slave_btn = toolbar_button(bar, "+ Add", true, "#4CAF50", "#388E3C");
    _add_slave_btn->setObjectName("add_slave_btn");
    connect(_add_slave_btn, &QPushButton::clicked, this, [this] { _on_add_slave_btn(); });
    row->addWidget(_add_slave_btn);

    row->addStretch(1);
    // The first form shows no total. Once count_shown_ is set, _update_slave_count() replaces it
    // with a form such as "1/3" and the same word.
    slave_count_label = text_label("0 " + tr_text("multi_connected"), bar, 9, "#666");
    slave_count_label->setObjectName("slave_count_label");
    row->addWidget(slave_count_label);
    layout()->addWidget(bar);
}

void MultiAccountTab::_add_slave_row(const QString& url)
{
    const std::size_t i = slave_rows.size();

    auto* frame = new QFrame(_slave_scroll_frame);
    frame->setObjectName(QString("slave_row_%1").arg(i));
    frame->setStyleSheet(
        QString("QFrame#slave_row_%1 { background: %2; }").arg(i).arg(qstr(THEME.card)));
    auto* lines = new QVBoxLayout(frame);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    lines->addLayout(row);

    auto* number = text_label(QString::number(i + 1) + ".", frame, 9, "#555", true);
    number->setObjectName(QString("slave_number_%1").arg(i));
    number->setFixedWidth(number->fontMetrics().horizontalAdvance(QChar('0')) * 2 + 2);
    row->addSpacing(4);
    row->addWidget(number);
    row->addSpacing(4);

    auto* entry = new QLineEdit(frame);
    entry->setObjectName(QString("slave_entry_%1").arg(i));
    entry->setFont(mono_font(9));
    entry->installEventFilter(this);
    row->addWidget(entry, 1);

    auto* button = new QPushButton("✔", frame);
    button->setObjectName(QString("slave_button_%1").arg(i));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(ui_font(10, true));
    set_button_colors(button, CHECK_BG, "#FFFFFF");
    set_button_shape(button, 4, 3, CHECK_HOVER, "#FFFFFF");
    add_hover_effect(button, CHECK_BG, CHECK_HOVER);
    // Four characters wide, or as wide as the longest state text, so that no outcome is cut
    // and the entry does not jump while a check runs.
    int width = button->fontMetrics().horizontalAdvance(QChar('0')) * 4;
    for (const QString& text :
         {tr_text("multi_check"), tr_text("multi_checking"), "✓ " + tr_text("multi_connected"),
          "✗ " + tr_text("multi_offline"), "✗ " + tr_text("multi_error")})
        width = std::max(width, button->fontMetrics().horizontalAdvance(text));
    button->setFixedWidth(width + 8);
    connect(button, &QPushButton::clicked, this, [this, i] { _check_slave_connection(i); });
    row->addSpacing(4);
    row->addWidget(button);

    auto* remove = new QPushButton("✕", frame);
    remove->setObjectName(QString("slave_remove_%1").arg(i));
    remove->setFlat(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setFont(ui_font(9, true));
    remove->setToolTip("Remove this slave");
    // Never takes the focus: a key typed after a click must not reach an entry.
    remove->setFocusPolicy(Qt::NoFocus);
    set_button_colors(remove, "#f44336", "#FFFFFF");
    set_button_shape(remove, 4, 3, "#f55f54", "#FFFFFF");
    add_hover_effect(remove, "#f44336", "#f55f54");
    connect(remove, &QPushButton::clicked, this, [this, i] { _remove_slave(i); });
    row->addSpacing(2);
    row->addWidget(remove);
    row->addSpacing(4);

    auto* details = text_label({}, frame, 7, "#64748B");
    details->setObjectName(QString("slave_details_%1").arg(i));
    details->setTextFormat(Qt::PlainText); // a slave's answer is outside text
    details->setContentsMargins(number->maximumWidth() + 8, 0, 0, 0);
    details->hide();
    lines->addWidget(details);

    const auto url_text = url.trimmed();
    // The relay learns of every change of the text; a row showing the placeholder has none.
    relay_.add_row();
    placeholder_shown_.push_back(false);
    connect(entry, &QLineEdit::textChanged, this, [this, i](const QString& text) {
        relay_.set_row_text(i, placeholder_shown_[i] ? std::string() : text.toStdString());
    });

    frame->setContentsMargins(4, 3, 4, 3);
    auto* rows = static_cast<QVBoxLayout*>(_slave_scroll_frame->layout());
    rows->insertWidget(rows->count() - 1, frame);

    slave_entries.push_back(entry);
    slave_buttons.push_back(button);
    slave_remove_buttons.push_back(remove);
    slave_details.push_back(details);
    news_.push_back({});
    slave_rows.push_back(frame);

    if (url_text.isEmpty()) {
        set_placeholder(i, true);
    } else {
        set_placeholder(i, false);
        entry->setText(url);
    }
}

// The placeholder is real text inside the entry, not Qt's own placeholder feature, so the flag is
// what tells it from a URL. With shown false only the flag and the colour change; the text is left
// to the caller.
void MultiAccountTab::set_placeholder(std::size_t row, bool shown)
{
    // Must precede setText(), whose textChanged handler reads the flag: with the old value the
    // placeholder would reach the relay as if it were a URL.
    placeholder_shown_[row] = shown;
    auto* entry = slave_entries[row];
    style_entry(entry, shown ? PLACEHOLDER_COLOR : URL_COLOR);
    if (shown) {
        entry->setText(PLACEHOLDER);
        // setText stays silent when the entry already held that very text.
        relay_.set_row_text(row, {});
    }
}

bool MultiAccountTab::row_shows_placeholder(std::size_t row) const
{
    return row < placeholder_shown_.size() && placeholder_shown_[row];
}

// Acts on focus changes of the row entries only. Whatever it does, the event is passed on, so the
// entry still gets its own focus handling, such as the cursor.
bool MultiAccountTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
        return QWidget::eventFilter(watched, event);
    const auto it = std::find(slave_entries.begin(), slave_entries.end(), watched);
    if (it == slave_entries.end())
        return QWidget::eventFilter(watched, event);
    const auto row = static_cast<std::size_t>(it - slave_entries.begin());
    auto* entry = *it;

    if (event->type() == QEvent::FocusIn) {
        if (placeholder_shown_[row]) {
            // The flag is still up while the text is cleared, so the relay is told of an empty
            // text. It then goes down, and what is typed next reaches the relay.
            entry->clear();
            set_placeholder(row, false);
        }
    } else {
        const auto text = entry->text().trimmed();
        // An entry left with the placeholder's exact wording counts as blank too, even if someone
        // typed it.
        if (text.isEmpty() || text == PLACEHOLDER)
            set_placeholder(row, true);
        else
            set_placeholder(row, false);
        // Leaving an entry is what writes a typed URL to the file; keystrokes alone change only
        // the relay's copy in memory.
        _save_multi_account_config();
    }
    return QWidget::eventFilter(watched, event);
}

void MultiAccountTab::_on_add_slave_btn()
{
    // The limit binds the button alone: the constructor makes a row for each loaded record without
    // asking.
    if (slave_rows.size() >= MAX_SLAVE_ACCOUNTS) {
        boxes_.warning(this, "Limit Reached",
                       QString("Maximum %1 Webhook URLs allowed.").arg(MAX_SLAVE_ACCOUNTS));
        return;
    }
    _add_slave_row();
}

void MultiAccountTab::_clear_all_slaves()
{
    for (std::size_t i = 0; i < slave_entries.size(); ++i) {
        slave_entries[i]->clear();
        set_check_button(i, tr_text("multi_check"), CHECK_BG, true);
        news_[i] = {};
        show_details(i);
    }
    relay_.clear_all();
    _save_multi_account_config();
    count_shown_ = true;
    _update_slave_count();
}

void MultiAccountTab::_update_slave_count()
{
    if (!count_shown_)
        return;
    // The first number counts records with the connected status, the second counts rows that hold
    // a URL.
    slave_count_label->setText(QString("%1/%2 %3")
                                   .arg(relay_.connected_count())
                                   .arg(relay_.filled_row_count())
                                   .arg(tr_text("multi_connected")));
}

void MultiAccountTab::show_details(std::size_t row)
{
    QStringList parts;
    if (!news_[row].check.isEmpty())
        parts << "Check: " + news_[row].check;
    if (!news_[row].relay.isEmpty())
        parts << "Last alert: " + news_[row].relay;
    slave_details[row]->setText(parts.join("   ·   "));
    slave_details[row]->setToolTip(plain_tooltip(slave_details[row]->text()));
    slave_details[row]->setVisible(!parts.isEmpty());
}

void MultiAccountTab::_remove_slave(std::size_t row)
{
    if (row >= slave_rows.size())
        return;
    if (slave_entries[row]->hasFocus())
        setFocus(Qt::OtherFocusReason);
    relay_.clear_row(row);
    slave_entries[row]->clear();
    set_placeholder(row, true);
    set_check_button(row, tr_text("multi_check"), CHECK_BG, true);
    news_[row] = {};
    show_details(row);
    _save_multi_account_config();
    _update_slave_count();
}

void MultiAccountTab::relay_outcome(const std::string& address, bool ok, const std::string& text)
{
    const auto when = QTime::currentTime().toString("HH:mm:ss");
    QPointer<MultiAccountTab> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, address, ok, text, when] {
            if (!self)
                return;
            for (std::size_t row = 0; row < self->slave_rows.size(); ++row) {
                const auto url = self->relay_.row_url(row);
                if (url.empty() || hide_url_token(relay_address(url)) != address)
                    continue;
                self->news_[row].relay =
                    QString::fromStdString((ok ? "✓ " : "✗ ") + text + " ") + when;
                self->show_details(row);
            }
        },
        Qt::QueuedConnection);
}

std::optional<std::string> MultiAccountTab::_save_multi_account_config()
{
    save_problem_ = relay_._save_multi_account_config();
    show_problem();
    return save_problem_;
}

void MultiAccountTab::show_problem()
{
    QStringList lines;
    if (const auto problem = relay_.config_problem())
        lines << "⚠️ " + QString::fromStdString(*problem) + "\n" + tr_text("multi_relay_off");
    if (save_problem_)
        lines << "⚠️ Slave list not saved: " + QString::fromStdString(*save_problem_);
    problem_label_->setText(lines.join("\n"));
    problem_label_->setVisible(!lines.isEmpty());
}

// Does not test the row: callers pass an index they have checked or one from a loop over the
// entries.
void MultiAccountTab::set_check_button(std::size_t row, const QString& text,
                                       const QString& background, bool enabled)
{
    auto* button = slave_buttons[row];
    button->setText(text);
    set_button_colors(button, background, "#FFFFFF");
    button->setEnabled(enabled);
}

void MultiAccountTab::_check_slave_connection(std::size_t row)
{
    if (row >= slave_rows.size() || relay_.row_url(row).empty())
        return;
    // A disabled button passes its focus on to the next widget, the next row's entry, where
    // the next key typed would replace a slave's address: the tab keeps the focus instead.
    if (slave_buttons[row]->hasFocus())
        setFocus(Qt::OtherFocusReason);
    set_check_button(row, tr_text("multi_checking"), CHECKING_BG, false);

    // The relay's thread reports to the application object, which outlives the tab; the tab may be
    // gone by the time the outcome arrives.
    QPointer<MultiAccountTab> self(this);
    const bool started = relay_.start_check(row, [self, row](CheckOutcome outcome) {
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, row, outcome] {
                    if (self)
                        self->_update_slave_status(row, outcome);
                },
                Qt::QueuedConnection);
    });
    if (!started)
        _update_slave_status(row, CheckOutcome::Error);
}

void MultiAccountTab::_check_all_slaves()
{
    for (const auto& [row, delay] : relay_.check_all_schedule())
        QTimer::singleShot(delay, this, [this, row = row] { _check_slave_connection(row); });
}

void MultiAccountTab::_update_slave_status(std::size_t row, CheckOutcome outcome)
{
    if (row >= slave_buttons.size())
        return;
    switch (outcome) {
    case CheckOutcome::Connected:
        set_check_button(row, "✓ " + tr_text("multi_connected"), CONNECTED_BG, true);
        break;
    case CheckOutcome::Offline:
        set_check_button(row, "✗ " + tr_text("multi_offline"), OFFLINE_BG, true);
        break;
    case CheckOutcome::Error:
        set_check_button(row, "✗ " + tr_text("multi_error"), ERROR_BG, true);
        break;
    }
    relay_.apply_outcome(row, outcome);
    news_[row].check = slave_buttons[row]->text() + " " + QTime::currentTime().toString("HH:mm:ss");
    show_details(row);
    QTimer::singleShot(outcome_display_ms_, slave_buttons[row], [this, row] {
        set_check_button(row, tr_text("multi_check"), CHECK_BG, true);
    });
    count_shown_ = true;
    _update_slave_count();
    _save_multi_account_config();
}
