#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

class TdClient;

// One entry of the forwarding directory: a group or channel the account is in.
struct TelegramGroup
{
    std::int64_t peer_id = 0; // TDLib's chat id, already in marked form (-100..., -...)
    std::string name;         // as Telegram gives it; "?" when it has none
    std::string kind;         // "Channel", "Supergroup" or "Group"
    int members = 0;          // 0 when unknown
    bool operator==(const TelegramGroup&) const = default;
};

// On the loop: the account's basic groups, supergroups and channels among its first 200
// chats, in Telegram's order, names as Telegram gives them (empty when none). Nothing after
// a failure, whose text goes to *error.
boost::asio::awaitable<std::optional<std::vector<TelegramGroup>>>
fetch_tg_groups(std::shared_ptr<TdClient> client, std::string* error);
