#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

// The one thread on which every Telegram call runs: an io_context with a thread of its own,
// started by the constructor. run and post may be called from any thread and return at
// once; work on the loop runs in the order it was handed in and interleaves only where a
// coroutine waits.
class AsyncBridge
{
public:
    // Told, on the loop, the text of a failure that escaped a coroutine.
    using EscapeReport = std::function<void(const std::string&)>;

    explicit AsyncBridge(EscapeReport on_escape = {});
    // Stops the loop and waits for its thread; pending coroutines are abandoned.
    ~AsyncBridge();
    AsyncBridge(const AsyncBridge&) = delete;
    AsyncBridge& operator=(const AsyncBridge&) = delete;

    // Schedules the coroutine on the loop.
    void run(boost::asio::awaitable<void> coroutine);
    void post(std::function<void()> fn);
    // Asks the loop to stop after its current step; does not wait.
    void stop();
    // stop, then waits for the thread to end. The io_context stays, so objects bound to it
    // can still be destroyed safely.
    void shutdown();

    bool in_loop_thread() const;
    boost::asio::io_context& loop() { return loop_; }

private:
    boost::asio::io_context loop_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    EscapeReport on_escape_;
    std::thread thread_;
};

// Waits on the loop without blocking it.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds duration);
