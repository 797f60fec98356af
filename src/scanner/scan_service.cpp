#include "scanner/scan_service.hpp"

#include <algorithm>

#include <boost/asio/awaitable.hpp>

#include "base/console_log.hpp"
#include "base/settings_file.hpp"
#include "base/text.hpp"
#include "telegram/async_bridge.hpp"
#include "telegram/group_listing.hpp"
#include "telegram/td_client.hpp"
#include "telegram/telegram_service.hpp"

namespace asio = boost::asio;

namespace {

std::shared_ptr<const CompiledScanRules> compile(const std::vector<ScanRule>& rules)
{
    return std::make_shared<const CompiledScanRules>(rules);
}

std::string scan_kind(const std::string& directory_kind)
{
    if (directory_kind == "Channel")
        return "channel";
    if (directory_kind == "Supergroup")
        return "supergroup";
    return "group";
}

std::string directory_kind(const std::string& kind)
{
    const auto k = text::to_lower_ascii(kind);
    if (k == "channel")
        return "Channel";
    if (k == "supergroup")
        return "Supergroup";
    return "Group";
}

std::vector<ScanGroup> groups_from_listing(const std::vector<TelegramGroup>& listed)
{
    std::vector<ScanGroup> groups;
    for (const auto& g : listed) {
        const auto plain = plain_chat_id(g.peer_id);
        if (!plain)
            continue;
        groups.push_back({*plain, g.name.empty() ? std::to_string(*plain) : g.name,
                          scan_kind(g.kind), g.members});
    }
    return groups;
}

} // namespace

std::vector<ScanRule> _tg_scan_collect_rules(const std::vector<ScanRuleRow>& rows)
{
    std::vector<ScanRule> rules;
    for (const auto& row : rows) {
        ScanRule rule{std::string(text::trim(row.item)), std::string(text::trim(row.search)),
                      std::string(text::trim(row.replace))};
        if (!rule.item.empty() || !rule.search.empty())
            rules.push_back(std::move(rule));
    }
    return rules;
}

std::vector<GroupRow> scan_group_rows(const std::vector<ScanGroup>& groups,
                                      const std::set<std::int64_t>& selected,
                                      std::string_view filter)
{
    std::vector<TelegramGroup> listed;
    listed.reserve(groups.size());
    for (const auto& g : groups)
        listed.push_back({g.chat_id, g.name, directory_kind(g.kind), g.members});
    return group_rows(listed, selected, filter);
}

ScanService::ScanService(TelegramService& telegram, SignalSink& sink, ConsoleLog& console,
                         std::filesystem::path config_file, ScanListener::RowCallback on_row)
    : telegram_(telegram)
    , console_(console)
    , config_file_(std::move(config_file))
    , listener_(sink, console, std::move(on_row))
    , life_(std::make_shared<Life>())
{
    life_->self = this;
    _load_tg_scan_config();

    auto& session = telegram_.session();
    const auto again = [life = life_] {
        with_service(life, [](ScanService& s) { s.register_applied(); });
    };
    session.add_after_login(again);
    session.add_after_reconnect(again);
    // The client goes with its handler; nothing is scanned until a new login.
    session.add_after_logout(
        [life = life_] { with_service(life, [](ScanService& s) { s.set_listening(false); }); });
}

ScanService::~ScanService()
{
    std::lock_guard lock(life_->life_mutex);
    life_->self = nullptr;
}

void ScanService::with_service(const std::shared_ptr<Life>& life,
                               const std::function<void(ScanService&)>& fn)
{
    std::lock_guard lock(life->life_mutex);
    if (life->self)
        fn(*life->self);
}

void ScanService::set_view_hooks(ViewHooks hooks)
{
    std::lock_guard lock(view_hooks_mutex_);
    view_hooks_ = std::move(hooks);
}

bool ScanService::available() const { return telegram_.available(); }

bool ScanService::tg_connected() const { return telegram_.session().tg_connected(); }

bool ScanService::listening() const
{
    std::lock_guard lock(state_mutex_);
    return listening_;
}

std::vector<ScanRule> ScanService::rules() const
{
    std::lock_guard lock(state_mutex_);
    return config_.rules;
}

std::set<std::int64_t> ScanService::selected() const
{
    std::lock_guard lock(state_mutex_);
    return config_.selected;
}

std::vector<ScanGroup> ScanService::groups() const
{
    std::lock_guard lock(state_mutex_);
    return groups_;
}

void ScanService::_load_tg_scan_config()
{
    auto read = read_tg_scan_config(config_file_);
    if (read.error) {
        {
            std::lock_guard lock(state_mutex_);
            config_error_ = read.error;
        }
        console_.log_message("❌ " + *read.error +
                                 ". The scanner stays off until the file is corrected, or until "
                                 "Apply replaces it (the file is then kept aside).",
                             "ERROR");
        return;
    }
    auto rules = compile(read.config.rules);
    {
        std::lock_guard lock(state_mutex_);
        config_ = std::move(read.config);
        config_error_.reset();
    }
    listener_.set_rules(std::move(rules));
}

