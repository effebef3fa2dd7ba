#include "cli/scan_run.h"

#include <span>
#include <utility>

namespace quillscan::cli {

namespace {

class CommandLineView final : public ScanView {
  public:
    CommandLineView(const std::function<void(const ScanProgress&)>& onProgress,
                    const RowsCallback& onRows, QString& failureCause)
        : onProgress_(onProgress), onRows_(onRows), failureCause_(failureCause) {}

    // The window's status label and "Refresh" have no counterpart here: the
    // progress comes from OnPoll, the total is the printed list.
    void SetStatusText(const QString& /*text*/) override {}
    void SetRefreshEnabled(bool /*enabled*/) override {}
    // The devices are printed from the table after the stop, or as they
    // come through onRows.
    void DeleteAllRows() override {}
    int InsertRow(const QString& /*ipText*/) override { return 0; }
    void SetRowText(int /*row*/, int /*column*/, const QString& /*text*/) override {}
    void AddRows(std::span<const DeviceTexts> rows) override {
        if (onRows_) {
            onRows_(rows);
        }
    }

    // The fixed message is the window's; the command line tells the cause.
    void ShowStartFailure(const QString& /*message*/, const QString& cause) override {
        failureCause_ = cause;
    }
    void OnPoll(std::chrono::seconds secondsLeft, std::uint32_t shownCount) override {
        if (onProgress_) {
            onProgress_({secondsLeft, shownCount});
        }
    }

  private:
    const std::function<void(const ScanProgress&)>& onProgress_;
    const RowsCallback& onRows_;
    QString& failureCause_;
};

}  // namespace

ScanResult RunScan(ScanEngine& engine, const DeviceTable& table, std::chrono::seconds period,
                   ScanClock clock, const std::function<void(const ScanProgress&)>& onProgress,
                   const RowsCallback& onRows) {
    ScanResult result;
    CommandLineView view(onProgress, onRows, result.failureCause);
    ScanJob job(engine, view, std::move(clock), period);
    const ScanSummary summary = job.Run();
    result.startResult = summary.startResult;
    result.shownCount = summary.shownCount;
    if (result.startResult == kDiscoveryStarted) {
        // Replies that came after the last poll but before the stop count.
        result.devices = table.Snapshot();
        result.limitReached = table.limitReached();
    }
    return result;
}

}  // namespace quillscan::cli
