// A scripted stand-in for TDLib's JSON interface: the four functions of libtdjson, answering
// the objects Velquor relies on, with no network. Everything runs under one lock.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "stand_in_control.h"

#if defined(_WIN32)
// Imitates the asynchronous client library in memory: td_send parses a request and runs it to the
// end through handle, which queues the answer and updates before it returns, and td_receive takes
// them off one queue shared by all clients. What is answered depends on the client's authorisation
// state and on the script, which comes from the environment or from tdjson_stand_in_control.
// td_execute and the control function return their own reply directly instead of queuing it. The
// helpers expect their caller to hold the lock, since the mutex is not recursive.
#define STAND_IN_EXPORT extern "C" __declspec(dllexport)
#else
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::int64_t SUPERGROUP_BASE = -1000000000000LL;
constexpr std::int64_t SECRET_BASE = -2000000000000LL;

struct Client
{
    std::string state; // "" until the first request
    fs::path db_dir;
    // A closed client keeps its map entry, so later requests to it are dropped and the "clients"
    // query can still report it.
    bool closed = false;
};

struct World
{
    std::mutex mutex; // guards everything below
    std::condition_variable ready;
    std::deque<std::string> queue;
    json script = json::object();
    std::map<int, Client> clients;
    // Database directories in use, as path strings. setTdlibParameters adds one and close_client
    // takes it out.
    std::set<std::string> open_dirs;
    // Only the presence of a chat's key is read: it means the one flood error has been given. The
    // stored number plays no part.
    std::map<std::int64_t, int> flood_once_left;
    json requests = json::array();
    json sent = json::array();
    json executed = json::array();
    // This counter and next_message carry on across a reset, so an id from an earlier test is not
    // handed out again.
    int next_client = 1;
    std::int64_t next_message = 1000;
    bool script_loaded = false;
};

World& world()
{
    static World* w = new World(); // never destroyed: TDLib's threads would outlive it too
    return *w;
}

// One buffer per thread and per function: the pointer td_receive returns survives a td_execute on
// the same thread, and calls on other threads, until that thread receives again.
thread_local std::string receive_buffer;
thread_local std::string execute_buffer;
thread_local std::string control_buffer;

// Must hold the lock.
void load_script_from_env(World& w)
{
    if (w.script_loaded)
        return;
    // Set before the file is read, so a missing or malformed file is not tried again; the script
    // then stays an empty object.
    w.script_loaded = true;
    if (const char* file = std::getenv("TDJSON_STAND_IN_SCRIPT")) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // With exceptions turned off, bad text gives a discarded value, which fails the is_object
        // test below.
        auto parsed = json::parse(text.str(), nullptr, false);
        if (parsed.is_object())
            w.script = parsed;
    }
}

json account(const World& w) { return w.script.value("account", json::object()); }

// Takes the object by value so that it can stamp the client's id on it; with one queue for all
// clients, that id is how the receiver tells them apart.
void push(World& w, int client_id, json object)
{
    object["@client_id"] = client_id;
    w.queue.push_back(object.dump());
    w.ready.notify_all();
}

// Copies the request's @extra into the reply, which lets the sender match the two. Updates go
// straight through push and carry none.
void answer(World& w, int client_id, const json& request, json object)
{
    if (request.contains("@extra"))
        object["@extra"] = request["@extra"];
    push(w, client_id, std::move(object));
}

json error(int code, const std::string& message)
{
    return {{"@type", "error"}, {"code", code}, {"message", message}};
}

json ok() { return {{"@type", "ok"}}; }

json state_object(const World& w, const std::string& state)
{
    json s = {{"@type", state}};
    if (state == "authorizationStateWaitCode")
        s["code_info"] = {
            {"@type", "authenticationCodeInfo"},
            {"phone_number", account(w).value("phone", "")},
            {"type", {{"@type", "authenticationCodeTypeTelegramMessage"}, {"length", 5}}},
            {"timeout", 0}};
    if (state == "authorizationStateWaitPassword")
        s["password_hint"] = "";
    return s;
}

