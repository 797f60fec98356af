#pragma once

#include <QString>
#include <QWidget>

#include "telegram/telegram_session.hpp"
#include "ui/ui_poster.hpp"

class MessageBoxes;
class QLabel;
class QLineEdit;
class QPushButton;
class TelegramInputs;

// The Telegram login strip shared by the two Telegram tabs: phone, code and two-step password
// fields with their grey placeholders, Send and Verify, the status line, Reconnect and Log
// Out. A view of the session; reconnects once, reconnect_delay_ms after it is built. The
// session, inputs and dialogs must outlive it. UI thread only.
class TelegramLoginStrip : public QWidget
{
public:
    TelegramLoginStrip(TelegramSession& session, TelegramInputs& inputs, const QString& saved_phone,
                       MessageBoxes& boxes, QWidget* parent = nullptr,
                       int reconnect_delay_ms = 800);
    ~TelegramLoginStrip() override;

    void tg_send_code();
    void tg_verify_code();
    void tg_reconnect();
    void tg_logout_account();
    void set_status(const StatusLine& line);

    bool shows_placeholder(const QLineEdit* field) const;

    QLineEdit* tg_phone = nullptr;
    QLineEdit* tg_otp = nullptr;
    QLineEdit* tg_2fa = nullptr;
    QPushButton* tg_btn_send_otp = nullptr;
    QPushButton* tg_btn_verify = nullptr;
    QPushButton* tg_btn_reconnect = nullptr;
    QPushButton* tg_btn_logout = nullptr;
    QLabel* tg_status_label = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Field
    {
        QLineEdit* edit;
        QString placeholder; // empty: the phone field, whose placeholder follows the language
        bool unmask_on_focus;
        bool shows_placeholder = false;
    };
    Field* field_of(const QObject* widget);
    const Field* field_of(const QObject* widget) const;
    QString placeholder_of(const Field& f) const;
    void show_placeholder(Field& f);
    void show_typed(Field& f, bool masked);
    TelegramSession::Done poster_for(std::function<void(const LoginResult&)> on_ui);

    TelegramSession& session_;
    TelegramInputs& inputs_;
    MessageBoxes& boxes_;
    Field fields_[3];
    UiPoster poster_{this};
};
