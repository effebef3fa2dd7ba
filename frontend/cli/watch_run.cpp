#include "cli/watch_run.h"

#include <cerrno>
#include <new>
#include <utility>

#include "cli/command_line.h"
#include "cli/scan_report.h"

namespace quillscan::cli {

namespace {

class Watch {
  public:
    Watch(WatchEngine& engine, const WatchSettings& settings, const WatchClock& clock,
          std::FILE* out, std::FILE* err)
        : engine_(engine),
          settings_(settings),
          clock_(clock),
          devices_(settings.format, out, clock.wallNow),
          err_(err) {}

    // Until a stop request (true) or trouble that ends the watch (false).
    bool Listen(const std::stop_token& stop) {
        auto nextRequest = clock_.now() + settings_.interval;
        while (!stop.stop_requested()) {
            const auto now = clock_.now();
            if (now >= nextRequest) {
                if (!Resend()) {
                    return false;
                }
                // On time again after a late round (a suspended machine, a
                // stalled thread), rather than sending the missed ones in a
                // burst.
                nextRequest += settings_.interval;
                if (nextRequest <= now) {
                    nextRequest = now + settings_.interval;
                }
                continue;
            }
            // The append that takes the table past what was printed wakes
            // the wait; so do the stop request and the next request's time.
            engine_.WaitForMoreThan(
                printed_, std::chrono::ceil<std::chrono::milliseconds>(nextRequest - now), stop);
            if (!PrintNew()) {
                return false;
            }
        }
        return true;
    }

    bool Start() {
        if (engine_.StartDiscovery() != kDiscoveryStarted) {
            PrintError(err_, engine_.StartFailureCause());
            return false;
        }
        return devices_.WriteHeader() || OutputFailed();
    }

    // The devices that entered the table since the last look, and the
    // table's limit once it is reached. A full table takes no more entries
    // and so wakes no wait: its refusal is seen at the next wake or request.
    bool PrintNew() {
        try {
            const std::vector<DeviceRecord> added = engine_.SnapshotFrom(printed_);
            if (!added.empty()) {
                if (!devices_.Write(added)) {
                    return OutputFailed();
                }
                printed_ += added.size();
            }
        } catch (const std::bad_alloc&) {
            PrintError(err_, QStringLiteral("out of memory; the watch ends."));
            return false;
        }
        if (!limitTold_ && engine_.limitReached()) {
            limitTold_ = true;
            PrintError(err_, QStringLiteral("the device table is full: only the first %1 devices "
                                            "that answered are printed.")
                                 .arg(printed_));
        }
        return true;
    }

  private:
    bool Resend() {
        switch (engine_.ResendRequest()) {
            case kDiscoveryStarted:
                resendFailing_ = false;
                return true;
            case kCaptureNotRunning:
                PrintError(err_, QStringLiteral("the capture ended (has the interface gone?); the "
                                                "watch ends."));
                return false;
            default:
                // The capture still runs and hears any reply; said once for
                // a run of failures, not every round.
                if (!resendFailing_) {
                    PrintError(err_, QStringLiteral("the discovery request could not be sent "
                                                    "again; the watch listens on and tries at "
                                                    "the next interval."));
                }
                resendFailing_ = true;
                return true;
        }
    }

    // False, having said why; a reader that went away needs no telling.
    bool OutputFailed() {
        if (devices_.error() != EPIPE) {
            PrintError(err_, QStringLiteral("the devices could not be written to standard output; "
                                            "the watch ends."));
        }
        return false;
    }

    WatchEngine& engine_;
    const WatchSettings& settings_;
    const WatchClock& clock_;
    DeviceStream devices_;
    std::FILE* err_;
    std::size_t printed_ = 0;
    bool limitTold_ = false;
    bool resendFailing_ = false;
};

}  // namespace

int RunWatch(WatchEngine& engine, const WatchSettings& settings, const WatchClock& clock,
             std::FILE* out, std::FILE* err, std::stop_token stop) {
    // Stopped before it began: nobody is left to read the answers.
    if (stop.stop_requested()) {
        return kExitSuccess;
    }
    Watch watch(engine, settings, clock, out, err);
    bool ok = watch.Start() && watch.Listen(stop);
    engine.StopDiscovery();
    // Replies that came between the last look and the stop are in the
    // table, and count.
    if (ok) {
        ok = watch.PrintNew();
    }
    return ok ? kExitSuccess : kExitFailure;
}

}  // namespace quillscan::cli