// Stores the state before queuing the update, so getAuthorizationState agrees with the last update
// queued.
void set_state(World& w, int id, const std::string& state)
{
    w.clients[id].state = state;
    push(w, id,
         {{"@type", "updateAuthorizationState"}, {"authorization_state", state_object(w, state)}});
}

fs::path binlog(const Client& c) { return c.db_dir / "td.binlog"; }

void store_authorised(const Client& c)
{
    std::ofstream out(binlog(c));
    out << R"({"authorized":true})";
}

// A missing or empty file does not parse to an object and so counts as not authorised.
bool stored_authorised(const Client& c)
{
    std::ifstream in(binlog(c));
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::parse(text.str(), nullptr, false);
    return parsed.is_object() && parsed.value("authorized", false);
}

// Logging out deletes the stored authorisation, so the next client on the directory has to log in
// again; a plain close leaves it there. The directory is released before the closed update is
// queued, so whoever receives that update can open it anew.
void close_client(World& w, int id, bool log_out)
{
    Client& c = w.clients[id];
    if (log_out) {
        set_state(w, id, "authorizationStateLoggingOut");
        std::error_code ec;
        fs::remove(binlog(c), ec);
        fs::remove(c.db_dir / "db.sqlite", ec);
    }
    set_state(w, id, "authorizationStateClosing");
    w.open_dirs.erase(c.db_dir.string());
    c.closed = true;
    set_state(w, id, "authorizationStateClosed");
}

// The script's chats, by reference (pointers into it are handed out).
const json& chats(const World& w)
{
    // Static, because the function returns a reference and needs an empty array that outlives the
    // call.
    static const json none = json::array();
    const auto it = w.script.find("chats");
    return it != w.script.end() && it->is_array() ? *it : none;
}

// Folds kind and raw id into one signed chat id, so that equal raw ids of different kinds stay
// apart. Raw id 5 becomes -1000000000005 for a channel or supergroup, -5 for a basic group,
// -1999999999995 for a secret chat, and stays 5 for anything else.
std::int64_t marked_id(const json& chat)
{
    const std::string kind = chat.value("kind", "");
    const std::int64_t raw = chat.value("raw_id", std::int64_t{0});
    if (kind == "channel" || kind == "supergroup")
        return SUPERGROUP_BASE - raw;
    if (kind == "basic")
        return -raw;
    if (kind == "secret")
        return SECRET_BASE + raw;
    return raw;
}

// The pointer leads into the script, so it must not be kept past the lock: a reset or set command
// replaces what it points to.
const json* find_chat(const World& w, std::int64_t chat_id)
{
    for (const auto& chat : chats(w))
        if (marked_id(chat) == chat_id)
            return &chat;
    return nullptr;
}

// Gives a null value for an unknown chat, which callers test with is_null.
json chat_object(const World& w, std::int64_t chat_id)
{
    const auto me = account(w);
    // The account's own chat needs no entry in the script. The test against 0 keeps a request
    // without an id from matching an account without one.
    if (chat_id == me.value("id", std::int64_t{0}) && chat_id != 0)
        return {{"@type", "chat"},
                {"id", chat_id},
                {"title", me.value("first_name", "")},
                {"type", {{"@type", "chatTypePrivate"}, {"user_id", chat_id}}}};
    const json* chat = find_chat(w, chat_id);
    if (!chat)
        return nullptr;
    const std::string kind = chat->value("kind", "");
    const std::int64_t raw = chat->value("raw_id", std::int64_t{0});
    json type;
    if (kind == "channel" || kind == "supergroup")
        type = {{"@type", "chatTypeSupergroup"},
                {"supergroup_id", raw},
                {"is_channel", kind == "channel"}};
    else if (kind == "basic")
        type = {{"@type", "chatTypeBasicGroup"}, {"basic_group_id", raw}};
    else if (kind == "secret")
        type = {{"@type", "chatTypeSecret"}, {"secret_chat_id", raw}, {"user_id", 42}};
    else
        type = {{"@type", "chatTypePrivate"}, {"user_id", raw}};
    json object = {{"@type", "chat"}, {"id", chat_id}, {"type", type}};
    if (chat->contains("title")) // TDLib leaves out what is null
        object["title"] = chat->at("title");
    return object;
}

