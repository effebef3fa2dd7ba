// A synchronous request from a worker thread to the window thread that a
// stop request can always end. The worker posts the work to the window
// thread and waits on an event of its own; a stop request, or the window
// object going away with the work still queued, ends the wait. So the
// window thread may wait for a worker that has been asked to stop without
// the worker waiting on it in turn.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <system_error>
#include <type_traits>
#include <utility>

namespace quillscan::gui {

namespace detail {

template <typename Result>
struct CallState {
    std::mutex lock;
    std::condition_variable_any finishedChanged;
    bool finished = false;   // the work ran, or will never run
    bool abandoned = false;  // the caller stopped waiting; the work must not start
    std::optional<Result> result;
};

// Marks the call finished when the posted work is destroyed, whether it ran
// or was dropped with the queue of a window that went away.
template <typename Result>
class FinishOnDestruction {
  public:
    explicit FinishOnDestruction(std::shared_ptr<CallState<Result>> state)
        : state_(std::move(state)) {}
    ~FinishOnDestruction() {
        {
            const std::scoped_lock guard(state_->lock);
            state_->finished = true;
        }
        state_->finishedChanged.notify_all();
    }
    FinishOnDestruction(const FinishOnDestruction&) = delete;
    FinishOnDestruction& operator=(const FinishOnDestruction&) = delete;

    [[nodiscard]] CallState<Result>& state() const { return *state_; }

  private:
    std::shared_ptr<CallState<Result>> state_;
};

struct Done {};

// Runs the work; running out of memory in it gives no result rather than an
// exception, which neither the window thread's event loop nor the scan's
// thread could take.
template <typename Result, typename Work>
std::optional<Result> RunWork(Work& work) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            return Done{};
        } else {
            return work();
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace detail

// The work's result, or nullopt when it did not run to its end for this
// caller (stop requested, or `context` destroyed before it ran). A void
// work gives std::optional<detail::Done>.
template <typename Work>
using CallResult = std::conditional_t<std::is_void_v<std::invoke_result_t<Work&>>, detail::Done,
                                      std::invoke_result_t<Work&>>;

// Runs `work` on the thread of `context` and waits for it. `work` must own
// everything it uses (capture by value): the caller may leave on a stop
// request while the work still runs. On the context's own thread the work
// runs at once. `afterPosting`, when given, runs on the calling thread once
// the work is queued, before the wait: tests use it to act at that moment.
template <typename Work>
std::optional<CallResult<Work>> CallAndWait(QObject* context, std::stop_token stop, Work work,
                                            const std::function<void()>& afterPosting = {}) {
    using Result = CallResult<Work>;
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    if (QThread::currentThread() == context->thread()) {
        return detail::RunWork<Result>(work);
    }

    // Out of memory (or a broken mutex) here means the request is not made.
    try {
        auto state = std::make_shared<detail::CallState<Result>>();
        auto finisher = std::make_shared<detail::FinishOnDestruction<Result>>(state);
        const bool posted = QMetaObject::invokeMethod(
            context,
            [finisher = std::move(finisher), work = std::move(work)]() mutable {
                detail::CallState<Result>& shared = finisher->state();
                {
                    const std::scoped_lock guard(shared.lock);
                    if (shared.abandoned) {
                        return;
                    }
                }
                std::optional<Result> result = detail::RunWork<Result>(work);
                const std::scoped_lock guard(shared.lock);
                shared.result = std::move(result);
            },
            Qt::QueuedConnection);
        if (!posted) {
            return std::nullopt;
        }
        if (afterPosting) {
            afterPosting();
        }

        std::unique_lock guard(state->lock);
        if (!state->finishedChanged.wait(guard, stop, [&state] { return state->finished; })) {
            state->abandoned = true;
            return std::nullopt;
        }
        return std::move(state->result);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace quillscan::gui
