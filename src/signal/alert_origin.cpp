#include "signal/alert_origin.hpp"

std::string_view source_name(AlertSource source)
{
    switch (source) {
    case AlertSource::Telegram:
        return "telegram";
    case AlertSource::Relay:
        return "relay";
    case AlertSource::Webhook:
        break;
    }
    return "webhook";
}

std::optional<AlertSource> source_from_name(std::string_view name)
{
    for (const auto source : {AlertSource::Webhook, AlertSource::Telegram, AlertSource::Relay})
        if (source_name(source) == name)
            return source;
    return std::nullopt;
}
