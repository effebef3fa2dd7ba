#include "gui/scan_job_runner.h"

#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace quillscan::gui {

namespace {

std::optional<std::jthread> StartJThread(ScanJobRunner::Body body) {
    try {
        return std::jthread(std::move(body));
    } catch (const std::system_error&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace

ScanJobRunner::ScanJobRunner() : ScanJobRunner(StartJThread) {}

ScanJobRunner::ScanJobRunner(ThreadStarter startThread) : startThread_(std::move(startThread)) {}

ScanJobRunner::~ScanJobRunner() {
    RequestStop();
    Join();
}

bool ScanJobRunner::Claim() {
    State seen = State::Idle;
    if (state_.compare_exchange_strong(seen, State::Running)) {
        return true;
    }
    if (seen != State::PastLastRequest) {
        return false;
    }
    // "Refresh" is enabled again, but the last scan's thread has not quite
    // returned: a press now must not be lost. That thread waits on nothing
    // any more, so the wait is short.
    {
        const std::lock_guard guard(threadLock_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    seen = State::Idle;
    return state_.compare_exchange_strong(seen, State::Running);
}

ScanJobRunner::StartResult ScanJobRunner::Start(Body body) {
    if (!Claim()) {
        return StartResult::Busy;
    }
    const std::lock_guard guard(threadLock_);
    // The last scan's body has ended (it cleared the guard); its thread is
    // at most about to return.
    if (thread_.joinable()) {
        thread_.join();
    }
    std::optional<std::jthread> started;
    try {
        started = startThread_([this, body = std::move(body)](std::stop_token stop) {
            body(std::move(stop));
            state_.store(State::Idle);
        });
    } catch (const std::exception&) {
        started.reset();
    }
    if (!started || !started->joinable()) {
        state_.store(State::Idle);
        return StartResult::ThreadFailed;
    }
    thread_ = std::move(*started);
    return StartResult::Started;
}

void ScanJobRunner::MarkPastLastRequest() {
    State running = State::Running;
    state_.compare_exchange_strong(running, State::PastLastRequest);
}

void ScanJobRunner::RequestStop() {
    const std::lock_guard guard(threadLock_);
    thread_.request_stop();
}

void ScanJobRunner::Join() {
    std::jthread finishing;
    {
        const std::lock_guard guard(threadLock_);
        finishing = std::move(thread_);
    }
    if (finishing.joinable()) {
        finishing.join();
    }
}

}  // namespace quillscan::gui
