#pragma once

#include <QTest>

#include "support/wait.hpp"

// Between two checks of eventually() in a view test: delivers the UI thread's queued calls,
// timers and deferred deletes for a moment.
inline void deliver_events() { QTest::qWait(5); }
