#include "shell/about_tab.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "base/localisation.hpp"
#include "base/version.hpp"
#include "ui/message_boxes.hpp"
#include "ui/widget_kit.hpp"

const char* const AboutTab::SAMPLE_ALERT =
    "Close@1234\nOpen@BUY@0.1@5678\nXAUUSD\nPRICE@2750.50\n3000\n3000";

namespace {

QGroupBox* titled_frame(QWidget* parent, const QString& title, double points)
{
    // '&' would mark a shortcut in a group box title ("Contact & Links").
    auto* box = new QGroupBox(QString(title).replace('&', "&&"), parent);
    box->setObjectName("vq_about_card");
    box->setFont(ui_font(points, true));
    box->setStyleSheet(
        QString("QGroupBox#vq_about_card { background: %1; border: 1px solid %2; "
                "margin: 0; padding-top: %3px; }"
                "QGroupBox#vq_about_card::title { subcontrol-origin: padding; "
                "subcontrol-position: top left; color: #333; padding: 3px 0 0 4px; }")
            .arg(qstr(THEME.card), qstr(THEME.card_border))
            .arg(QFontMetrics(box->font()).height() + 4));
    return box;
}

QLabel* text_label(QWidget* parent, const QString& text, const QFont& font, const QString& color)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setStyleSheet(QString("color: %1;").arg(color));
    return l;
}

QString text_of(const char* key) { return QString::fromStdString(get_text(key)); }

const char* restart_message(std::string_view code)
{
    if (code == "vi")
        return "Đã đổi ngôn ngữ! Vui lòng khởi động lại ứng dụng.";
    if (code == "zh")
        return "语言已更改！请重新启动应用程序。";
    return "Language changed! Please restart the application.";
}

} // namespace

AboutTab::AboutTab(const ContactLinks& links, const QPixmap& logo,
                   std::function<MessageBoxes&()> boxes, std::function<void()> show_instructions,
                   std::filesystem::path language_file, QWidget* parent)
    : QWidget(parent)
    , boxes_(std::move(boxes))
    , show_instructions_(std::move(show_instructions))
    , language_file_(language_file.empty() ? language_file_path() : std::move(language_file))
{
    setObjectName("vq_about_tab");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    build_product_card(logo);
    build_language_card();
    build_guide_card();
    build_contact_card(links);
    layout->addStretch();
}

void AboutTab::build_product_card(const QPixmap& logo)
{
    auto* card = titled_frame(this, " Velquor ", 10);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(10, 8, 10, 8);
    box->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    if (!logo.isNull()) {
        auto* image = new QLabel(card);
        image->setPixmap(logo);
        row->addWidget(image);
    }
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    names->addWidget(text_label(card, QString("Velquor v") + VELQUOR_VERSION, ui_font(11, true),
                                qstr(THEME.tab_active_fg)));
    names->addWidget(text_label(card, "Connect TradingView with MT4/MT5/Telegram via Webhook",
                                ui_font(8), "#666"));
    row->addLayout(names);
    row->addStretch();
    box->addLayout(row);
    box->addSpacing(6);
    auto* desc = text_label(card, text_of("about_desc"), ui_font(8), "#555");
    desc->setWordWrap(true);
    // Wrapped labels get their height from the wrap width; a group box does not pass it on.
    desc->setFixedSize(400, desc->heightForWidth(400));
    box->addWidget(desc);
    box->addSpacing(4);
    auto* features =
        text_label(card, text_of("about_features"), ui_font(8, true), qstr(THEME.tab_active_fg));
    features->setWordWrap(true);
    features->setFixedSize(400, features->heightForWidth(400));
    box->addWidget(features);
    layout()->addWidget(card);
}

