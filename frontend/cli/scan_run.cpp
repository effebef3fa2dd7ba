#include "cli/scan_run.h"

#include <iterator>
#include <new>
#include <utility>

namespace quillscan::cli {

namespace {

class CommandLineView final : public ScanView {
  public:
    CommandLineView(const std::function<void(const ScanProgress&)>& onProgress,
                    const RowsCallback& onRows, ScanResult& result)
        : onProgress_(onProgress), onRows_(onRows), result_(result) {}

    // The window's status label and "Refresh" have no counterpart here: the
    // progress comes from OnPoll, the total is the printed list.
    void SetStatusText(const QString& /*text*/) override {}
    void SetRefreshEnabled(bool /*enabled*/) override {}
    // The job deletes the rows before any are added.
    void DeleteAllRows() override { result_.devices.clear(); }
    // Kept for the printing after the stop, and passed on to onRows first.
    std::size_t AddRows(std::vector<DeviceRow> rows) override {
        std::vector<DeviceRow>& kept = result_.devices;
        try {
            kept.reserve(kept.size() + rows.size());
        } catch (const std::bad_alloc&) {
            return 0;  // offered again at the next poll, and printed then
        }
        if (onRows_) {
            onRows_(rows);
        }
        kept.insert(kept.end(), std::make_move_iterator(rows.begin()),
                    std::make_move_iterator(rows.end()));
        return rows.size();
    }

    // The fixed message is the window's; the command line tells the cause.
    void ShowStartFailure(const QString& /*message*/, const QString& cause) override {
        result_.failureCause = cause;
    }
    void OnPoll(std::chrono::seconds secondsLeft, std::uint32_t shownCount) override {
        if (onProgress_) {
            onProgress_({secondsLeft, shownCount});
        }
    }

  private:
    const std::function<void(const ScanProgress&)>& onProgress_;
    const RowsCallback& onRows_;
    ScanResult& result_;
};

}  // namespace

ScanResult RunScan(DiscoverySession& session, std::chrono::seconds period, ScanClock clock,
                   const std::function<void(const ScanProgress&)>& onProgress,
                   const RowsCallback& onRows, std::stop_token stop) {
    ScanResult result;
    CommandLineView view(onProgress, onRows, result);
    ScanJob job(session, view, std::move(clock), period);
    const ScanSummary summary = job.Run(std::move(stop));
    result.cutShort = summary.stopped;
    result.startResult = summary.start.code;
    result.shownCount = summary.shownCount;
    if (result.startResult == kDiscoveryStarted) {
        // Replies that came after the last poll but before the stop count;
        // only they are converted here.
        std::vector<DeviceRow> late =
            ToDeviceRows(session.EntriesFrom(result.devices.size()), summary.start.scanned);
        result.devices.insert(result.devices.end(), std::make_move_iterator(late.begin()),
                              std::make_move_iterator(late.end()));
        result.limitReached = session.limitReached();
        result.adapterFailures = summary.start.leftOut;
    }
    return result;
}

}  // namespace quillscan::cli
