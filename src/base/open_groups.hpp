#pragma once

#include <thread>
#include <utility>
#include <vector>

// The group each thread has open for one log. A logger or console keeps one of these, under
// a lock of its own, so that the records a thread writes while its group is open wait in
// that group while other threads' records go out at once. A group lives on its thread's
// stack; a thread has at most one open per log (a group opened inside it joins it).
template <typename Group> class OpenGroups
{
public:
    // Makes `group` this thread's. False when the thread has one open already (the new one
    // joins it), or when there is no memory to note it (its records then go out at once).
    bool open(Group& group) noexcept
    {
        if (find())
            return false;
        try {
            groups_.emplace_back(std::this_thread::get_id(), &group);
        } catch (...) {
            return false;
        }
        return true;
    }

    // Ends this thread's group.
    void close() noexcept
    {
        const auto me = std::this_thread::get_id();
        for (auto& entry : groups_)
            if (entry.first == me) {
                entry = groups_.back();
                groups_.pop_back();
                return;
            }
    }

    // This thread's group, or null.
    Group* find() const noexcept
    {
        const auto me = std::this_thread::get_id();
        for (const auto& entry : groups_)
            if (entry.first == me)
                return entry.second;
        return nullptr;
    }

private:
    std::vector<std::pair<std::thread::id, Group*>> groups_; // one per thread with a group open
};
