#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "telegram/group_directory.hpp"

class TdClient;

// On the loop: the account's basic groups, supergroups and channels among its first 200
// chats, in Telegram's order, names as Telegram gives them (empty when none). Nothing after
// a failure, whose text goes to *error.
boost::asio::awaitable<std::optional<std::vector<TelegramGroup>>>
fetch_tg_groups(std::shared_ptr<TdClient> client, std::string* error);