// Group requests carry the raw id without the kind, so the prefix chooses among chats that share
// it. "super" takes in channels as well, because both are supergroups in this interface.
const json* chat_by_raw(const World& w, const char* kind_prefix, std::int64_t raw)
{
    for (const auto& chat : chats(w)) {
        const std::string kind = chat.value("kind", "");
        if (chat.value("raw_id", std::int64_t{0}) == raw && kind.rfind(kind_prefix, 0) == 0)
            return &chat;
        if (std::string(kind_prefix) == "super" && kind == "channel" &&
            chat.value("raw_id", std::int64_t{0}) == raw)
            return &chat;
    }
    return nullptr;
}

// Refusals are tested first and queue a single error. An accepted message is queued as pending,
// then answered, and its final outcome follows as a separate update, all within this one call.
void send_message(World& w, int id, const json& request)
{
    const std::int64_t chat_id = request.value("chat_id", std::int64_t{0});
    const std::string text = request.value("input_message_content", json::object())
                                 .value("text", json::object())
                                 .value("text", "");
    const json chat = chat_object(w, chat_id);
    // Stays "ok" for the account's own chat when the script does not list it.
    std::string behaviour = "ok";
    if (const json* c = find_chat(w, chat_id))
        behaviour = c->value("send", "ok");
    json record = {{"chat_id", chat_id}, {"text", text}};
    // Keeps the refused message with its reason in the sent record, then queues the error, so
    // tests see failed attempts too.
    const auto fail = [&](int code, const std::string& message) {
        record["result"] = message;
        w.sent.push_back(record);
        answer(w, id, request, error(code, message));
    };
    if (chat.is_null())
        return fail(400, "Chat not found");
    if (text.empty())
        return fail(400, "Message text must be non-empty");
    if (behaviour == "no_write")
        return fail(400, "Have no write access to the chat");
    // Both prefixes here are six characters long: "error:NO_TOPIC" answers "NO_TOPIC", and
    // "flood:30" answers "Too Many Requests: retry after 30".
    if (behaviour.rfind("error:", 0) == 0)
        return fail(400, behaviour.substr(6));
    if (behaviour.rfind("flood:", 0) == 0)
        return fail(429, "Too Many Requests: retry after " + behaviour.substr(6));
    // The first attempt to the chat fails and leaves a key behind; the next one finds it and goes
    // on as an ordinary send. A reset clears the keys.
    if (behaviour.rfind("flood_once:", 0) == 0 && !w.flood_once_left.count(chat_id)) {
        w.flood_once_left[chat_id] = 0;
        return fail(429, "Too Many Requests: retry after " + behaviour.substr(11));
    }
    // A provisional id, replaced on success. From a fresh counter the pending message is 1000 and
    // the delivered one 1001.
    const std::int64_t temp_id = w.next_message++;
    json message = {
        {"@type", "message"},
        {"id", temp_id},
        {"chat_id", chat_id},
        {"is_outgoing", true},
        {"sending_state", {{"@type", "messageSendingStatePending"}, {"sending_id", 0}}},
        {"content",
         {{"@type", "messageText"}, {"text", {{"@type", "formattedText"}, {"text", text}}}}}};
    push(w, id, {{"@type", "updateNewMessage"}, {"message", message}});
    answer(w, id, request, message);
    // The final outcome is already known, so it is recorded here, before the update that announces
    // it is queued.
    record["result"] = behaviour == "forbidden_later" ? "CHAT_WRITE_FORBIDDEN"
                       : behaviour == "never"         ? "pending"
                                                      : "ok";
    w.sent.push_back(record);
    // The message stays pending: neither a success nor a failure update follows.
    if (behaviour == "never")
        return;
    // The request itself has been answered with a message, so this refusal reaches the caller only
    // through the update.
    if (behaviour == "forbidden_later") {
        message["sending_state"] = {{"@type", "messageSendingStateFailed"}};
        push(w, id,
             {{"@type", "updateMessageSendFailed"},
              {"message", message},
              {"old_message_id", temp_id},
              {"error", error(400, "CHAT_WRITE_FORBIDDEN")}});
        return;
    }
    // The delivered message is the same object without its sending state and under a new id;
    // old_message_id ties it to the pending one.
    message.erase("sending_state");
    message["id"] = w.next_message++;
    push(w, id,
         {{"@type", "updateMessageSendSucceeded"},
          {"message", message},
          {"old_message_id", temp_id}});
}

