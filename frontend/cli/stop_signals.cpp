#include "cli/stop_signals.h"

#include <pthread.h>

#include <csignal>
#include <utility>

namespace quillscan::cli {

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

}  // namespace

void BlockStopSignals() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void UnblockStopSignals() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

StopOnSignals::StopOnSignals(std::stop_source source)
    : waiter_([source = std::move(source)]() mutable {
          const sigset_t signals = StopSignals();
          int received = 0;
          while (sigwait(&signals, &received) != 0) {
          }
          source.request_stop();
      }) {}

StopOnSignals::~StopOnSignals() {
    // Wakes a thread that still waits, with a signal meant for it alone; its
    // stop request then comes after the end and changes nothing. A thread
    // that took a signal has ended or is ending, and this one goes with it.
    pthread_kill(waiter_.native_handle(), SIGTERM);
}

}  // namespace quillscan::cli
