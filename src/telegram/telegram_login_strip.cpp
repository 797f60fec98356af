/*
 * Builds the login row and the status row and turns button clicks into calls on the session. A
 * call hands the session a callback wrapped by poster_for; the session works on its loop, and the
 * result comes back as a posted function that updates the status label and, for Send and Verify,
 * enables the button again. The three edits carry their placeholder as real text, so a focus event
 * filter swaps it in and out and records which of the two is showing. The phone text is mirrored
 * into the shared inputs whenever it changes.
 */
#include "telegram/telegram_login_strip.hpp"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/localisation.hpp"
#include "telegram/telegram_inputs.hpp"
#include "ui/message_boxes.hpp"
#include "ui/widget_kit.hpp"

namespace {

constexpr const char* TYPED_COLOR = "#333";
constexpr const char* PLACEHOLDER_COLOR = "#aaa";

QString tr_text(const char* key) { return QString::fromStdString(get_text(key)); }

QLineEdit* entry(QWidget* parent, const char* name, int chars, bool centred)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setFont(ui_font(9));
    // Room for the given number of digits plus a fixed 10 pixels: with a digit 7 pixels wide, 18
    // chars give 18 * 7 + 10 = 136.
    e->setFixedWidth(e->fontMetrics().horizontalAdvance(QChar('0')) * chars + 10);
    if (centred)
        e->setAlignment(Qt::AlignCenter);
    return e;
}

// Replaces the edit's whole style sheet, so background, border and padding are repeated although
// only the text colour differs between typed text and placeholder.
void color_entry(QLineEdit* e, const char* color)
{
    e->setStyleSheet(
        QString("QLineEdit { background: #f5f5f5; color: %1; border: 1px solid #9E9E9E; "
                "padding: 2px 2px; }")
            .arg(color));
}

QPushButton* flat_button(QWidget* parent, const char* name, const QString& text, double points,
                         bool bold, const QString& background, int pad_x, int pad_y)
{
    auto* b = create_modern_button(parent, text);
    b->setObjectName(name);
    b->setFont(ui_font(points, bold));
    b->setCursor(Qt::PointingHandCursor);
    set_button_colors(b, background, "#FFFFFF");
    set_button_shape(b, pad_x, pad_y, background, "#FFFFFF");
    add_hover_effect(b, background);
    return b;
}

} // namespace

