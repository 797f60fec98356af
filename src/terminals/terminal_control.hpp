#pragma once

#include <cstddef>
#include <functional>

class AppLogger;
class ConsoleLog;
class TerminalRegistry;

// Enables and disables terminals, leaving the records each change makes in the logs.
// Any thread: the registry publishes every change as a new list.
class TerminalControl
{
public:
    TerminalControl(TerminalRegistry& terminals, ConsoleLog& console, AppLogger& logger);

    // Flips the terminal at `index`; false when the list has changed and it is gone.
    bool toggle(std::size_t index);
    // `shown` runs after the change and its log record, before the console line, so that
    // a view's report of the new list comes first, as it did when the card made the change.
    void enable_all(const std::function<void()>& shown = {});
    void disable_all(const std::function<void()>& shown = {});

private:
    TerminalRegistry& terminals_;
    ConsoleLog& console_;
    AppLogger& logger_;
};
