#pragma once

#include <string>

#include "history/history_writer.hpp"
#include "signal/alert_row.hpp"

// What the window learns from the application core. Every method may be called from any
// thread; the window hands each change to its own thread.
class HubObserver
{
public:
    virtual ~HubObserver() = default;
    virtual void alert_logged(const AlertRow& row) = 0;
    // A signal's file was written to `terminals` terminals (request thread or Telegram loop,
    // after alert_logged for the same signal).
    virtual void signal_written(const std::string& signal_id, int terminals)
    {
        (void)signal_id, (void)terminals;
    }
    // A scan has published a new terminal list.
    virtual void terminals_scanned() {}
    // The alert history could not be opened, lost records, or recovered (history writer
    // thread). The console line is written already; the window shows NotOpened and
    // MovedAside in a dialog.
    virtual void history_problem(const HistoryProblem& problem) { (void)problem; }
    // The Expert Advisor's report for a signal (feedback monitor thread).
    virtual void feedback_received(const std::string& signal_id, const std::string& status,
                                   const std::string& short_message, const std::string& account,
                                   const std::string& broker)
    {
        (void)signal_id, (void)status, (void)short_message, (void)account, (void)broker;
    }
};