// The order of the tests matters: scripted silence and errors come before any method runs, then
// the authorisation methods, then the guards that keep the remaining methods for a logged-in
// client.
void handle(World& w, int id, const json& request)
{
    Client& c = w.clients[id];
    if (c.closed)
        return; // a closed client's id is dead
    const std::string type = request.value("@type", "");
    // Recorded before anything can drop or refuse it, so silent and failing methods show up in
    // "requests" too.
    w.requests.push_back({{"client", id}, {"request", request}});
    // The first request of any type wakes the client, so these two updates come ahead of its
    // answer.
    if (c.state.empty()) {
        push(w, id,
             {{"@type", "updateOption"},
              {"name", "version"},
              {"value", {{"@type", "optionValueString"}, {"value", "1.8.67"}}}});
        set_state(w, id, "authorizationStateWaitTdlibParameters");
    }
    // A method listed here and under "errors" gets no answer, since this test returns first.
    // Neither path changes the authorisation state beyond the start-up step above.
    for (const auto& silent : w.script.value("silent", json::array()))
        if (silent == type)
            return;
    if (const auto errors = w.script.value("errors", json::object()); errors.contains(type)) {
        const auto& e = errors[type];
        return answer(w, id, request, error(e.value("code", 400), e.value("message", "")));
    }
    const auto me = account(w);
    const std::string& state = c.state;
    const auto unexpected = [&] {
        answer(w, id, request, error(400, "Call to " + type + " unexpected"));
    };
    const bool ready = state == "authorizationStateReady";

    if (type == "getAuthorizationState")
        return answer(w, id, request, state_object(w, state));
    if (type == "setTdlibParameters") {
        if (state != "authorizationStateWaitTdlibParameters")
            return unexpected();
        if (request.value("api_id", 0) <= 0)
            return answer(
                w, id, request,
                error(400,
                      "Valid api_id must be provided. Can be obtained at https://my.telegram.org"));
        if (request.value("api_hash", "").empty())
            return answer(
                w, id, request,
                error(
                    400,
                    "Valid api_hash must be provided. Can be obtained at https://my.telegram.org"));
        c.db_dir = fs::u8path(request.value("database_directory", ""));
        // Plays the part of the database lock: a second client is refused while an earlier one has
        // the directory open, and its state does not move.
        if (w.open_dirs.count(c.db_dir.string()))
            return answer(w, id, request,
                          error(400, "Can't lock file \"" + (c.db_dir / "td.binlog").string() +
                                         "\", because it is already in use; check that the "
                                         "database is used only by one process"));
        w.open_dirs.insert(c.db_dir.string());
        std::error_code ec;
        fs::create_directories(c.db_dir, ec);
        answer(w, id, request, ok());
        // A td.binlog left by an earlier login skips the phone, code and password steps.
        return set_state(w, id,
                         stored_authorised(c) ? "authorizationStateReady"
                                              : "authorizationStateWaitPhoneNumber");
    }
    if (type == "setAuthenticationPhoneNumber") {
        // Also accepted while a code or password is awaited, so a caller can go back and give
        // another number.
        if (state != "authorizationStateWaitPhoneNumber" && state != "authorizationStateWaitCode" &&
            state != "authorizationStateWaitPassword")
            return unexpected();
        // Tested after the state, unlike an entry under "errors", which would answer even an
        // unexpected call.
        if (const auto e = w.script.value("phone_error", json()); e.is_object())
            return answer(w, id, request, error(e.value("code", 400), e.value("message", "")));
        answer(w, id, request, ok());
        return set_state(w, id, "authorizationStateWaitCode");
    }
    if (type == "checkAuthenticationCode") {
        if (state != "authorizationStateWaitCode")
            return unexpected();
        if (request.value("code", "") != me.value("code", ""))
            return answer(w, id, request, error(400, "PHONE_CODE_INVALID"));
        answer(w, id, request, ok()); // the state follows the answer
        // With a password in the script the code alone does not log in, and nothing is stored yet;
        // a restart at this point begins again at the phone number.
        if (!me.value("password", "").empty())
            return set_state(w, id, "authorizationStateWaitPassword");
        store_authorised(c);
        return set_state(w, id, "authorizationStateReady");
    }
    if (type == "checkAuthenticationPassword") {
        if (state != "authorizationStateWaitPassword")
            return unexpected();
        if (request.value("password", "") != me.value("password", ""))
            return answer(w, id, request, error(400, "PASSWORD_HASH_INVALID"));
        answer(w, id, request, ok());
        store_authorised(c);
        return set_state(w, id, "authorizationStateReady");
    }
    // This and close sit above the guards below, so they work in any state of an open client. The
    // ok is queued before the closing states.
    if (type == "logOut") {
        answer(w, id, request, ok());
        return close_client(w, id, true);
    }
    if (type == "close") {
        answer(w, id, request, ok());
        return close_client(w, id, false);
    }
    if (state == "authorizationStateWaitTdlibParameters")
        return answer(
            w, id, request,
            error(400, "Initialization parameters are needed: call setTdlibParameters first"));
    // Every method below needs a logged-in client; the branches above that change the state have
    // already returned.
    if (!ready)
        return answer(w, id, request, error(401, "Unauthorized"));

    if (type == "getMe") {
        json user = {{"@type", "user"},
                     {"id", me.value("id", std::int64_t{0})},
                     {"first_name", me.value("first_name", "")},
                     {"last_name", me.value("last_name", "")},
                     {"phone_number", me.value("phone", "")}};
        if (!me.value("username", "").empty())
            user["usernames"] = {{"@type", "usernames"},
                                 {"active_usernames", {me.value("username", "")}},
                                 {"disabled_usernames", json::array()},
                                 {"editable_username", me.value("username", "")}};
        return answer(w, id, request, user);
    }
    if (type == "getChats") {
        json ids = json::array();
        // A missing, zero or negative limit gives an empty list, while total_count still counts
        // all the script's chats.
        const auto limit = request.value("limit", 0);
        for (const auto& chat : chats(w))
            if (static_cast<int>(ids.size()) < limit)
                ids.push_back(marked_id(chat));
        return answer(w, id, request,
                      {{"@type", "chats"}, {"total_count", chats(w).size()}, {"chat_ids", ids}});
    }
    if (type == "getChat" || type == "createPrivateChat") {
        // A private chat's id equals its user id, so one lookup serves both methods.
        const std::int64_t chat_id = type == "getChat" ? request.value("chat_id", std::int64_t{0})
                                                       : request.value("user_id", std::int64_t{0});
        json chat = chat_object(w, chat_id);
        if (chat.is_null())
            return answer(w, id, request, error(400, "Chat not found"));
        return answer(w, id, request, chat);
    }
    if (type == "getBasicGroup" || type == "getSupergroup" || type == "getSupergroupFullInfo") {
        const bool basic = type == "getBasicGroup";
        const std::int64_t raw =
            request.value(basic ? "basic_group_id" : "supergroup_id", std::int64_t{0});
        const json* chat = chat_by_raw(w, basic ? "basic" : "super", raw);
        if (!chat)
            return answer(w, id, request, error(400, "Group not found"));
        // The script can give the full info a different count from the short object; a missing
        // count reads as 0.
        const int members = type == "getSupergroupFullInfo" ? chat->value("full_members", 0)
                                                            : chat->value("members", 0);
        const char* object = basic                     ? "basicGroup"
                             : type == "getSupergroup" ? "supergroup"
                                                       : "supergroupFullInfo";
        json reply = {{"@type", object}, {"member_count", members}};
        if (type != "getSupergroupFullInfo")
            reply["id"] = raw;
        if (type == "getSupergroup")
            reply["is_channel"] = chat->value("kind", "") == "channel";
        return answer(w, id, request, reply);
    }
    if (type == "sendMessage")
        return send_message(w, id, request);
    answer(w, id, request, error(400, "Unknown method \"" + type + "\""));
}

} // namespace