void AboutTab::build_language_card()
{
    auto* card = titled_frame(this, " " + text_of("language") + " ", 9);
    auto* row = language_row_ = new QHBoxLayout(card);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(12);
    lang_var_ = new QButtonGroup(this);
    const auto current = current_language();
    for (const auto& lang : LANGUAGES()) {
        const auto name = lang.texts->find("name");
        const QString caption = name != lang.texts->end() ? qstr(name->second) : qstr(lang.code);
        auto* radio = new QRadioButton(caption, card);
        radio->setObjectName("vq_lang_" + qstr(lang.code));
        radio->setProperty("vq_code", qstr(lang.code));
        radio->setFont(ui_font(9));
        radio->setCursor(Qt::PointingHandCursor);
        radio->setStyleSheet(QString("background: %1;").arg(qstr(THEME.card)));
        radio->setChecked(lang.code == current);
        lang_var_->addButton(radio);
        row->addWidget(radio);
    }
    row->addStretch();
    auto* apply = new QPushButton("Apply", card);
    apply->setObjectName("vq_apply_lang");
    apply->setFont(ui_font(8, true));
    apply->setCursor(Qt::PointingHandCursor);
    set_button_colors(apply, qstr(THEME.primary), "#FFFFFF");
    set_button_shape(apply, 10, 1, qstr(THEME.primary), "#FFFFFF");
    add_hover_effect(apply, qstr(THEME.primary), "#eb8730");
    connect(apply, &QPushButton::clicked, this, [this] { _apply_lang(); });
    row->addWidget(apply);
    layout()->addWidget(card);
}

void AboutTab::show_language_problem(const std::string& problem)
{
    if (!language_problem_) {
        auto* card = language_row_->parentWidget();
        language_problem_ = text_label(this, {}, ui_font(8), qstr(THEME.error));
        language_problem_->setObjectName("vq_language_problem");
        language_problem_->setWordWrap(true);
        auto* box = static_cast<QVBoxLayout*>(layout());
        box->insertWidget(box->indexOf(card) + 1, language_problem_);
    }
    language_problem_->setText("⚠️ " + QString::fromStdString(problem) +
                               ". English is used; applying a language keeps the file aside.");
}

void AboutTab::add_notifications_switch(bool on, std::function<void(bool)> changed)
{
    if (notifications_switch_)
        return;
    auto* parent = language_row_->parentWidget();
    // A short caption beside Apply: a row of its own would cost the quick guide its room
    // on a short screen.
    notifications_switch_ = new QCheckBox("🔔 " + text_of("notifications_short"), parent);
    notifications_switch_->setToolTip(text_of("notifications_switch"));
    notifications_switch_->setObjectName("vq_notifications");
    notifications_switch_->setFont(ui_font(9));
    notifications_switch_->setCursor(Qt::PointingHandCursor);
    notifications_switch_->setStyleSheet(QString("background: %1;").arg(qstr(THEME.card)));
    notifications_switch_->setChecked(on);
    connect(notifications_switch_, &QCheckBox::toggled, this,
            [changed = std::move(changed)](bool checked) {
                if (changed)
                    changed(checked);
            });
    language_row_->addWidget(notifications_switch_);
}

void AboutTab::build_guide_card()
{
    auto* card = titled_frame(this, " " + text_of("about_quick_guide") + " ", 9);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(10, 6, 10, 6);
    box->setSpacing(1);
    for (int step = 1; step <= 4; ++step) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        const auto key = [step](const char* part) {
            return "about_step" + std::to_string(step) + "_" + part;
        };
        row->addWidget(text_label(card, QString("%1.").arg(step), ui_font(9), "#000"));
        row->addWidget(text_label(card, QString::fromStdString(get_text(key("title"))),
                                  ui_font(9, true), "#333"));
        auto* desc = text_label(card, "— " + QString::fromStdString(get_text(key("desc"))),
                                ui_font(8), "#777");
        row->addWidget(desc, 1);
        box->addLayout(row);
    }
    box->addSpacing(6);
    box->addWidget(text_label(card, text_of("about_signal_format"), ui_font(8, true), "#333"));
    box->addSpacing(2);
    auto* sample = new QPlainTextEdit(card);
    sample->setObjectName("vq_sample_alert");
    sample->setFont(mono_font(8));
    sample->setStyleSheet("QPlainTextEdit { background: #f5f5f5; border: 1px solid #999; }");
    sample->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    sample->setPlainText(SAMPLE_ALERT);
    sample->setReadOnly(true);
    sample->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sample->setFixedHeight(QFontMetrics(sample->font()).lineSpacing() * 6 +
                           2 * static_cast<int>(sample->document()->documentMargin()) + 4);
    box->addWidget(sample);
    box->addSpacing(4);
    auto* full = new QPushButton(text_of("about_full_instructions"), card);
    full->setObjectName("vq_full_instructions");
    full->setFont(ui_font(8, true));
    full->setCursor(Qt::PointingHandCursor);
    set_button_colors(full, "#2196F3", "#FFFFFF");
    set_button_shape(full, 8, 2, "#2196F3", "#FFFFFF");
    add_hover_effect(full, "#2196F3", "#42a5f4");
    connect(full, &QPushButton::clicked, this, [this] { show_instructions_(); });
    box->addWidget(full, 0, Qt::AlignLeft);
    layout()->addWidget(card);
}

