#pragma once

#include <mutex>
#include <optional>
#include <string>

// Copies of what the Telegram widgets hold, kept current by the UI thread, so that request
// threads and the loop read them without touching a widget. Any thread.
class TelegramInputs
{
public:
    struct Forwarding
    {
        bool enabled = false;
        std::string message_template; // the message box's whole text, untrimmed
    };

    void set_phone_field(std::string text);
    void set_forward_enabled(bool enabled);
    // The message box's text; from the first call on, saves write it as "msg_template".
    void set_message_box(std::string text);
    // Values restored without a Telegram tab (headless): used, never saved.
    void restore(bool forward_enabled, std::string message_template);

    std::string phone_field() const;
    Forwarding forwarding() const;
    // The box text when a Telegram tab has set it.
    std::optional<std::string> message_box() const;

private:
    mutable std::mutex values_mutex_; // guards everything below
    std::string phone_field_;
    bool forward_enabled_ = false;
    std::string template_;
    bool from_tab_ = false;
};
