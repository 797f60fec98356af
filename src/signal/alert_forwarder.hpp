#pragma once

#include <string>

#include "signal/relay_chain.hpp"

// Passes an accepted alert on (to slave machines, to Telegram). forward() returns at once
// with the number of destinations the alert was handed to (sent or queued, not yet
// delivered); the work runs in the background and its failures stay there. `via` names the
// instances the alert has passed through, this one last; a relay sends it along with it.
class AlertForwarder
{
public:
    virtual ~AlertForwarder() = default;
    virtual int forward(const std::string& message, const RelayChain& via) = 0;
};
