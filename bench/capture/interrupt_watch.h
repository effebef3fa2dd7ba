// Turns SIGINT, SIGTERM and SIGHUP into a flag that the bench checks between
// steps, so that an interrupted run unwinds normally and its namespaces are
// removed by their destructors instead of being left behind.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quillscan::bench {

class Interrupted : public std::runtime_error {
  public:
    Interrupted() : std::runtime_error("interrupted") {}
};

class InterruptWatch {
  public:
    // Must be made on the main thread before any other thread starts, so
    // that every later thread inherits the blocked signals.
    InterruptWatch() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGHUP);
        if (const int error = pthread_sigmask(SIG_BLOCK, &signals_, nullptr); error != 0) {
            throw std::system_error(error, std::generic_category(), "pthread_sigmask");
        }
        watcher_ = std::jthread([this](const std::stop_token& stop) {
            const timespec period{0, 100'000'000};
            while (!stop.stop_requested()) {
                if (sigtimedwait(&signals_, nullptr, &period) > 0) {
                    interrupted_ = true;
                }
            }
        });
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    [[nodiscard]] bool interrupted() const { return interrupted_; }

    void Check() const {
        if (interrupted_) {
            throw Interrupted();
        }
    }

  private:
    sigset_t signals_{};
    std::atomic<bool> interrupted_{false};
    std::jthread watcher_;  // last: stopped and joined before the rest goes
};

}  // namespace quillscan::bench