// Queues nothing: the client has an empty state and stays quiet until its first request.
STAND_IN_EXPORT int td_create_client_id()
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    load_script_from_env(w);
    const int id = w.next_client++;
    w.clients[id] = Client{};
    return id;
}

STAND_IN_EXPORT void td_send(int client_id, const char* request)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    load_script_from_env(w);
    auto parsed = json::parse(request ? request : "", nullptr, false);
    // A null pointer, malformed JSON or an unknown client id is dropped without an answer or a
    // record.
    if (!parsed.is_object() || !w.clients.count(client_id))
        return;
    handle(w, client_id, parsed);
}

STAND_IN_EXPORT const char* td_receive(double timeout)
{
    auto& w = world();
    std::unique_lock lock(w.mutex);
    // A negative timeout counts as 0, which makes the call a plain poll.
    const auto limit = std::chrono::duration<double>(timeout < 0 ? 0 : timeout);
    // The wait gives up the lock, so td_send on another thread can fill the queue meanwhile. The
    // predicate covers spurious wake-ups and another receiver taking the object first.
    if (!w.ready.wait_for(lock, limit, [&] { return !w.queue.empty(); }))
        return nullptr;
    receive_buffer = std::move(w.queue.front());
    w.queue.pop_front();
    return receive_buffer.c_str();
}

