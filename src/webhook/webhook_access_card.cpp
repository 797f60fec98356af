#include "webhook/webhook_access_card.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "base/localisation.hpp"
#include "base/settings_file.hpp"
#include "ui/widget_kit.hpp"

namespace {

QString text(const char* key) { return QString::fromStdString(get_text(key)); }

std::vector<std::string> split_sources(const QString& entry)
{
    std::vector<std::string> out;
    for (const auto& part : entry.split(QRegularExpression("[,;\\s]+"), Qt::SkipEmptyParts))
        out.push_back(part.toStdString());
    return out;
}

QString join_sources(const std::vector<std::string>& sources)
{
    QStringList parts;
    for (const auto& s : sources)
        parts << QString::fromStdString(s);
    return parts.join(", ");
}

} // namespace

WebhookAccessCard::WebhookAccessCard(WebhookAccess& access, std::filesystem::path settings_file,
                                     QWidget* parent)
    : QWidget(parent)
    , access_(access)
    , settings_file_(std::move(settings_file))
{
    setObjectName("vq_webhook_access");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    const auto entry_sheet =
        QString("QLineEdit { background: %1; color: %2; border: 1px solid "
                "%3; padding: 2px 3px; }")
            .arg(qstr(THEME.input_bg), qstr(THEME.text_primary), qstr(THEME.input_border));

    auto* token_row = new QHBoxLayout;
    token_row->setSpacing(6);
    protect_box_ = new QCheckBox(text("webhook_protect"), this);
    protect_box_->setObjectName("vq_protect_box");
    protect_box_->setFont(ui_font(9));
    token_row->addWidget(protect_box_);
    token_entry_ = new QLineEdit(this);
    token_entry_->setObjectName("vq_token_entry");
    token_entry_->setReadOnly(true);
    token_entry_->setFont(mono_font(8));
    token_entry_->setStyleSheet(entry_sheet);
    token_row->addWidget(token_entry_, 1);
    new_token_btn_ = create_modern_button(
        this, text("webhook_new_token"), [this] { new_token(); }, "blue", "🔑");
    new_token_btn_->setObjectName("vq_new_token_btn");
    token_row->addWidget(new_token_btn_);
    box->addLayout(token_row);

    auto* sources_row = new QHBoxLayout;
    sources_row->setSpacing(6);
    sources_box_ = new QCheckBox(text("webhook_allow_sources"), this);
    sources_box_->setObjectName("vq_sources_box");
    sources_box_->setFont(ui_font(9));
    sources_row->addWidget(sources_box_);
    sources_entry_ = new QLineEdit(this);
    sources_entry_->setObjectName("vq_sources_entry");
    sources_entry_->setFont(mono_font(8));
    sources_entry_->setStyleSheet(entry_sheet);
    sources_entry_->setPlaceholderText(text("webhook_sources_hint"));
    sources_row->addWidget(sources_entry_, 1);
    box->addLayout(sources_row);

    problem_label_ = new QLabel(this);
    problem_label_->setObjectName("vq_access_problem");
    problem_label_->setFont(ui_font(8));
    problem_label_->setStyleSheet(QString("color: %1;").arg(qstr(THEME.error)));
    problem_label_->setWordWrap(true);
    problem_label_->hide();
    box->addWidget(problem_label_);

    show_settings(access_.settings());
    // The file could not be read: the server stays closed until the user sets valid
    // settings here, and the unreadable file is kept aside before the first save.
    if (const auto problem = access_.problem()) {
        keep_file_aside_ = true;
        problem_label_->setText(
            text("server_refused").replace("{error}", QString::fromStdString(*problem)));
        problem_label_->show();
    }
    connect(protect_box_, &QCheckBox::toggled, this, [this](bool on) {
        // Switching on for the first time makes the secret.
        if (on && token_.empty())
            token_ = generate_webhook_token();
        apply();
    });
    connect(sources_box_, &QCheckBox::toggled, this, [this] { apply(); });
    connect(sources_entry_, &QLineEdit::editingFinished, this, [this] { apply(); });
}

void WebhookAccessCard::show_settings(const AccessSettings& settings)
{
    token_ = settings.webhook_token;
    const QSignalBlocker a(protect_box_), b(sources_box_), c(sources_entry_);
    protect_box_->setChecked(settings.require_token);
    token_entry_->setText(settings.require_token ? QString::fromStdString(token_) : QString());
    show_new_token_enabled(settings.require_token);
    sources_box_->setChecked(settings.restrict_sources);
    sources_entry_->setText(join_sources(settings.allowed_sources));
}

void WebhookAccessCard::show_fixed(const QString& note)
{
    show_settings(access_.settings());
    for (QWidget* w : std::initializer_list<QWidget*>{protect_box_, new_token_btn_, sources_box_,
                                                      sources_entry_}) {
        w->setEnabled(false);
        w->setToolTip(note);
    }
    set_button_colors(new_token_btn_, qstr(THEME.input_border));
    problem_label_->setStyleSheet(QString("color: %1;").arg(qstr(THEME.text_secondary)));
    problem_label_->setText(note);
    problem_label_->show();
}

void WebhookAccessCard::show_new_token_enabled(bool on)
{
    // A new token means nothing while none is asked for; the flat button must look it.
    new_token_btn_->setEnabled(on);
    const QString colour = on ? qstr(THEME.accent_blue) : qstr(THEME.input_border);
    set_button_colors(new_token_btn_, colour);
    add_hover_effect(new_token_btn_, colour);
}

void WebhookAccessCard::new_token()
{
    token_ = generate_webhook_token();
    apply();
}

void WebhookAccessCard::apply()
{
    AccessSettings settings;
    settings.require_token = protect_box_->isChecked();
    settings.webhook_token = token_;
    settings.restrict_sources = sources_box_->isChecked();
    settings.allowed_sources = split_sources(sources_entry_->text());
    show_new_token_enabled(settings.require_token);

    std::string error;
    if (!access_.set(settings, &error)) {
        problem_label_->setText(
            text("webhook_access_invalid").replace("{error}", QString::fromStdString(error)));
        problem_label_->show();
        // The box shows what is in force, the entry keeps what was typed to be corrected.
        const QSignalBlocker a(protect_box_), b(sources_box_);
        const auto current = access_.settings();
        protect_box_->setChecked(current.require_token);
        sources_box_->setChecked(current.restrict_sources);
        return;
    }
    std::optional<std::string> failed;
    if (keep_file_aside_) {
        failed = keep_unreadable_aside(settings_file_);
        keep_file_aside_ = failed.has_value();
    }
    if (!failed)
        failed = save_access_settings(settings_file_, settings);
    if (failed) {
        problem_label_->setText(QString::fromStdString(*failed));
        problem_label_->show();
    } else {
        problem_label_->hide();
    }
    const QString entry = sources_entry_->text();
    show_settings(settings);
    sources_entry_->setText(entry);
    if (changed_)
        changed_();
}