std::optional<std::string> ScanService::_save_tg_scan_config()
{
    ScanConfig config;
    bool unreadable = false;
    {
        std::lock_guard lock(state_mutex_);
        config = config_;
        unreadable = config_error_.has_value();
    }
    // The rules the user wrote are never lost to a save: the unreadable file is kept.
    if (auto failed = save_tg_scan_config(config_file_, config, unreadable)) {
        console_.log_message("❌ Scan settings not saved: " + *failed, "ERROR");
        return failed;
    }
    std::lock_guard lock(state_mutex_);
    config_error_.reset();
    return std::nullopt;
}

std::optional<std::string> ScanService::config_problem() const
{
    std::lock_guard lock(state_mutex_);
    return config_error_;
}

std::optional<std::string> ScanService::listen_problem() const
{
    std::lock_guard lock(state_mutex_);
    if (refusal_)
        return refusal_;
    if (config_error_)
        return "the scan settings file could not be read: " + *config_error_;
    return std::nullopt;
}

void ScanService::set_scan_all_chats(bool on)
{
    std::lock_guard lock(state_mutex_);
    scan_all_chats_ = on;
}

bool ScanService::scan_all_chats() const
{
    std::lock_guard lock(state_mutex_);
    return scan_all_chats_;
}

std::optional<std::string>
ScanService::listen_refusal_locked(const std::set<std::int64_t>& chosen) const
{
    if (config_error_)
        return "the scan settings file could not be read: " + *config_error_;
    if (applied_all_chats_)
        return std::nullopt;
    // An empty choice once meant every chat, private chats included.
    if (chosen.empty())
        return std::string("no chat is chosen. Choose chats and Apply, or switch on \"Scan "
                           "every chat\" (--scan-all-chats without a window)");
    if (!groups_.empty() && std::none_of(groups_.begin(), groups_.end(), [&](const auto& g) {
            return chosen.count(g.chat_id) > 0;
        }))
        return std::string("none of the chosen chats is in your Telegram chat list");
    return std::nullopt;
}

void ScanService::refuse_to_listen(const std::string& reason)
{
    {
        std::lock_guard lock(state_mutex_);
        applied_.reset();
        refusal_ = reason;
        ++applied_generation_;
    }
    // A handler of an earlier Apply must not go on scanning.
    if (available())
        telegram_.bridge()->post([life = life_] {
            with_service(life, [](ScanService& s) {
                if (const auto client = s.telegram_.session().client())
                    ScanListener::unregister_from(*client);
                s.set_listening(false);
            });
        });
    set_listening(false);
    console_.log_message("⚠️ Scanner not listening: " + reason, "WARNING");
}

std::optional<std::string> ScanService::_tg_scan_apply(std::vector<ScanRule> rules)
{
    auto compiled = compile(rules);
    std::set<std::int64_t> chosen;
    {
        std::lock_guard lock(state_mutex_);
        config_.rules = std::move(rules);
        chosen = config_.selected;
        applied_ = chosen;
        applied_all_chats_ = scan_all_chats_;
        refusal_.reset();
        ++applied_generation_;
        check_choice_first_ = false;
    }
    listener_.set_rules(std::move(compiled));
    auto not_saved = _save_tg_scan_config();
    std::optional<std::string> refusal;
    {
        std::lock_guard lock(state_mutex_);
        refusal = listen_refusal_locked(chosen);
    }
    if (refusal) {
        refuse_to_listen(*refusal);
        return not_saved;
    }
    if (available() && tg_connected()) {
        set_listening(true);
        telegram_.bridge()->post(
            [life = life_] { with_service(life, [](ScanService& s) { s.register_applied(); }); });
    }
    console_.log_message("✅ Scan rules applied. Listening for messages...", "INFO");
    return not_saved;
}

void ScanService::_tg_scan_cancel()
{
    _load_tg_scan_config();
    console_.log_message("↩️ Scan rules cancelled, reverted to saved.", "INFO");
    // The saved rules and choice are unknown now: the handler of an earlier Apply must not
    // go on scanning with what it had.
    if (const auto problem = config_problem())
        refuse_to_listen("the scan settings file could not be read: " + *problem);
}

