#pragma once

// Waits until the process is asked to stop: SIGINT, SIGTERM or SIGHUP, and on Windows the
// console's close, Ctrl-C, Ctrl-Break, log-off and shut-down events. Windows ends the
// process as soon as the handler of a close, log-off or shut-down event returns, so that
// handler holds the system back until cleanup_done() (or CLOSE_WAIT has passed; Windows
// itself gives up after about five seconds).
//
// Construct it before the server starts, so that a stop asked for at any time is caught.
// Only one may be registered with the console at a time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "base/windows_api.hpp"

class StopRequest
{
public:
    static constexpr std::chrono::seconds CLOSE_WAIT{10};

    StopRequest()
        : signals_(ioc_, SIGINT, SIGTERM)
    {
#ifdef SIGHUP
        // A closed terminal or session stops the server as SIGTERM does.
        signals_.add(SIGHUP);
#endif
        signals_.async_wait([](const boost::system::error_code&, int) {});
#ifdef _WIN32
        registered() = this;
        // A parent that started us in a new process group turned Ctrl-C off; take it back.
        ::SetConsoleCtrlHandler(nullptr, FALSE);
        ::SetConsoleCtrlHandler(&StopRequest::console_handler, TRUE);
#endif
    }

    ~StopRequest()
    {
        cleanup_done();
#ifdef _WIN32
        ::SetConsoleCtrlHandler(&StopRequest::console_handler, FALSE);
        registered() = nullptr;
#endif
    }

    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Returns once a stop has been asked for (at once if it already was).
    void wait() { ioc_.run(); }

    // Lets a waiting close, log-off or shut-down handler return, and so the process end.
    void cleanup_done()
    {
        {
            std::lock_guard lock(cleanup_mutex_);
            cleaned_up_ = true;
        }
        cleanup_changed_.notify_all();
    }

#ifdef _WIN32
    // What the console handler does with an event; true when it was handled.
    bool console_event(DWORD event)
    {
        switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            ioc_.stop();
            return true;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            ioc_.stop();
            std::unique_lock lock(cleanup_mutex_);
            cleanup_changed_.wait_for(lock, CLOSE_WAIT, [this] { return cleaned_up_; });
            return true;
        }
        default:
            return false;
        }
    }
#endif

private:
#ifdef _WIN32
    // The console calls a plain function on a thread of its own; this is the object it
    // reaches.
    static std::atomic<StopRequest*>& registered()
    {
        static std::atomic<StopRequest*> current{nullptr};
        return current;
    }

    static BOOL WINAPI console_handler(DWORD event)
    {
        StopRequest* current = registered().load();
        return current && current->console_event(event) ? TRUE : FALSE;
    }
#endif

    boost::asio::io_context ioc_;
    boost::asio::signal_set signals_;
    // Guards cleaned_up_.
    std::mutex cleanup_mutex_;
    std::condition_variable cleanup_changed_;
    bool cleaned_up_ = false;
};
