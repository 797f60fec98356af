/*
 * Builds the list of groups and channels by asking TDLib for the chat ids, then for each chat and
 * its member count, one request at a time. Entries keep the order of the ids, and other kinds of
 * chat are passed over. If the id list or a chat cannot be fetched the whole result is given up,
 * while a failed count only leaves that number at 0.
 */
#include "telegram/group_listing.hpp"

#include <nlohmann/json.hpp>

#include "telegram/td_client.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr int MAX_DIALOGS = 200;

// Empty for a missing field and for one of another type, where json's own value() would throw.
std::string string_field(const json& object, const char* field)
{
    const auto it = object.find(field);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A failed count is an unknown one.
asio::awaitable<int> member_count(std::shared_ptr<TdClient> client, json request)
{
    auto answer = co_await client->request(std::move(request));
    co_return answer.ok() ? static_cast<int>(td_int(answer.value, "member_count")) : 0;
}

} // namespace

// error must stay valid until the coroutine ends, as it is written after suspensions; success
// leaves it untouched.
asio::awaitable<std::optional<std::vector<TelegramGroup>>>
fetch_tg_groups(std::shared_ptr<TdClient> client, std::string* error)
{
    if (!client) {
        *error = "not connected";
        co_return std::nullopt;
    }
    json chats_request = {
        {"@type", "getChats"}, {"chat_list", {{"@type", "chatListMain"}}}, {"limit", MAX_DIALOGS}};
    auto chats = co_await client->request(std::move(chats_request));
    if (!chats.ok()) {
        *error = chats.error->message;
        co_return std::nullopt;
    }
    std::vector<TelegramGroup> groups;
    const auto ids = chats.value.value("chat_ids", json::array());
    int seen = 0;
    for (const auto& id_value : ids) {
        // Should the answer exceed the limit asked for, 200 ids pass and the 201st ends the loop.
        if (++seen > MAX_DIALOGS)
            break;
        // An id given as text, such as "-100123", goes through td_int, which wants an object and a
        // field name, hence the one-field wrapper.
        const std::int64_t id = id_value.is_number_integer() ? id_value.get<std::int64_t>()
                                                             : td_int({{"id", id_value}}, "id");
        json chat_request = {{"@type", "getChat"}, {"chat_id", id}};
        auto chat = co_await client->request(std::move(chat_request));
        if (!chat.ok()) {
            *error = chat.error->message;
            co_return std::nullopt;
        }
        const auto type = chat.value.value("type", json::object());
        const std::string type_name = string_field(type, "@type");
        TelegramGroup group;
        group.peer_id = td_int(chat.value, "id");
        group.name = string_field(chat.value, "title");
        if (type_name == "chatTypeBasicGroup") {
            group.kind = "Group";
            json query = {{"@type", "getBasicGroup"},
                          {"basic_group_id", td_int(type, "basic_group_id")}};
            group.members = co_await member_count(client, std::move(query));
        } else if (type_name == "chatTypeSupergroup") {
            group.kind = type.value("is_channel", false) ? "Channel" : "Supergroup";
            const auto sg_id = td_int(type, "supergroup_id");
            json query = {{"@type", "getSupergroup"}, {"supergroup_id", sg_id}};
            group.members = co_await member_count(client, std::move(query));
            if (group.members == 0) { // 0 means unknown there; the full info knows
                // Also reached when the first count failed, so such a chat costs three requests
                // instead of two.
                json full = {{"@type", "getSupergroupFullInfo"}, {"supergroup_id", sg_id}};
                group.members = co_await member_count(client, std::move(full));
            }
        } else {
            continue; // private chats, bots, secret chats
        }
        groups.push_back(std::move(group));
    }
    co_return groups;
}
