/*
 * Runs coroutines and plain functions on one io_context with its own thread, and passes the
 * exceptions they let out to the escape report. The work guard keeps the idle loop running until
 * stop releases it; shutdown then also ends the thread.
 */
#include "telegram/async_bridge.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

AsyncBridge::AsyncBridge(EscapeReport on_escape)
    : work_(asio::make_work_guard(loop_))
    , on_escape_(std::move(on_escape))
{
    thread_ = std::thread([this] {
        for (;;) {
            try {
                loop_.run();
                // run came back without an exception: the loop was stopped, so the thread ends.
                return;
            } catch (const std::exception& e) {
                // A plain posted function threw; the loop goes on with the next one.
                if (on_escape_)
                    on_escape_(e.what());
            } catch (...) {
                if (on_escape_)
                    on_escape_("unknown failure");
            }
        }
    });
}

AsyncBridge::~AsyncBridge() { shutdown(); }

void AsyncBridge::run(asio::awaitable<void> coroutine)
{
    // The handler takes the coroutine's exception itself, with its own copy of the report, so it
    // never reaches the catch around run.
    asio::co_spawn(loop_, std::move(coroutine), [report = on_escape_](std::exception_ptr e) {
        if (!e)
            return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            if (report)
                report(x.what());
        } catch (...) {
            if (report)
                report("unknown failure");
        }
    });
}

void AsyncBridge::post(std::function<void()> fn) { asio::post(loop_, std::move(fn)); }

void AsyncBridge::stop()
{
    work_.reset();
    loop_.stop();
}

void AsyncBridge::shutdown()
{
    stop();
    // A repeated call, such as the destructor after an explicit shutdown, finds no thread left to
    // wait for.
    if (!thread_.joinable())
        return;
    if (in_loop_thread())
        thread_.detach(); // a coroutine on the loop ended its own bridge
    else
        thread_.join();
}

bool AsyncBridge::in_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

asio::awaitable<void> pause_for(std::chrono::milliseconds duration)
{
    if (duration <= std::chrono::milliseconds::zero())
        co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    // A cancelled wait lands in ec instead of being thrown, so the coroutine simply resumes.
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}
