#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "terminals/terminal_info.hpp"

using TerminalList = std::vector<TerminalInfo>;
using TerminalSnapshot = std::shared_ptr<const TerminalList>;

// Holds the terminal list of the last scan. Readers on any thread take an immutable
// snapshot; a scan publishes a new list as a whole and an enablement change publishes
// a copy, so nobody ever sees a list in the making.
class TerminalRegistry
{
public:
    TerminalRegistry();

    TerminalSnapshot snapshot() const;
    void replace(TerminalList terminals);

    // False when the index is out of range (the list changed meanwhile).
    bool set_enabled(std::size_t index, bool enabled);
    void set_all_enabled(bool enabled);

    std::size_t enabled_count() const;

private:
    mutable std::mutex list_mutex_; // guards list_ (the pointer, not the immutable list)
    TerminalSnapshot list_;
};
