// Runs the window's scans on a thread of their own, one at a time. The guard
// is atomic, so a double click or a key repeat that reaches the window before
// the first scan has disabled "Refresh" cannot start a second scan.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace quillscan::gui {

class ScanJobRunner {
  public:
    using Body = std::function<void(std::stop_token)>;
    // Starts a thread running `body`; nullopt (or an exception) when no
    // thread can be started. Tests put one in that fails.
    using ThreadStarter = std::function<std::optional<std::jthread>(Body)>;

    enum class StartResult {
        Started,
        Busy,          // a scan still runs; nothing was started
        ThreadFailed,  // the thread could not be started
    };

    ScanJobRunner();
    explicit ScanJobRunner(ThreadStarter startThread);
    // Requests a stop and waits for a running scan.
    ~ScanJobRunner();
    ScanJobRunner(const ScanJobRunner&) = delete;
    ScanJobRunner& operator=(const ScanJobRunner&) = delete;

    // Runs `body` on a new thread unless a scan still runs. Safe to call
    // from several threads at once: exactly one of them starts. A scan that
    // has made its last request (see MarkPastLastRequest) no longer counts as
    // running: Start waits for its thread to return, a matter of
    // microseconds, and starts.
    StartResult Start(Body body);

    // Tells the runner that the running scan will ask nothing more of the
    // thread that starts scans: all that is left of it is returning. Call it
    // on that thread, once the scan's last request there is done; a Start
    // made there may then wait for the scan's thread without the scan
    // waiting on it. Does nothing when no scan runs.
    void MarkPastLastRequest();

    // Asks a running scan to end; returns at once.
    void RequestStop();

    // Waits for the running scan, if any, to end. The caller must make sure
    // the scan does not wait on the caller's thread meanwhile: request a stop
    // first, and let the view's requests return at once once it is stopping.
    void Join();

    // Until the scan's thread has returned.
    [[nodiscard]] bool running() const { return state_.load() != State::Idle; }

  private:
    enum class State {
        Idle,
        Running,
        PastLastRequest,  // running, but only returning
    };

    // Takes the guard for a new scan; false when a scan still runs.
    bool Claim();

    ThreadStarter startThread_;
    std::atomic<State> state_{State::Idle};
    // Guards `thread_`, which the starting thread writes while a caller of
    // RequestStop or Join may read it.
    std::mutex threadLock_;
    std::jthread thread_;
};

}  // namespace quillscan::gui
