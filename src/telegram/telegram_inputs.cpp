#include "telegram/telegram_inputs.hpp"

void TelegramInputs::set_phone_field(std::string text)
{
    std::lock_guard lock(values_mutex_);
    phone_field_ = std::move(text);
}

void TelegramInputs::set_forward_enabled(bool enabled)
{
    std::lock_guard lock(values_mutex_);
    forward_enabled_ = enabled;
}

void TelegramInputs::set_message_box(std::string text)
{
    std::lock_guard lock(values_mutex_);
    template_ = std::move(text);
    from_tab_ = true;
}

void TelegramInputs::restore(bool forward_enabled, std::string message_template)
{
    std::lock_guard lock(values_mutex_);
    forward_enabled_ = forward_enabled;
    template_ = std::move(message_template);
}

std::string TelegramInputs::phone_field() const
{
    std::lock_guard lock(values_mutex_);
    return phone_field_;
}

TelegramInputs::Forwarding TelegramInputs::forwarding() const
{
    std::lock_guard lock(values_mutex_);
    return {forward_enabled_, template_};
}

std::optional<std::string> TelegramInputs::message_box() const
{
    std::lock_guard lock(values_mutex_);
    if (!from_tab_)
        return std::nullopt;
    return template_;
}
