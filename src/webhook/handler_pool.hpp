#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

// Runs request handlers off the server's I/O threads, so that a handler may block (disk,
// locks) without stalling any socket. A thread is added while every thread is busy, up
// to max_threads; jobs beyond that wait their turn; a thread idle for idle_exit ends.
// Any thread may post. Workers are detached and share the queue, so queued jobs still
// run after the pool object is gone.
class HandlerPool
{
public:
    explicit HandlerPool(std::size_t max_threads,
                         std::chrono::milliseconds idle_exit = std::chrono::seconds(30));
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    // Queues the job; false when no thread exists to run it and none could be started.
    // A job must not throw (what it throws is dropped).
    bool post(std::function<void()> job);

    std::size_t threads() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
