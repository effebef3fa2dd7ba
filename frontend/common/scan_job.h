// One scan from start to finish, the one scan loop of every front end: it
// empties the table and the list, starts discovery, moves each device that
// newly entered the table into the list while the status counts the seconds
// down, stops discovery and shows the total. The window and the command line
// are two views of it; the discovery session, the clock and the pause
// between polls are passed in, so that tests run a whole scan in milliseconds.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "common/device_place.h"
#include "common/device_texts.h"
#include "common/discovery_session.h"
#include "quillscan/device_record.h"

namespace quillscan {

// What a scan asks of the window. Each call is a synchronous request: it
// returns once the view has carried it out. Once a stop was requested the
// job makes no further call; a stop can still cross a call already under
// way, so a view that is going away makes its requests return at once
// without effect (the window must never wait for the job while the job
// waits on a request to the window's thread). Requests do not throw.
class ScanView {
  public:
    virtual ~ScanView() = default;

    virtual void SetStatusText(const QString& text) = 0;
    // Enabling "Refresh" is the scan's last request.
    virtual void SetRefreshEnabled(bool enabled) = 0;
    virtual void DeleteAllRows() = 0;
    // Shows the start failure message with its cause and returns when the
    // user has closed it.
    virtual void ShowStartFailure(const QString& message, const QString& cause) = 0;
    // New devices of one poll, in table order (oldest first), each added at
    // the top, so that the later one ends above the earlier one; a poll
    // with more than kMaxRowsPerAdd new devices hands them over in several
    // calls, oldest first, so that a window adds a burst in pieces that each
    // fit in a frame. Returns how
    // many of them, from the first on, were added: all, or fewer when memory
    // ran out (the job offers the others again at its next poll). Each row
    // carries the adapter its device answered on and whether it lies in
    // that adapter's subnet.
    virtual std::size_t AddRows(std::vector<DeviceRow> rows) = 0;

    // Called once the start has given its outcome, before the first poll or
    // the failure message: the adapters scanned and those left out, for a
    // view that names them. The default does nothing.
    virtual void OnStarted(const StartOutcome& start);

    // Called at each poll after its rows were added, with the countdown and
    // the number of rows shown; for views that present progress their own
    // way. The default does nothing.
    virtual void OnPoll(std::chrono::seconds secondsLeft, std::uint32_t shownCount);
};

// The listening period is measured in whole seconds of a monotonic clock: a
// calendar clock set back or forward during a scan would stretch or cut it.
struct ScanClock {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> now;
    // Pauses the scan's thread; returns early when a stop is requested.
    std::function<void(Clock::duration, std::stop_token)> sleepFor;

    // The steady clock and an interruptible sleep.
    static ScanClock System();
    // The same, read as the time since this call: whole seconds are counted
    // from the scan's own start, so that a period of N seconds lasts N
    // seconds rather than between N - 1 and N.
    static ScanClock CountingFromNow();
};

inline constexpr std::chrono::seconds kListeningPeriod{15};
inline constexpr std::chrono::milliseconds kPollInterval{100};
// At most this many rows go to the view in one AddRows: the window adds
// 4,096 rows, keys and filter included, in about 5 ms of its thread.
inline constexpr std::size_t kMaxRowsPerAdd = 4'096;

// The status texts and the failure heading are the window's source texts:
// ScanJobText gives them in the window's language.
inline constexpr char kScanJobContext[] = "ScanJob";
inline constexpr char kLoadingText[] = QT_TRANSLATE_NOOP("ScanJob", "Loading...");
inline constexpr char kCountdownFormat[] = QT_TRANSLATE_NOOP("ScanJob", "Loading... left %ds");
inline constexpr char kTotalFormat[] = QT_TRANSLATE_NOOP("ScanJob", "Total:  %d");
// The total when some of the rows are not readable (DeviceRow::readable):
// the total, then how many of them.
inline constexpr char kTotalWithUnreadableFormat[] =
    QT_TRANSLATE_NOOP("ScanJob", "Total:  %d (%d unreadable: wrong discovery key?)");
// The heading of every start failure; the cause under it says what failed
// and what to do about it.
inline constexpr char kStartFailureMessage[] = QT_TRANSLATE_NOOP(
    "ScanJob",
    "Quillscan could not start the scan. Make sure quillscan-capture is installed properly.");
// The status after a failed start, in place of a total: no scan ran.
inline constexpr char kNotStartedText[] = QT_TRANSLATE_NOOP("ScanJob", "Scan did not start");

// One of the texts above in the language of the translators installed (as
// it is without one: the command line installs none).
[[nodiscard]] inline QString ScanJobText(const char* text) {
    return QCoreApplication::translate(kScanJobContext, text);
}

struct ScanSummary {
    StartOutcome start;                 // what the session's start gave
    std::uint32_t shownCount = 0;       // the rows added; the total shown at the end
    std::uint32_t unreadableCount = 0;  // how many of them are not readable
    bool stopped = false;               // a stop request ended the listening early
};

class ScanJob {
  public:
    ScanJob(DiscoverySession& session, ScanView& view, ScanClock clock = ScanClock::System(),
            std::chrono::seconds period = kListeningPeriod);

    // Runs one whole scan on the calling thread. A stop request leaves the
    // listening period at once; the end steps run on every path, but after a
    // stop request the view is not called again. StopDiscovery is called
    // once on every path; after a failed start, before the failure message.
    // Once StopDiscovery has returned, a last poll lists the replies that
    // came after the listening period's last poll, before the total. No
    // exception leaves it: running out of memory in a poll adds nothing
    // that poll, and the next poll tries again.
    ScanSummary Run(std::stop_token stop = {});

    // The rows the last (or running) scan added; read it from the scan's
    // thread or after Run returned.
    [[nodiscard]] std::uint32_t shownCount() const { return shownCount_; }
    // How many of those rows are not readable.
    [[nodiscard]] std::uint32_t unreadableCount() const { return unreadableCount_; }

  private:
    void Poll(std::int64_t secondsLeft, const std::stop_token& stop);
    // The table's entries not listed yet, as rows; none when memory runs out.
    std::vector<DeviceRow> CopyNewRows();
    void AddNewRows(std::vector<DeviceRow> rows, const std::stop_token& stop);

    DiscoverySession& session_;
    ScanView& view_;
    ScanClock clock_;
    std::chrono::seconds period_;
    std::uint32_t shownCount_ = 0;
    std::uint32_t unreadableCount_ = 0;
    // The adapters the scan captures on, from its start's outcome: the
    // places of its devices are told against them.
    std::vector<Adapter> adapters_;
};

}  // namespace quillscan
