#pragma once

#include <functional>
#include <string>

#include <QString>
#include <QWidget>

#include "webhook/server_lifecycle.hpp"

class MessageBoxes;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The "Webhook Server" card: the port, the start/stop button, the webhook URL and the
// server's state, and the blinking "Running" line it hands to the window's status bar.
// UI thread, except connectivity_changed (monitor thread), which queues.
class ServerCard : public QWidget, public ServerLifecycleView
{
public:
    // Where the status bar line goes: its text and colour.
    using StatusLine = std::function<void(const QString& text, const QString& color)>;

    ServerCard(ServerLifecycle& lifecycle, bool is_admin, MessageBoxes& boxes,
               std::function<void()> show_instructions, QWidget* parent = nullptr);

    // Takes the status bar line and shows the current state in it at once.
    static constexpr int COPIED_SHOWN_MS = 2000;

    void set_status_line(StatusLine line);
    // UI thread: the running server lost its internet connection.
    void set_on_offline(std::function<void(int port)> hook) { on_offline_ = std::move(hook); }

    void toggle_server();
    void start_server();
    void stop_server();

    // ServerLifecycleView
    bool confirm_port_80(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    void set_port(int port) override;
    void set_webhook_url(const std::string& url) override;
    void show_local_ip_status(const std::string& text) override;
    void server_started(int port, const std::string& url) override;
    void server_stopped() override;
    void connectivity_changed(bool online, int port) override;

    // The notes under the URL row: amber lines that say why TradingView cannot post to the
    // URL. Other settings of the card may add their own widgets here.
    QBoxLayout* notes() const { return notes_; }

    QLineEdit* port_entry() const { return port_entry_; }
    QLineEdit* url_entry() const { return url_entry_; }
    QPushButton* server_btn() const { return server_btn_; }
    QLabel* status_label() const { return status_label_; }
    QPushButton* copy_url_btn() const { return copy_url_btn_; }
    QLabel* private_note() const { return private_note_; }
    QLabel* port_note() const { return port_note_; }
    bool blink_active() const;

private:
    void _start_status_blink();
    void _blink_step();
    void show_status_line(const QString& text, const QString& color);
    void show_reach_notes(bool running, int port);

    ServerLifecycle& lifecycle_;
    MessageBoxes& boxes_;
    std::function<void()> show_instructions_;
    std::function<void(int)> on_offline_;
    QLabel* copied_label_ = nullptr;
    QTimer* copied_timer_ = nullptr;
    StatusLine status_line_;
    QLineEdit* port_entry_ = nullptr;
    QLineEdit* url_entry_ = nullptr;
    QPushButton* server_btn_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* copy_url_btn_ = nullptr;
    QBoxLayout* notes_ = nullptr;
    QLabel* private_note_ = nullptr;
    QLabel* port_note_ = nullptr;
    QTimer* blink_timer_ = nullptr;
    bool _blink_state = true;
};
