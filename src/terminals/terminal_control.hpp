#pragma once

#include <cstddef>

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
    void enable_all();
    void disable_all();

private:
    TerminalRegistry& terminals_;
    ConsoleLog& console_;
    AppLogger& logger_;
};
