#include "terminals/terminal_control.hpp"

#include <string>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "terminals/terminal_registry.hpp"

TerminalControl::TerminalControl(TerminalRegistry& terminals, ConsoleLog& console,
                                 AppLogger& logger)
    : terminals_(terminals)
    , console_(console)
    , logger_(logger)
{
}

bool TerminalControl::toggle(std::size_t index)
{
    const auto list = terminals_.snapshot();
    if (index >= list->size())
        return false;
    const auto& terminal = (*list)[index];
    const bool enabled = !terminal.enabled;
    if (!terminals_.set_enabled(index, enabled))
        return false;
    logger_.terminal_event(enabled ? "TERMINAL_ENABLED" : "TERMINAL_DISABLED",
                           "Account: " + terminal.login + ", Broker: " + terminal.broker);
    return true;
}

void TerminalControl::enable_all(const std::function<void()>& shown)
{
    terminals_.set_all_enabled(true);
    logger_.terminal_event("ALL_ENABLED", "Enabled all " +
                                              std::to_string(terminals_.snapshot()->size()) +
                                              " terminals");
    if (shown)
        shown();
    console_.log_message("✅ All terminals enabled", "SUCCESS");
}

void TerminalControl::disable_all(const std::function<void()>& shown)
{
    terminals_.set_all_enabled(false);
    logger_.terminal_event("ALL_DISABLED", "Disabled all " +
                                               std::to_string(terminals_.snapshot()->size()) +
                                               " terminals");
    if (shown)
        shown();
    console_.log_message("❌ All terminals disabled", "INFO");
}
