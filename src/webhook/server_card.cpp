#include "webhook/server_card.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/localisation.hpp"
#include "base/version.hpp"
#include "ui/message_boxes.hpp"
#include "ui/widget_kit.hpp"

namespace {

const QString VERSION_TEXT = QString("Velquor v") + VELQUOR_VERSION_SHORT;
const QString READY_TEXT = "  ● Ready  |  " + VERSION_TEXT;
const QString RUNNING_TEXT = "  ● Running  |  " + VERSION_TEXT;

QLabel* label(QWidget* parent, const QString& text, const QFont& font, std::string_view color)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setStyleSheet(QString("color: %1;").arg(qstr(color)));
    return l;
}

void set_label_color(QLabel* l, const QString& text, const QString& color)
{
    l->setText(text);
    l->setStyleSheet(QString("color: %1;").arg(color));
    l->setProperty("vq_color", color);
}

QString entry_sheet(bool focus_border)
{
    QString s = QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                        "padding: 2px 3px; }")
                    .arg(qstr(THEME.input_bg), qstr(THEME.text_primary), qstr(THEME.input_border));
    if (focus_border)
        s += QString("QLineEdit:focus { border: 1px solid %1; }").arg(qstr(THEME.primary));
    return s;
}

// An amber line on a pale amber ground: a warning that needs no answer.
QLabel* note_label(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFont(ui_font(8));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QString("QLabel { color: %1; background: %2; border: 1px solid %3; "
                             "padding: 2px 6px; }")
                         .arg(QString::fromStdString(darken_color(THEME.warning, 0.4)),
                              qstr(THEME.warning_bg), qstr(THEME.warning)));
    l->hide();
    return l;
}

bool url_copyable(const QString& url) { return url.startsWith("http"); }

} // namespace

ServerCard::ServerCard(ServerLifecycle& lifecycle, bool is_admin, MessageBoxes& boxes,
                       std::function<void()> show_instructions, QWidget* parent)
    : QWidget(parent)
    , lifecycle_(lifecycle)
    , boxes_(boxes)
    , show_instructions_(std::move(show_instructions))
{
    setObjectName("vq_server_card");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto [shadow, card] = create_card(this, QString::fromStdString(get_text("webhook_server")));
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 4, 12, 10);
    // Tight rows: on a short screen every pixel here is one the alerts table loses.
    box->setSpacing(3);

    auto* row1 = new QHBoxLayout;
    row1->setSpacing(0);
    row1->addWidget(
        label(card, QString::fromStdString(get_text("port")), ui_font(9), THEME.text_secondary));
    row1->addSpacing(6);
    port_entry_ = new QLineEdit(card);
    port_entry_->setObjectName("vq_port_entry");
    port_entry_->setFont(mono_font(9));
    port_entry_->setStyleSheet(entry_sheet(true));
    port_entry_->setFixedWidth(port_entry_->fontMetrics().horizontalAdvance("000000") + 12);
    port_entry_->setText(QString::number(is_admin ? 80 : 8080));
    row1->addWidget(port_entry_);
    row1->addSpacing(10);
    server_btn_ = create_modern_button(
        card, QString::fromStdString(get_text("start_server")), [this] { toggle_server(); },
        "primary", "▶");
    server_btn_->setObjectName("vq_server_btn");
    row1->addWidget(server_btn_);
    row1->addStretch();
    auto* guide = create_modern_button(
        card, "",
        [this] {
            if (show_instructions_)
                show_instructions_();
        },
        "blue", "📖");
    guide->setObjectName("vq_instructions_btn");
    guide->setToolTip(QString::fromStdString(get_text("setup_guide")));
    row1->addWidget(guide);
    box->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->setSpacing(6);
    row2->addWidget(label(card, "URL:", ui_font(9), THEME.text_secondary));
    url_entry_ = new QLineEdit(card);
    url_entry_->setObjectName("vq_url_entry");
    url_entry_->setReadOnly(true);
    url_entry_->setFont(mono_font(8));
    url_entry_->setStyleSheet(entry_sheet(false));
    url_entry_->setText(QString::fromStdString(lifecycle_.webhook_url()));
    row2->addWidget(url_entry_, 1);
    copy_url_btn_ = create_modern_button(
        card, "",
        [this] {
            QGuiApplication::clipboard()->setText(url_entry_->text());
            copied_label_->show();
            copied_timer_->start();
        },
        "secondary", "📋");
    copy_url_btn_->setObjectName("vq_copy_url_btn");
    copy_url_btn_->setToolTip(QString::fromStdString(get_text("copy_url")));
    copy_url_btn_->setEnabled(url_copyable(url_entry_->text()));
    row2->addWidget(copy_url_btn_);
    copied_label_ = new QLabel("✅ Copied", card);
    copied_label_->setObjectName("vq_copied_label");
    copied_label_->setFont(ui_font(8));
    copied_label_->setStyleSheet(QString("color: %1;").arg(qstr(THEME.success)));
    copied_label_->hide();
    row2->addWidget(copied_label_);
    copied_timer_ = new QTimer(this);
    copied_timer_->setSingleShot(true);
    copied_timer_->setInterval(COPIED_SHOWN_MS);
    connect(copied_timer_, &QTimer::timeout, copied_label_, &QWidget::hide);
    box->addLayout(row2);

    notes_ = new QVBoxLayout;
    notes_->setSpacing(4);
    private_note_ = note_label(card, "vq_private_note");
    private_note_->setText(QString::fromStdString(get_text("url_private_note")));
    notes_->addWidget(private_note_);
    port_note_ = note_label(card, "vq_port_note");
    notes_->addWidget(port_note_);
    box->addLayout(notes_);

    status_label_ = label(card, QString::fromStdString(get_text("server_not_running")), ui_font(8),
                          THEME.text_muted);
    status_label_->setObjectName("vq_status_label");
    box->addWidget(status_label_);
    // The access card tells its own problems.
    if (const auto& refusal = lifecycle_.settings_refusal())
        set_label_color(status_label_,
                        QString::fromStdString("❌ " + get_text("server_refused"))
                            .replace("{error}", QString::fromStdString(*refusal)),
                        qstr(THEME.error));
    status_label_->setWordWrap(true);

    outer->addWidget(shadow);

    blink_timer_ = new QTimer(this);
    blink_timer_->setSingleShot(true);
    connect(blink_timer_, &QTimer::timeout, this, [this] { _blink_step(); });
}

