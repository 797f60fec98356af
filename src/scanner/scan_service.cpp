#include "scanner/scan_service.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/console_log.hpp"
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
    auto loaded = load_tg_scan_config(config_file_);
    if (!loaded)
        return;
    auto rules = compile(loaded->rules);
    {
        std::lock_guard lock(state_mutex_);
        config_ = std::move(*loaded);
    }
    listener_.set_rules(std::move(rules));
}

void ScanService::_save_tg_scan_config()
{
    ScanConfig config;
    {
        std::lock_guard lock(state_mutex_);
        config = config_;
    }
    save_tg_scan_config(config_file_, config); // a failure is ignored
}

void ScanService::_tg_scan_apply(std::vector<ScanRule> rules)
{
    auto compiled = compile(rules);
    std::set<std::int64_t> chosen;
    {
        std::lock_guard lock(state_mutex_);
        config_.rules = std::move(rules);
        chosen = config_.selected;
        applied_ = chosen;
    }
    listener_.set_rules(std::move(compiled));
    _save_tg_scan_config();
    if (available() && tg_connected()) {
        set_listening(true);
        telegram_.bridge()->post(
            [life = life_] { with_service(life, [](ScanService& s) { s.register_applied(); }); });
    }
    console_.log_message("✅ Scan rules applied. Listening for messages...", "INFO");
}

void ScanService::_tg_scan_cancel()
{
    _load_tg_scan_config();
    console_.log_message("↩️ Scan rules cancelled, reverted to saved.", "INFO");
}

void ScanService::register_applied()
{
    std::set<std::int64_t> chosen;
    bool announce = false;
    {
        std::lock_guard lock(state_mutex_);
        if (!applied_)
            return;
        chosen = *applied_;
        announce = std::exchange(announce_, false);
    }
    const auto client = telegram_.session().client();
    if (!client)
        return;
    listener_.register_on(*client, std::move(chosen));
    set_listening(true);
    if (announce)
        console_.log_message("✅ Scan rules applied. Listening for messages...", "INFO");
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
                std::vector<ScanGroup> groups;
                for (const auto& g : *listed) {
                    const auto plain = plain_chat_id(g.peer_id);
                    if (!plain)
                        continue;
                    groups.push_back({*plain, g.name.empty() ? std::to_string(*plain) : g.name,
                                      scan_kind(g.kind), g.members});
                }
                {
                    std::lock_guard lock(s.state_mutex_);
                    s.groups_ = std::move(groups);
                }
                std::function<void()> hook;
                {
                    std::lock_guard lock(s.view_hooks_mutex_);
                    hook = s.view_hooks_.on_groups;
                }
                if (hook)
                    hook();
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
    {
        std::lock_guard lock(state_mutex_);
        applied_ = config_.selected;
        announce_ = true;
    }
    if (available() && tg_connected())
        telegram_.bridge()->post(
            [life = life_] { with_service(life, [](ScanService& s) { s.register_applied(); }); });
}