// Creates the widgets, then fills the fields, and connects the signals last, so texts set while
// building reach no handler. The child widgets belong to their Qt parents.
TelegramLoginStrip::TelegramLoginStrip(TelegramSession& session, TelegramInputs& inputs,
                                       const QString& saved_phone, MessageBoxes& boxes,
                                       QWidget* parent, int reconnect_delay_ms)
    : QWidget(parent)
    , session_(session)
    , inputs_(inputs)
    , boxes_(boxes)
{
    setObjectName("tg_login_strip");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 2);
    auto* box = new QGroupBox(" " + tr_text("tg_login") + " ", this);
    box->setObjectName("tg_login_box");
    box->setFont(ui_font(9, true));
    // Selecting by object name keeps the border and title style off the child widgets, which
    // inherit style sheets from their parents.
    box->setStyleSheet(
        QString("QGroupBox#tg_login_box { background: %1; border: 1px solid %2; "
                "margin-top: 8px; padding-top: 6px; }"
                "QGroupBox#tg_login_box::title { subcontrol-origin: margin; left: 6px; "
                "color: %3; }")
            .arg(qstr(THEME.card), qstr(THEME.card_border), qstr(THEME.text_primary)));
    outer->addWidget(box);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(6, 4, 6, 4);

    auto* row1 = new QHBoxLayout();
    row1->setSpacing(0);
    tg_phone = entry(box, "tg_phone", 18, false);
    tg_btn_send_otp =
        flat_button(box, "tg_btn_send_otp", tr_text("tg_send_otp"), 8, true, "#2196F3", 6, 2);
    tg_otp = entry(box, "tg_otp", 8, true);
    tg_btn_verify =
        flat_button(box, "tg_btn_verify", tr_text("tg_verify"), 8, true, qstr(THEME.primary), 6, 2);
    tg_2fa = entry(box, "tg_2fa", 8, true);
    row1->addWidget(tg_phone);
    row1->addSpacing(4);
    row1->addWidget(tg_btn_send_otp);
    row1->addSpacing(6);
    row1->addWidget(tg_otp);
    row1->addSpacing(4);
    row1->addWidget(tg_btn_verify);
    row1->addSpacing(6);
    row1->addWidget(tg_2fa);
    row1->addStretch(1);
    rows->addLayout(row1);

    auto* row2 = new QHBoxLayout();
    tg_status_label = new QLabel(box);
    // Telegram's own error texts show here.
    tg_status_label->setTextFormat(Qt::PlainText);
    tg_status_label->setObjectName("tg_status_label");
    tg_status_label->setFont(ui_font(8));
    // Needs tg_status_label to exist, since set_status writes straight to it.
    set_status({"⚪ " + get_text("tg_not_connected"), "#999"});
    tg_btn_logout =
        flat_button(box, "tg_btn_logout", "🚪 " + tr_text("tg_logout"), 7, false, "#2196F3", 4, 1);
    tg_btn_reconnect = flat_button(box, "tg_btn_reconnect", "🔄 " + tr_text("tg_reconnect"), 7,
                                   false, "#607D8B", 4, 1);
    row2->addWidget(tg_status_label);
    row2->addStretch(1);
    row2->addWidget(tg_btn_logout);
    row2->addSpacing(4);
    row2->addWidget(tg_btn_reconnect);
    rows->addLayout(row2);

    // Index 0 must stay the phone: the saved number is applied to it below. Phone and code become
    // readable when edited again; the two-step password stays masked.
    fields_[0] = {tg_phone, QString(), true};
    fields_[1] = {tg_otp, "OTP", true};
    fields_[2] = {tg_2fa, "2FA", false};
    for (auto& f : fields_) {
        f.edit->installEventFilter(this);
        show_placeholder(f);
    }
    // A blank saved phone leaves the placeholder in place. A real one starts masked and becomes
    // readable when the field gets focus.
    if (!saved_phone.trimmed().isEmpty()) {
        tg_phone->setText(saved_phone);
        show_typed(fields_[0], true);
    }
    // The connection below reports later changes only, so the current text is handed over once by
    // hand. Without a saved phone that text is the placeholder.
    inputs_.set_phone_field(tg_phone->text().toStdString());
    connect(tg_phone, &QLineEdit::textChanged, this,
            [this](const QString& text) { inputs_.set_phone_field(text.toStdString()); });

    connect(tg_btn_send_otp, &QPushButton::clicked, this, [this] { tg_send_code(); });
    connect(tg_btn_verify, &QPushButton::clicked, this, [this] { tg_verify_code(); });
    connect(tg_btn_reconnect, &QPushButton::clicked, this, [this] { tg_reconnect(); });
    connect(tg_btn_logout, &QPushButton::clicked, this, [this] { tg_logout_account(); });
    // A negative delay turns the automatic reconnect off. With this as the context object, the
    // timer does not fire once the strip is destroyed.
    if (reconnect_delay_ms >= 0)
        QTimer::singleShot(reconnect_delay_ms, this, [this] { tg_reconnect(); });
}

TelegramLoginStrip::~TelegramLoginStrip() = default;

// Wraps a UI callback for use as a session callback. The returned function holds the post function
// and on_ui by value, so the loop can call it after this method has returned.
TelegramSession::Done TelegramLoginStrip::poster_for(std::function<void(const LoginResult&)> on_ui)
{
    // Runs on the loop: the result is copied into the posted function.
    return [post = poster_.post(), on_ui = std::move(on_ui)](const LoginResult& r) {
        post([on_ui, r] { on_ui(r); });
    };
}

// The new style sheet replaces the previous one, so the card background has to be given again with
// each colour.
void TelegramLoginStrip::set_status(const StatusLine& line)
{
    tg_status_label->setText(QString::fromStdString(line.text));
    tg_status_label->setStyleSheet(QString("color: %1; background: %2;")
                                       .arg(QString::fromStdString(line.color), qstr(THEME.card)));
}

