#include "telegram/telegram_service.hpp"

#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "telegram/async_bridge.hpp"
#include "telegram/td_client.hpp"
#include "telegram/td_json_library.hpp"

namespace {

class ForwardTo : public AlertForwarder
{
public:
    explicit ForwardTo(TelegramForwarder& target)
        : target_(target)
    {
    }
    int forward(const std::string& message, const RelayChain& /*via*/) override
    {
        return target_.tg_forward_alert(message);
    }

private:
    TelegramForwarder& target_;
};

} // namespace

TelegramService::TelegramService(TelegramServiceSettings settings, ConsoleLog& console)
    : console_(console)
    , settings_(std::move(settings))
    , config_(settings_.working_dir / TELEGRAM_CONFIG_FILE)
{
    // Only found here: loaded at the first login or reconnect with a saved session.
    if (settings_.library)
        library_ = TdJsonLibrary::deferred(*settings_.library);
    else
        unavailable_reason_ = std::string(TdJsonLibrary::FILE_NAME) + " not found";
    if (library_) {
        bridge_ = std::make_unique<AsyncBridge>([&console](const std::string& what) {
            console.log_message("❌ Telegram: " + what, "ERROR");
        });
        receiver_ = std::make_unique<TdReceiver>(*library_, bridge_->loop());
    }
    config_._load_tg_config();
    if (const auto problem = config_.problem())
        console_.log_message("❌ " + *problem +
                                 ". Forwarding to Telegram is off and the saved phone and "
                                 "choice are not used; the next save keeps the file aside.",
                             "ERROR");

    SessionSettings session;
    session.working_dir = settings_.working_dir;
    session.api_id = settings_.api_id;
    session.api_hash = settings_.api_hash;
    session.timings = settings_.timings;
    session_ = std::make_unique<TelegramSession>(library_.get(), bridge_.get(), receiver_.get(),
                                                 std::move(session));
    directory_ = std::make_unique<GroupDirectory>(
        *session_, bridge_.get(), console_, [this] { return config_.selected(); },
        [this] { return _save_tg_config(); });
    forwarder_ = std::make_unique<TelegramForwarder>(*session_, *directory_, inputs_, bridge_.get(),
                                                     console_);

    session_->add_after_login([this] { _save_tg_config(); });
    session_->add_after_logout([this] { directory_->clear(); });
    session_->add_after_reconnect([this] {
        if (inputs_.forwarding().enabled)
            directory_->tg_load_groups();
    });
}

TelegramService::~TelegramService()
{
    // Order matters: nothing may post into the loop or hold its timers once it is gone.
    if (bridge_)
        bridge_->shutdown();
    if (receiver_)
        receiver_->stop();
    session_->drop_client();
    // Freed by hand: by declaration order it would outlive the session, directory and forwarder
    // that its work refers to.
    bridge_.reset();
}

std::optional<std::string> TelegramService::_save_tg_config()
{
    TelegramLiveValues live;
    live.phone_field = inputs_.phone_field();
    live.selected = directory_->selection_to_save();
    live.forward_enabled = inputs_.forwarding().enabled;
    live.msg_template = inputs_.message_box();
    auto failed = config_._save_tg_config(live, get_text("tg_phone"));
    if (failed)
        console_.log_message("❌ Telegram settings not saved: " + *failed, "ERROR");
    return failed;
}

void TelegramService::start_headless(bool scanning)
{
    inputs_.restore(config_.forward_enabled(), config_.msg_template());
    if (!available())
        return; // the start-up notice has said so
    const bool wanted = scanning || config_.forward_enabled();
    session_->tg_reconnect([this, wanted](const LoginResult& r) {
        if (r.status)
            console_.log_message("✈ Telegram: " + r.status->text, "INFO");
        else if (r.outcome == LoginOutcome::NotAuthorised && wanted)
            console_.log_message(
                "⚠️ Telegram: not logged in; run velquor --telegram-login once", "WARNING");
    });
}

void TelegramService::shutdown()
{
    // Queues the close request before the loop is told to stop.
    session_->disconnect();
    if (bridge_)
        bridge_->stop();
}

std::unique_ptr<AlertForwarder> TelegramService::alert_forwarder()
{
    return std::make_unique<ForwardTo>(*forwarder_);
}
