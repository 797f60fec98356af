#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/scan_config.hpp"
#include "scanner/scan_listener.hpp"
#include "telegram/group_directory.hpp"

class ConsoleLog;
class SignalSink;
class TelegramService;

// One entry of the scanner's own group list.
struct ScanGroup
{
    std::int64_t chat_id = 0; // plain, as the settings file keeps it
    std::string name;         // the chat id in decimal when the chat has no name
    std::string kind;         // "channel", "supergroup" or "group"
    int members = 0;          // 0 when Telegram does not report one
    bool operator==(const ScanGroup&) const = default;
};

// A rule row of the scan tab as typed, a field showing its placeholder counting as empty.
struct ScanRuleRow
{
    std::string item;
    std::string search;
    std::string replace;
};

// The rules a set of rows gives, top to bottom: each field trimmed; a row with neither item
// nor search gives none.
std::vector<ScanRule> _tg_scan_collect_rules(const std::vector<ScanRuleRow>& rows);

// The Telegram signal scanner: its rules, its group list and choice, its settings file and
// the listener on the Telegram session. The application owns one beside the Telegram
// service (which must outlive it); the scan tab is a view of it. Methods without a thread
// named are for the UI thread.
class ScanService
{
public:
    // Reads the settings file (a missing or damaged one leaves no rules, nothing chosen).
    // on_row is told each accepted signal (with its chat and text) on the loop, before it is
    // written: the application posts its alerts-log row (log_alert_v3) to the UI thread.
    ScanService(TelegramService& telegram, SignalSink& sink, ConsoleLog& console,
                std::filesystem::path config_file, ScanListener::RowCallback on_row = {});
    // Waits for a message being handled; no message is handled after it.
    ~ScanService();
    ScanService(const ScanService&) = delete;
    ScanService& operator=(const ScanService&) = delete;

    // What the scan tab is told; called outside every lock, on the loop or the UI thread.
    struct ViewHooks
    {
        std::function<void(bool listening)> on_listening;
        std::function<void()> on_groups; // the group list was replaced
    };
    // Set when the view is built, cleared ({}) before it goes.
    void set_view_hooks(ViewHooks hooks);

    bool available() const;
    // Any thread.
    bool tg_connected() const;
    bool listening() const;

    // The rules in force.
    std::vector<ScanRule> rules() const;
    // The choice in memory (plain ids); may hold chats that are not listed.
    std::set<std::int64_t> selected() const;
    std::vector<ScanGroup> groups() const;

    // Reads the settings file into the rules and the choice. A file that cannot be read
    // changes nothing and keeps the scanner from listening until a save replaces it.
    void _load_tg_scan_config();
    // Writes the rules in force and the choice; a file that could not be read is first kept
    // aside. The error text, also said on the console, when that fails.
    std::optional<std::string> _save_tg_scan_config();
    // Why the settings file could not be read; nothing once it is sound.
    std::optional<std::string> config_problem() const;
    // Why the scanner is not listening after the last Apply or start; nothing otherwise.
    std::optional<std::string> listen_problem() const;

    // "Scan every chat": without it an empty choice scans nothing. Only ever set by the user
    // (the scan tab's switch, --scan-all-chats); taken at the next Apply.
    void set_scan_all_chats(bool on);
    bool scan_all_chats() const;

    // The rules become those given, the file is written, and the listener starts (or
    // restarts) on the current choice when logged in. The error text when the file could not
    // be written; the rules are in force all the same.
    std::optional<std::string> _tg_scan_apply(std::vector<ScanRule> rules);
    // Rules and choice read again from the file; one that cannot be read stops the listener.
    void _tg_scan_cancel();

    // Fetches the group list on the loop; warns when not logged in.
    void _tg_scan_load_groups();
    // Flips one chat id (false when it is now not chosen).
    bool _tg_scan_toggle_group(std::int64_t chat_id);
    void _tg_scan_select_all();
    void _tg_scan_deselect_all();

    // The headless --scan start: when the session is (or becomes) authorised, the saved
    // rules and choice are applied as Apply would, without rewriting the file.
    void start_headless();

private:
    // What the session's hooks and the loop's work hold: they may outlive the service.
    struct Life
    {
        std::mutex life_mutex; // guards self; held while the service is used from the loop
        ScanService* self = nullptr;
    };
    // Loop: runs fn with the service unless it has gone.
    static void with_service(const std::shared_ptr<Life>& life,
                             const std::function<void(ScanService&)>& fn);

    void register_applied(); // loop
    // Loop: registers the applied choice once the group list shows it names a chat.
    void register_checked(std::set<std::int64_t> chosen, bool announce);
    void set_listening(bool listening);
    // Why the choice must not be listened to, or nothing; with the state lock held. A
    // choice is checked against the group list once it has been loaded.
    std::optional<std::string> listen_refusal_locked(const std::set<std::int64_t>& chosen) const;
    // Not listening (the handler goes) and the reason on the console.
    void refuse_to_listen(const std::string& reason);
    void store_groups(std::vector<ScanGroup> groups); // any thread

    TelegramService& telegram_;
    ConsoleLog& console_;
    std::filesystem::path config_file_;
    std::mutex view_hooks_mutex_; // guards view_hooks_
    ViewHooks view_hooks_;

    mutable std::mutex state_mutex_; // guards the members down to listening_
    ScanConfig config_;              // rules in force and the choice in memory
    std::vector<ScanGroup> groups_;
    // The choice of the last Apply; registered again after a new login. Nothing before it.
    std::optional<std::set<std::int64_t>> applied_;
    bool listening_ = false;
    bool announce_ = false; // the headless start logs its Apply line when it registers
    std::optional<std::string> config_error_; // the file could not be read
    std::optional<std::string> refusal_;      // why the last Apply does not listen
    bool scan_all_chats_ = false;
    // Of the last Apply (or the headless start): every chat, whatever is chosen.
    bool applied_all_chats_ = false;
    // Raised by every Apply, start and refusal: a check of the group list that finishes
    // after a newer one registers nothing.
    std::uint64_t applied_generation_ = 0;
    // The headless start takes a saved choice nobody has looked at: the group list is
    // loaded to check it before anything is registered. An Apply registers at once (its
    // choice was made in the list, and is checked against it when the list is loaded).
    bool check_choice_first_ = false;

    // Late: goes first, so no message is handled while the rest goes.
    ScanListener listener_;
    std::shared_ptr<Life> life_;
};

// The rows of the scanner's list for a filter, as the forwarding list draws them.
std::vector<GroupRow> scan_group_rows(const std::vector<ScanGroup>& groups,
                                      const std::set<std::int64_t>& selected,
                                      std::string_view filter);
