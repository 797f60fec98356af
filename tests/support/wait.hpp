#pragma once

#include <chrono>
#include <thread>

// Long enough for a loaded machine or Wine; a wait still ends as soon as its condition holds.
inline constexpr std::chrono::milliseconds GENEROUS_WAIT{20000};

// Between two checks of a wait outside any event loop: a short sleep.
inline void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// Checks `done` until it holds, with `between()` between the checks; false once `limit` has
// passed. A view test passes one that delivers the UI thread's events (support/ui_wait.hpp).
template <typename Done, typename Between = void (*)()>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                Between between = pause_briefly)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        between();
    }
    return true;
}
