#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "signal/alert_forwarder.hpp"
#include "signal/parsed_signal.hpp"

class AsyncBridge;
class ConsoleLog;
class GroupDirectory;
class TelegramInputs;
class TelegramSession;

// The template with its ten tags replaced from the signal, in their fixed order.
std::string fill_tg_template(std::string_view template_text, const ParsedSignal& signal);
// The message for an alert: the template filled from the parsed alert, or, with an empty
// template, "📊 ZORQ Alert:" and the alert text on the next line.
std::string _build_tg_message(std::string_view template_text, std::string_view alert);

// Forwards webhook alerts to the chosen groups, and sends the Test and Send to Selected
// messages. It reads copies of the switch and the template that the UI thread keeps
// current, so any thread may forward; the sends run on the loop.
class TelegramForwarder : public AlertForwarder
{
public:
    TelegramForwarder(TelegramSession& session, GroupDirectory& directory, TelegramInputs& inputs,
                      AsyncBridge* bridge, ConsoleLog& console);

    int forward(const std::string& message, const RelayChain& /*via*/) override
    {
        return tg_forward_alert(message);
    }

    // Any thread; returns at once with the number of groups the sends are started for.
    // Nothing is sent unless logged in, switched on and at least one chosen group has an
    // address. Failures are skipped silently.
    int tg_forward_alert(const std::string& message);
    // UI thread. false when nothing was started; otherwise done runs on the loop at the end.
    bool tg_send_test(std::function<void()> done = {});
    bool tg_send_to_selected(std::function<void()> done = {});

    // A forwarded alert that a group refused: its name and why. Called on the loop.
    using ForwardFailed = std::function<void(const std::string& group, const std::string& why)>;
    // Any thread; empty removes it. Not called again once this returns.
    void set_on_forward_failed(ForwardFailed hook);

private:
    struct Sends;
    friend struct Sends;

    TelegramSession& session_;
    GroupDirectory& directory_;
    TelegramInputs& inputs_;
    AsyncBridge* bridge_;
    ConsoleLog& console_;
    std::mutex hook_mutex_; // guards on_forward_failed_
    ForwardFailed on_forward_failed_;

    void forward_failed(const std::string& group, const std::string& why);
};