// Answers in the return value, so nothing reaches td_receive; a single method succeeds.
STAND_IN_EXPORT const char* td_execute(const char* request)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    auto parsed = json::parse(request ? request : "", nullptr, false);
    w.executed.push_back(parsed);
    if (parsed.is_object() && parsed.value("@type", "") == "setLogVerbosityLevel")
        execute_buffer = ok().dump();
    else
        execute_buffer = error(400, "The method can't be executed synchronously").dump();
    return execute_buffer.c_str();
}

STAND_IN_EXPORT const char* tdjson_stand_in_control(const char* command)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    // Keeps a script file named in the environment from being loaded later over what a test has
    // set here.
    w.script_loaded = true;
    auto c = json::parse(command ? command : "", nullptr, false);
    json reply = ok();
    // Text that is not a JSON object contains no key, so it falls through all branches and returns
    // ok. When several commands are given, the first one tested wins.
    if (c.contains("reset")) {
        w.script = c["reset"].is_object() ? c["reset"] : json::object();
        // A request to an id from before the reset then finds no client and is dropped.
        w.clients.clear(); // clients of earlier tests are dead
        w.open_dirs.clear();
        w.queue.clear();
        w.flood_once_left.clear();
        w.requests = json::array();
        w.sent = json::array();
        w.executed = json::array();
    } else if (c.contains("set")) {
        // Merges top-level keys only: setting "account" to an object with just a code replaces the
        // whole account, phone and password included.
        w.script.update(c["set"]);
    } else if (c.contains("incoming")) {
        const auto& m = c["incoming"];
        const std::int64_t chat_id = m.value("chat_id", std::int64_t{0});
        json content =
            m.contains("content")
                ? m["content"]
                : json{{"@type", "messageText"},
                       {"text", {{"@type", "formattedText"}, {"text", m.value("text", "")}}}};
        // Taken once outside the loop, so every ready client sees the same message id.
        const std::int64_t message_id = w.next_message++;
        for (auto& [id, client] : w.clients)
            if (!client.closed && client.state == "authorizationStateReady")
                push(w, id,
                     {{"@type", "updateNewMessage"},
                      {"message",
                       {{"@type", "message"},
                        {"id", message_id},
                        {"chat_id", chat_id},
                        {"is_outgoing", m.value("is_outgoing", false)},
                        {"content", content}}}});
    } else if (c.contains("get")) {
        const std::string what = c.value("get", "");
        if (what == "requests")
            reply = w.requests;
        else if (what == "sent")
            reply = w.sent;
        else if (what == "executed")
            reply = w.executed;
        else if (what == "clients") {
            reply = json::array();
            for (const auto& [id, client] : w.clients)
                reply.push_back({{"id", id}, {"state", client.state}, {"closed", client.closed}});
        }
    }
    control_buffer = reply.dump();
    return control_buffer.c_str();
}
