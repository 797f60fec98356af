#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "scanner/scan_transform.hpp"
#include "signal/alert_origin.hpp"
#include "signal/parsed_signal.hpp"

class ConsoleLog;
class SignalSink;
class TdClient;

// The plain id of a chat from TDLib's marked id: a private chat's user id, a basic group's
// id (-id), a supergroup's or channel's id (-1000000000000 - id). Secret chats have none.
std::optional<std::int64_t> plain_chat_id(std::int64_t marked_id);

// The text a message is scanned for: a text message's text, another message's caption; ""
// when it has neither (a photo without caption, a sticker).
std::string scanned_text(const nlohmann::json& message);

// The chats a handler scans. Every chat only when asked for: an empty choice scans nothing.
struct ScannedChats
{
    bool every_chat = false;
    std::set<std::int64_t> chosen; // plain ids
};

// Turns new Telegram messages into signals: the rules in force, then the signal sink. Each
// message is handled on the bridge's loop, one at a time.
class ScanListener
{
public:
    // Told each accepted signal on the loop, before it is written, with the chat and the
    // message text; the application posts its alerts-log row to the UI thread.
    using RowCallback = std::function<void(const ParsedSignal&, const AlertOrigin&)>;

    ScanListener(SignalSink& sink, ConsoleLog& console, RowCallback on_row = {});
    // Waits for a message being handled; a handler still registered with a client then
    // does nothing.
    ~ScanListener();
    ScanListener(const ScanListener&) = delete;
    ScanListener& operator=(const ScanListener&) = delete;

    // Any thread. The next message is read with these rules; one being read keeps its own.
    void set_rules(std::shared_ptr<const CompiledScanRules> rules);

    // Loop thread. Replaces the client's new-message handler with one for those chats.
    // Messages this client sent itself are skipped.
    void register_on(TdClient& client, ScannedChats chats);
    // Loop thread: the client's handler goes.
    static void unregister_from(TdClient& client);

    // Loop thread: one message (TDLib's message object). Failures end here.
    void _tg_scan_handle_message(const nlohmann::json& message, const ScannedChats& chats);

private:
    // What a registered handler holds: it outlives the listener, and finds it gone.
    struct Gate
    {
        std::mutex handling_mutex; // guards listener; held while a message is handled
        ScanListener* listener = nullptr;
    };

    SignalSink& sink_;
    ConsoleLog& console_;
    RowCallback on_row_;
    std::atomic<std::shared_ptr<const CompiledScanRules>> rules_;
    std::shared_ptr<Gate> gate_;
};