void ScanService::register_applied()
{
    std::set<std::int64_t> chosen;
    bool announce = false;
    bool check_list = false;
    std::optional<std::string> refusal;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_mutex_);
        if (!applied_)
            return;
        chosen = *applied_;
        generation = applied_generation_;
        refusal = listen_refusal_locked(chosen);
        check_list = !refusal && !applied_all_chats_ && groups_.empty() && check_choice_first_;
        if (!refusal)
            announce = std::exchange(announce_, false);
    }
    if (refusal) {
        refuse_to_listen(*refusal);
        return;
    }
    const auto client = telegram_.session().client();
    if (!client)
        return;
    if (!check_list) {
        register_checked(std::move(chosen), announce);
        return;
    }
    // The list has not been loaded (a start without a window): load it to check the choice.
    telegram_.bridge()->run([](std::shared_ptr<Life> life, std::shared_ptr<TdClient> client,
                               std::set<std::int64_t> chosen, bool announce,
                               std::uint64_t generation) -> asio::awaitable<void> {
        std::string error;
        auto listed = co_await fetch_tg_groups(client, &error);
        with_service(life, [&](ScanService& s) {
            {
                std::lock_guard lock(s.state_mutex_);
                if (s.applied_generation_ != generation)
                    return; // a newer Apply decides
            }
            if (!listed) {
                s.refuse_to_listen("the chat list could not be loaded to check the choice (" +
                                   error + ")");
                return;
            }
            s.store_groups(groups_from_listing(*listed));
            std::optional<std::string> refusal;
            {
                std::lock_guard lock(s.state_mutex_);
                refusal = s.listen_refusal_locked(chosen);
            }
            if (refusal)
                s.refuse_to_listen(*refusal);
            else
                s.register_checked(chosen, announce);
        });
    }(life_, client, std::move(chosen), announce, generation));
}

void ScanService::register_checked(std::set<std::int64_t> chosen, bool announce)
{
    const auto client = telegram_.session().client();
    if (!client)
        return;
    bool all = false;
    {
        std::lock_guard lock(state_mutex_);
        all = applied_all_chats_;
    }
    // Every chat is asked for only by the explicit switch.
    listener_.register_on(*client,
                          ScannedChats{all, all ? std::set<std::int64_t>{} : std::move(chosen)});
    set_listening(true);
    if (announce)
        console_.log_message("✅ Scan rules applied. Listening for messages...", "INFO");
}

void ScanService::store_groups(std::vector<ScanGroup> groups)
{
    {
        std::lock_guard lock(state_mutex_);
        groups_ = std::move(groups);
    }
    std::function<void()> hook;
    {
        std::lock_guard lock(view_hooks_mutex_);
        hook = view_hooks_.on_groups;
    }
    if (hook)
        hook();
}

void ScanService::set_listening(bool listening)
{
    {
        std::lock_guard lock(state_mutex_);
        if (listening_ == listening)
            return;
        listening_ = listening;
    }
    std::function<void(bool)> hook;
    {
        std::lock_guard lock(view_hooks_mutex_);
        hook = view_hooks_.on_listening;
    }
    if (hook)
        hook(listening);
}

void ScanService::_tg_scan_load_groups()
{
    if (!tg_connected()) {
        console_.log_message("⚠️ Vui lòng đăng nhập Telegram trước", "WARNING");
        return;
    }
    // The session outlives its loop; the service may not.
    telegram_.bridge()->run(
        [](std::shared_ptr<Life> life, TelegramSession& session) -> asio::awaitable<void> {
            std::string error;
            auto listed = co_await fetch_tg_groups(session.client(), &error);
            with_service(life, [&](ScanService& s) {
                if (!listed) {
                    s.console_.log_message("⚠️ Lỗi load groups: " + error, "ERROR");
                    return;
                }
                s.store_groups(groups_from_listing(*listed));
            });
        }(life_, telegram_.session()));
}

bool ScanService::_tg_scan_toggle_group(std::int64_t chat_id)
{
    std::lock_guard lock(state_mutex_);
    if (config_.selected.erase(chat_id))
        return false;
    config_.selected.insert(chat_id);
    return true;
}

void ScanService::_tg_scan_select_all()
{
    std::lock_guard lock(state_mutex_);
    config_.selected.clear();
    for (const auto& g : groups_)
        config_.selected.insert(g.chat_id);
}

void ScanService::_tg_scan_deselect_all()
{
    std::lock_guard lock(state_mutex_);
    config_.selected.clear();
}

void ScanService::start_headless()
{
    std::optional<std::string> refusal;
    {
        std::lock_guard lock(state_mutex_);
        applied_ = config_.selected;
        applied_all_chats_ = scan_all_chats_;
        refusal_.reset();
        ++applied_generation_;
        check_choice_first_ = true;
        announce_ = true;
        refusal = listen_refusal_locked(config_.selected);
    }
    // Said at once: without a session the check would otherwise wait for a login.
    if (refusal) {
        refuse_to_listen(*refusal);
        return;
    }
    if (available() && tg_connected())
        telegram_.bridge()->post(
            [life = life_] { with_service(life, [](ScanService& s) { s.register_applied(); }); });
}
