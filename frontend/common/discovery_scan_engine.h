// The scan job's engine in a real program: the program's one DeviceTable and
// CaptureLink, with the discovery key read afresh at every start. Both front
// ends use it; tests put a fake ScanEngine in its place.
#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

#include "common/scan_job.h"
#include "common/start_failure.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"

namespace quillscan {

// What a failure's explanation needs beyond what the start itself finds out.
struct StartFailureContext {
    FrontEnd frontEnd = FrontEnd::CommandLine;
    std::optional<QString> interfaceName;  // the pinned interface, if any
    QString helperPath;  // the capture helper, for the command that grants its right
};

class DiscoveryScanEngine final : public ScanEngine {
  public:
    // `table` is the one `link` fills; both outlive the engine.
    DiscoveryScanEngine(DeviceTable& table, CaptureLink& link, DiscoveryKeySource discoveryKey,
                        StartFailureContext context);

    void Clear() override;
    int StartDiscovery() override;
    std::vector<DeviceRecord> SnapshotFrom(std::size_t first) override;
    void StopDiscovery() override;
    [[nodiscard]] QString StartFailureCause() const override;

    // The last start's outcome, with what the explanation draws on.
    [[nodiscard]] const StartFailure& lastStart() const { return lastStart_; }

  private:
    DeviceTable& table_;
    CaptureLink& link_;
    DiscoveryKeySource discoveryKey_;
    StartFailure lastStart_;
};

}  // namespace quillscan
