#pragma once

#include <string>

#include "signal/alert_origin.hpp"
#include "signal/parsed_signal.hpp"
#include "signal/relay_chain.hpp"
#include "signal/signal_sink.hpp"

struct StatusFigures
{
    bool is_admin = false;
    long long alert_count = 0;
    int terminals_found = 0;
    int terminals_enabled = 0;
    std::string webhook_endpoint = "POST /webhook";
};

// What the webhook endpoints need from the application, beside the signal sink that the
// scanner shares. Called on request threads.
class WebhookHost : public SignalSink
{
public:
    virtual void log_alert_v3(const ParsedSignal& signal, const AlertOrigin& origin) = 0;
    virtual void count_alert() = 0;
    // This process's id in relay chains.
    virtual const std::string& instance_id() const = 0;
    // Both return at once, with the number of slaves or groups the alert was handed to; the
    // work runs in the background. `via` is the chain the alert came with (empty from
    // TradingView).
    virtual int forward_to_slaves(const std::string& message, const RelayChain& via) = 0;
    virtual int tg_forward_alert(const std::string& message) = 0;
    // The alert has been written and passed on: what became of it, for the history.
    virtual void alert_passed_on(const std::string& signal_id, int relayed, int forwarded) = 0;
    virtual StatusFigures status_figures() const = 0;
};
