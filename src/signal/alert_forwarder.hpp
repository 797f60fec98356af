#pragma once

#include <string>

// Passes an accepted alert on (to slave machines, to Telegram). forward() returns at once;
// the work runs in the background and its failures stay there.
class AlertForwarder
{
public:
    virtual ~AlertForwarder() = default;
    virtual void forward(const std::string& message) = 0;
};
