#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/stop_request.hpp"

using namespace std::chrono_literals;

TEST(StopRequest, SignalBeforeTheWaitIsNotLost)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        StopRequest stop;
        std::raise(sig);
        stop.wait(); // returns: the signal was kept for it
    }
}

#ifdef _WIN32

namespace {

// Delivers a console event the way Windows does: on a thread of its own, through the
// routine that calls the registered handlers in turn.
std::future<DWORD> deliver(DWORD event)
{
    using Routine = DWORD(WINAPI*)(void*);
    Routine routine = nullptr;
    for (const wchar_t* module : {L"kernelbase.dll", L"kernel32.dll"})
        if (HMODULE h = ::GetModuleHandleW(module); h && !routine)
            routine = reinterpret_cast<Routine>(
                reinterpret_cast<void*>(::GetProcAddress(h, "CtrlRoutine")));
    EXPECT_NE(routine, nullptr) << "no CtrlRoutine to deliver console events through";
    return std::async(std::launch::async, [routine, event] {
        return routine ? routine(reinterpret_cast<void*>(static_cast<DWORD_PTR>(event))) : 0ul;
    });
}

struct ConsoleCase
{
    const char* name;
    DWORD event;
    bool holds_until_cleanup; // Windows ends the process when the handler returns
};

const ConsoleCase CONSOLE_CASES[] = {
    {"Ctrl-C", CTRL_C_EVENT, false},
    {"Ctrl-Break", CTRL_BREAK_EVENT, false},
    {"console closed", CTRL_CLOSE_EVENT, true},
    {"log-off", CTRL_LOGOFF_EVENT, true},
    {"shut-down", CTRL_SHUTDOWN_EVENT, true},
};

} // namespace

TEST(StopRequest, ConsoleEventsStopTheWaitAndCloseWaitsForTheCleanup)
{
    for (const auto& c : CONSOLE_CASES) {
        SCOPED_TRACE(c.name);
        StopRequest stop;
        auto handled = deliver(c.event);
        stop.wait();
        if (c.holds_until_cleanup) {
            // Only a negative check: a handler that returns early would let Windows end
            // the process in the middle of the clean-up.
            EXPECT_EQ(handled.wait_for(200ms), std::future_status::timeout)
                << "the handler returned before the clean-up was done";
            stop.cleanup_done();
        }
        EXPECT_NE(handled.get(), 0u) << "no handler took the event";
    }
}

#endif
