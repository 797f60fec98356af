#include "telegram/td_errors.hpp"

#include <array>
#include <string_view>

#include "telegram/td_client.hpp"

namespace {

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Digits right after the prefix, when there are any.
std::optional<int> number_after(std::string_view text, std::string_view prefix)
{
    const auto at = text.find(prefix);
    if (at == std::string_view::npos)
        return std::nullopt;
    long long value = 0;
    bool any = false;
    for (std::size_t i = at + prefix.size(); i < text.size() && text[i] >= '0' && text[i] <= '9';
         ++i) {
        any = true;
        value = value * 10 + (text[i] - '0');
        if (value > 1'000'000'000)
            return std::nullopt;
    }
    return any ? std::optional<int>(static_cast<int>(value)) : std::nullopt;
}

} // namespace

std::optional<int> flood_wait_seconds(const TdError& error)
{
    if (auto seconds = number_after(error.message, "FLOOD_WAIT_"))
        return seconds;
    if (error.code == 429) {
        if (auto seconds = number_after(error.message, "retry after "))
            return seconds;
    }
    return std::nullopt;
}

ClassifiedError classify_td_error(const TdError& error)
{
    if (auto seconds = flood_wait_seconds(error))
        return {TdFailure::FloodWait, *seconds};
    const std::string_view m = error.message;
    if (contains(m, "PHONE_NUMBER_INVALID"))
        return {TdFailure::InvalidPhone};
    if (contains(m, "PHONE_CODE_INVALID") || contains(m, "PHONE_CODE_EXPIRED"))
        return {TdFailure::InvalidCode};
    if (contains(m, "PASSWORD_HASH_INVALID"))
        return {TdFailure::WrongPassword};
    static constexpr std::array<std::string_view, 6> forbidden = {
        "Have no write access to the chat",
        "Need administrator rights in the channel chat",
        "CHAT_WRITE_FORBIDDEN",
        "CHAT_ADMIN_REQUIRED",
        "CHAT_SEND_PLAIN_FORBIDDEN",
        "CHAT_RESTRICTED"};
    for (const auto part : forbidden)
        if (contains(m, part))
            return {TdFailure::NoPermission};
    return {};
}
