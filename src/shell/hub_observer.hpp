#pragma once

#include "signal/alert_row.hpp"

// What the window learns from the application core. Every method may be called from any
// thread; the window hands each change to its own thread.
class HubObserver
{
public:
    virtual ~HubObserver() = default;
    virtual void alert_logged(const AlertRow& row) = 0;
};
