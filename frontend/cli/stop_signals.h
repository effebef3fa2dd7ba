// SIGINT, SIGTERM and SIGHUP as a stop request. No handler runs: the signals
// are blocked in every thread, and one thread of its own waits for them with
// sigwait and requests the stop, so that nothing unsafe ever runs inside a
// signal handler. SIGHUP (the terminal closed, or a service manager's
// reload) is a stop like the others: killed by it, a watch would leave its
// capture without its end steps.
#pragma once

#include <stop_token>
#include <thread>

namespace quillscan::cli {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread. Threads started
// after it inherit the mask: call it first in main, before any thread starts.
void BlockStopSignals();

// Lets SIGINT, SIGTERM and SIGHUP end the program again, as they do by
// default.
void UnblockStopSignals();

class StopOnSignals {
  public:
    // From now on the first SIGINT, SIGTERM or SIGHUP requests a stop from
    // `source`; the signals must be blocked (BlockStopSignals). Throws
    // std::system_error when its thread cannot be started.
    explicit StopOnSignals(std::stop_source source);
    // Ends the waiting thread, whether or not a signal came.
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

  private:
    std::jthread waiter_;
};

}  // namespace quillscan::cli