void AboutTab::build_contact_card(const ContactLinks& d)
{
    auto* card = titled_frame(this, " " + text_of("about_contact") + " ", 9);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(10, 6, 10, 6);
    box->setSpacing(1);
    std::string email = d.support_email;
    if (email.rfind("mailto:", 0) == 0)
        email.erase(0, 7);
    const std::pair<const char*, std::pair<std::string, std::string>> links[] = {
        {"Website", {d.home_url, d.home_url}},       {"WhatsApp", {d.whatsapp_url, d.whatsapp_url}},
        {"YouTube", {d.youtube_url, d.youtube_url}}, {"Telegram", {d.telegram_url, d.telegram_url}},
        {"Email", {email, "mailto:" + email}},
    };
    for (const auto& [name, addr] : links) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(text_label(card, QString(name) + ":", ui_font(9, true), "#333"));
        auto* link = text_label(card, QString::fromStdString(addr.first), ui_font(8), "#1565c0");
        link->setObjectName(QString("vq_link_") + name);
        link->setCursor(Qt::PointingHandCursor);
        link->setProperty("vq_url", QString::fromStdString(addr.second));
        link->installEventFilter(this);
        row->addWidget(link, 1);
        box->addLayout(row);
    }
    layout()->addWidget(card);
}

void AboutTab::add_history_card(std::function<void()> delete_history)
{
    if (delete_history_btn_)
        return;
    delete_history_ = std::move(delete_history);
    auto* card = titled_frame(this, " " + text_of("about_history") + " ", 9);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    auto* desc = text_label(card, text_of("about_history_desc"), ui_font(8), "#555");
    desc->setObjectName("vq_history_desc");
    desc->setWordWrap(true);
    row->addWidget(desc, 1);
    delete_history_btn_ = create_modern_button(
        card, text_of("delete_history"), [this] { _delete_history(); }, "danger");
    delete_history_btn_->setObjectName("vq_delete_history");
    row->addWidget(delete_history_btn_, 0, Qt::AlignVCenter);
    // Before the stretch that keeps the cards at the top.
    auto* box = static_cast<QVBoxLayout*>(layout());
    box->insertWidget(box->count() - 1, card);
}

void AboutTab::_delete_history()
{
    if (!delete_history_)
        return;
    if (!boxes_().question(window(), "Delete history",
                           "Delete every alert and Expert Advisor report kept in the alert "
                           "history? This cannot be undone.\n\nThe alerts table keeps the "
                           "rows of this run until Clear."))
        return;
    delete_history_();
}

bool AboutTab::eventFilter(QObject* watched, QEvent* event)
{
    auto* link = qobject_cast<QLabel*>(watched);
    if (link && link->property("vq_url").isValid()) {
        switch (event->type()) {
        case QEvent::Enter:
            link->setStyleSheet("color: #0d47a1;");
            break;
        case QEvent::Leave:
            link->setStyleSheet("color: #1565c0;");
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                // A link the system cannot open does nothing visible.
                QDesktopServices::openUrl(QUrl(link->property("vq_url").toString()));
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

std::string AboutTab::selected_language() const
{
    auto* checked = lang_var_->checkedButton();
    return checked ? checked->property("vq_code").toString().toStdString() : current_language();
}

void AboutTab::select_language(const std::string& code)
{
    for (auto* b : lang_var_->buttons())
        if (b->property("vq_code").toString().toStdString() == code)
            b->setChecked(true);
}

void AboutTab::_apply_lang()
{
    const auto code = selected_language();
    if (code == current_language())
        return;
    if (const auto failed = save_language(code, language_file_))
        boxes_().warning(window(), "Language",
                         "Language not saved: " + QString::fromStdString(*failed));
    else
        boxes_().information(window(), "Language", QString::fromUtf8(restart_message(code)));
}