void ServerCard::set_status_line(StatusLine line)
{
    status_line_ = std::move(line);
    if (lifecycle_.server_running())
        _start_status_blink();
    else
        show_status_line(READY_TEXT, "#EF4444");
}

void ServerCard::show_status_line(const QString& text, const QString& color)
{
    if (status_line_)
        status_line_(text, color);
}

void ServerCard::toggle_server()
{
    if (lifecycle_.server_running())
        stop_server();
    else
        start_server();
}

void ServerCard::start_server()
{
    lifecycle_.start_server(port_entry_->text().toStdString(), *this);
}

void ServerCard::stop_server() { lifecycle_.stop_server(*this); }

bool ServerCard::confirm_port_80(const std::string& title, const std::string& text)
{
    return boxes_.question(window(), QString::fromStdString(title), QString::fromStdString(text));
}

void ServerCard::show_error(const std::string& title, const std::string& text)
{
    boxes_.error(window(), QString::fromStdString(title), QString::fromStdString(text));
}

void ServerCard::set_port(int port) { port_entry_->setText(QString::number(port)); }

void ServerCard::set_webhook_url(const std::string& url)
{
    url_entry_->setText(QString::fromStdString(url));
    url_entry_->setCursorPosition(0);
    copy_url_btn_->setEnabled(url_copyable(url_entry_->text()));
}

void ServerCard::show_reach_notes(bool running, int port)
{
    private_note_->setVisible(running && lifecycle_.address_private());
    port_note_->setText(
        QString::fromStdString(get_text("url_port_note")).replace("{port}", QString::number(port)));
    port_note_->setVisible(running && port != 80 && port != 443);
}

void ServerCard::show_local_ip_status(const std::string& text)
{
    set_label_color(status_label_, QString::fromStdString(text), qstr(THEME.error));
}

void ServerCard::server_started(int port, const std::string&)
{
    server_btn_->setText("■ STOP");
    set_button_colors(server_btn_, qstr(THEME.error));
    // The pointer passing over must not bring back the stopped colour.
    add_hover_effect(server_btn_, qstr(THEME.error));
    set_label_color(status_label_, "✅ Running on port " + QString::number(port),
                    qstr(THEME.success));
    show_reach_notes(true, port);
    _start_status_blink();
}

void ServerCard::server_stopped()
{
    server_btn_->setText("▶ " + QString::fromStdString(get_text("start_server")));
    set_button_colors(server_btn_, qstr(THEME.primary));
    add_hover_effect(server_btn_, qstr(THEME.primary));
    set_label_color(status_label_, QString::fromStdString(get_text("server_not_running")),
                    qstr(THEME.text_muted));
    show_status_line(READY_TEXT, "#EF4444");
    show_reach_notes(false, 0);
    blink_timer_->stop();
}

void ServerCard::connectivity_changed(bool online, int port)
{
    QMetaObject::invokeMethod(
        this,
        [this, online, port] {
            // A change found just before a stop must not overwrite "Server not running".
            if (!lifecycle_.server_running())
                return;
            if (online)
                set_label_color(status_label_, "✅ Running on port " + QString::number(port),
                                qstr(THEME.success));
            else {
                set_label_color(status_label_, "⚠️ No internet!", qstr(THEME.error));
                if (on_offline_)
                    on_offline_(port);
            }
        },
        Qt::QueuedConnection);
}

void ServerCard::_start_status_blink()
{
    _blink_state = true;
    _blink_step();
}

void ServerCard::_blink_step()
{
    if (!lifecycle_.server_running()) {
        show_status_line(READY_TEXT, "#EF4444");
        return;
    }
    show_status_line(RUNNING_TEXT, _blink_state ? "#10B981" : "#059669");
    _blink_state = !_blink_state;
    blink_timer_->start(1000);
}

bool ServerCard::blink_active() const { return blink_timer_->isActive(); }