// The session gets the raw field text and recognises the placeholder itself. An empty return means
// that no work was started and the callback will not come, so the button must stay enabled then.
void TelegramLoginStrip::tg_send_code()
{
    auto first = session_.tg_send_code(tg_phone->text().toStdString(),
                                       poster_for([this](const LoginResult& r) {
                                           if (r.status)
                                               set_status(*r.status);
                                           tg_btn_send_otp->setEnabled(true);
                                       }));
    if (!first)
        return;
    // Disabled until the result arrives, which keeps a second click from starting another request
    // in the meantime.
    tg_btn_send_otp->setEnabled(false);
    set_status(*first);
}

// Works like tg_send_code, but has no interim status line: the label keeps its text until a result
// with a status arrives.
void TelegramLoginStrip::tg_verify_code()
{
    const bool started =
        session_.tg_verify_code(tg_otp->text().toStdString(), tg_2fa->text().toStdString(),
                                poster_for([this](const LoginResult& r) {
                                    if (r.status)
                                        set_status(*r.status);
                                    tg_btn_verify->setEnabled(true);
                                }));
    if (started)
        tg_btn_verify->setEnabled(false);
}

// A result without a status, such as a session that is not logged in, leaves the label as it was.
void TelegramLoginStrip::tg_reconnect()
{
    session_.tg_reconnect(poster_for([this](const LoginResult& r) {
        if (r.status)
            set_status(*r.status);
    }));
}

void TelegramLoginStrip::tg_logout_account()
{
    // Checked before asking, so that no question appears when the answer could have no effect.
    if (!session_.available())
        return;
    if (!boxes_.question(this, tr_text("tg_logout"),
                         "Disconnect Telegram account?\nYou will need to login again with OTP."))
        return;
    session_.tg_logout_account(poster_for([this](const LoginResult& r) {
        if (r.status)
            set_status(*r.status);
    }));
}

// Finds the entry by pointer identity; null for a widget that is not one of the three edits, which
// is how eventFilter tells events to pass on untouched.
TelegramLoginStrip::Field* TelegramLoginStrip::field_of(const QObject* widget)
{
    for (auto& f : fields_)
        if (f.edit == widget)
            return &f;
    return nullptr;
}

const TelegramLoginStrip::Field* TelegramLoginStrip::field_of(const QObject* widget) const
{
    for (const auto& f : fields_)
        if (f.edit == widget)
            return &f;
    return nullptr;
}

bool TelegramLoginStrip::shows_placeholder(const QLineEdit* field) const
{
    const auto* f = field_of(field);
    return f && f->shows_placeholder;
}

// The phone text is looked up at each call, so it follows the current language.
QString TelegramLoginStrip::placeholder_of(const Field& f) const
{
    return f.placeholder.isEmpty() ? tr_text("tg_phone") : f.placeholder;
}

// Sets the flag before the text, because setText emits textChanged at once. The echo mode must be
// Normal, or the placeholder would appear as dots.
void TelegramLoginStrip::show_placeholder(Field& f)
{
    f.shows_placeholder = true;
    f.edit->setEchoMode(QLineEdit::Normal);
    f.edit->setText(placeholder_of(f));
    color_entry(f.edit, PLACEHOLDER_COLOR);
}

// Changes the look and the flag but not the text: callers clear or set the text themselves.
void TelegramLoginStrip::show_typed(Field& f, bool masked)
{
    f.shows_placeholder = false;
    f.edit->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    color_entry(f.edit, TYPED_COLOR);
}

// Reacts to focus changes of the three edits and always ends in the base filter, so the edit still
// gets the event for its own focus handling.
bool TelegramLoginStrip::eventFilter(QObject* watched, QEvent* event)
{
    auto* f = field_of(watched);
    if (!f || (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut))
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) {
        // The placeholder is real text and must be removed before typing. The first entry is
        // masked, also in the phone and code fields.
        if (f->shows_placeholder) {
            f->edit->clear();
            show_typed(*f, true);
        } else if (f->unmask_on_focus) {
            show_typed(*f, false); // readable while editing
        }
    } else if (f->edit->text().isEmpty()) {
        // Leaving the field empty brings the placeholder back; text made of spaces counts as
        // typed.
        show_placeholder(*f);
    } else if (f->unmask_on_focus) {
        show_typed(*f, true);
    }
    return QWidget::eventFilter(watched, event);
}
