#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QMetaObject>
#include <QObject>

// Hands work from any thread to the thread of a widget, as long as the widget lives. The
// widget owns the poster; callbacks hold copies of post(), which do nothing once the widget
// has gone.
class UiPoster
{
public:
    explicit UiPoster(QObject* target)
        : state_(std::make_shared<State>())
    {
        state_->target = target;
    }
    ~UiPoster()
    {
        std::lock_guard lock(state_->target_mutex);
        state_->target = nullptr;
    }
    UiPoster(const UiPoster&) = delete;
    UiPoster& operator=(const UiPoster&) = delete;

    std::function<void(std::function<void()>)> post() const
    {
        return [state = state_](std::function<void()> fn) {
            std::lock_guard lock(state->target_mutex);
            if (state->target)
                QMetaObject::invokeMethod(state->target, std::move(fn), Qt::QueuedConnection);
        };
    }

private:
    struct State
    {
        std::mutex target_mutex; // guards target; held while queuing, so it cannot go meanwhile
        QObject* target = nullptr;
    };
    std::shared_ptr<State> state_;
};
