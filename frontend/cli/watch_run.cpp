#include "cli/watch_run.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/command_line.h"
#include "cli/scan_report.h"

namespace quillscan::cli {

namespace {

// A file descriptor, closed with its owner.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};

// True for the outputs whose reader can go away and that say so to poll: a
// pipe, a socket or a terminal. A file has no reader to lose.
bool HasReader(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        return false;
    }
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || ::isatty(fd) == 1;
}

// Requests `gone` once the reader of `fd` has gone away: POLLERR (a pipe
// without a reader) or POLLHUP (a socket whose peer closed, a terminal that
// hung up). A thread of its own sleeps in poll on `fd` and on an eventfd that
// the end of this object sets, so the watch is neither woken before the
// reader goes nor late to notice it. Polling `fd` from the watch's own wait
// instead would take a wake-up every slice of an interval that may last a
// day, and would still notice up to a slice late.
class ReaderWatch {
  public:
    // Throws std::system_error when the eventfd or the thread cannot be had.
    ReaderWatch(int fd, std::stop_source gone)
        : wake_(NewEventFd()),
          thread_([fd, wake = wake_.get(), gone = std::move(gone)](std::stop_token end) mutable {
              const std::stop_callback onEnd(
                  end, [wake] { static_cast<void>(::eventfd_write(wake, 1)); });
              // Nothing asked for on `fd`: poll reports POLLERR, POLLHUP and
              // POLLNVAL all the same, and readiness to write is no news.
              std::array<pollfd, 2> fds{{{fd, 0, 0}, {wake, POLLIN, 0}}};
              while (::poll(fds.data(), fds.size(), -1) < 0) {
                  if (errno != EINTR) {
                      return;
                  }
              }
              if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                  gone.request_stop();
              }
          }) {}

  private:
    static int NewEventFd() {
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "eventfd");
        }
        return fd;
    }

    // Made before the thread that uses it, and closed after it.
    OwnedFd wake_;
    // Its own stop request, at destruction, sets `wake_`; then it is joined.
    std::jthread thread_;
};

class Watch {
  public:
    Watch(DiscoverySession& session, const WatchSettings& settings, const WatchClock& clock,
          std::FILE* out, std::FILE* err)
        : session_(session),
          settings_(settings),
          clock_(clock),
          devices_(settings.format, out, clock.wallNow),
          err_(err) {}

    // Until a stop request (true) or trouble that ends the watch (false).
    // `wake` ends every wait: it is requested for the stop, for a capture
    // that ended by itself and for a reader that went away (`readerGone`).
    bool Listen(const std::stop_token& wake, const std::stop_token& readerGone) {
        auto nextRequest = clock_.now() + settings_.interval;
        while (!wake.stop_requested()) {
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
            // the wait; so do `wake` and the next request's time.
            session_.WaitForMoreThan(
                printed_, std::chrono::ceil<std::chrono::milliseconds>(nextRequest - now), wake);
            // Replies that came before the end count, whatever the end.
            if (!PrintNew()) {
                return false;
            }
        }
        // As with a write that found no reader, nobody is left to tell.
        if (readerGone.stop_requested()) {
            return false;
        }
        if (session_.captureLost().stop_requested()) {
            return CaptureEnded();
        }
        return true;
    }

    bool Start() {
        session_.Clear();
        if (session_.StartDiscovery() != kDiscoveryStarted) {
            PrintError(err_, session_.StartFailureCause());
            return false;
        }
        try {
            ReportAdaptersLeftOut(session_.AdapterFailures(), err_);
            adapters_ = session_.ScannedAdapters();
        } catch (const std::bad_alloc&) {
            PrintError(err_, QStringLiteral("out of memory; the watch ends."));
            return false;
        }
        return devices_.WriteHeader() || OutputFailed();
    }

    // The devices that entered the table since the last look, and the
    // table's limit once it is reached. A full table takes no more entries
    // and so wakes no wait: its refusal is seen at the next wake or request.
    bool PrintNew() {
        try {
            const std::vector<DeviceRow> added =
                ToDeviceRows(session_.EntriesFrom(printed_), adapters_);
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
        if (!limitTold_ && session_.limitReached()) {
            limitTold_ = true;
            PrintError(err_, QStringLiteral("the device table is full: only the first %1 devices "
                                            "that answered are printed.")
                                 .arg(printed_));
        }
        return true;
    }

  private:
    bool Resend() {
        const int sent = session_.ResendRequest();
        // A resend opens the usable adapters that came up since: their
        // devices are told against them too.
        try {
            adapters_ = session_.ScannedAdapters();
        } catch (const std::bad_alloc&) {
            PrintError(err_, QStringLiteral("out of memory; the watch ends."));
            return false;
        }
        switch (sent) {
            case kDiscoveryStarted:
                resendFailing_ = false;
                return true;
            case kCaptureNotRunning:
                return CaptureEnded();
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

    // False, having said why.
    bool CaptureEnded() {
        PrintError(err_,
                   QStringLiteral("the capture ended (has the interface gone?); the watch ends."));
        return false;
    }

    // False, having said why; a reader that went away needs no telling.
    bool OutputFailed() {
        if (devices_.error() != EPIPE) {
            PrintError(err_, QStringLiteral("the devices could not be written to standard output; "
                                            "the watch ends."));
        }
        return false;
    }

    DiscoverySession& session_;
    const WatchSettings& settings_;
    const WatchClock& clock_;
    DeviceStream devices_;
    std::FILE* err_;
    std::size_t printed_ = 0;
    // The adapters the watch captures on, read at the start and after every
    // request.
    std::vector<Adapter> adapters_;
    bool limitTold_ = false;
    bool resendFailing_ = false;
};

}  // namespace

int RunWatch(DiscoverySession& session, const WatchSettings& settings, const WatchClock& clock,
             std::FILE* out, std::FILE* err, std::stop_token stop) {
    // Stopped before it began: nobody is left to read the answers.
    if (stop.stop_requested()) {
        return kExitSuccess;
    }
    // One stop ends every wait of the watch; the caller's stop, the
    // capture's own end and the reader's going away each request it.
    std::stop_source wake;
    const auto wakeUp = [&wake] { wake.request_stop(); };
    const std::stop_callback onStop(stop, wakeUp);
    const std::stop_callback onCaptureLost(session.captureLost(), wakeUp);
    std::stop_source readerGone;
    const std::stop_callback onReaderGone(readerGone.get_token(), wakeUp);
    std::optional<ReaderWatch> readerWatch;
    if (const int fd = ::fileno(out); HasReader(fd)) {
        try {
            readerWatch.emplace(fd, readerGone);
        } catch (const std::system_error&) {
            PrintError(err, QStringLiteral("the watch could not start watching standard output."));
            return kExitFailure;
        }
    }

    Watch watch(session, settings, clock, out, err);
    bool ok = watch.Start() && watch.Listen(wake.get_token(), readerGone.get_token());
    session.StopDiscovery();
    // Replies that came between the last look and the stop are in the
    // table, and count.
    if (ok) {
        ok = watch.PrintNew();
    }
    return ok ? kExitSuccess : kExitFailure;
}

}  // namespace quillscan::cli
