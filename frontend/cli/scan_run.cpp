#include "cli/scan_run.h"

#include <algorithm>

namespace quillscan::cli {

ScanResult RunScan(DeviceTable& table, const ScanSteps& steps, std::chrono::seconds period,
                   const ScanClock& clock,
                   const std::function<void(const ScanProgress&)>& onProgress) {
    using namespace std::chrono;

    table.Clear();
    const ScanClock::Clock::time_point start = clock.now();
    const ScanClock::Clock::time_point deadline = start + period;

    ScanResult result;
    result.startResult = steps.startDiscovery();
    if (result.startResult == kDiscoveryStarted) {
        for (auto now = clock.now(); now < deadline; now = clock.now()) {
            const auto left = deadline - now;
            if (onProgress) {
                onProgress({ceil<seconds>(left), table.Snapshot().size()});
            }
            // The last pause ends on the deadline rather than past it.
            clock.sleepFor(std::min<ScanClock::Clock::duration>(left, kPollInterval));
        }
    }
    steps.stopDiscovery();

    if (result.startResult == kDiscoveryStarted) {
        result.devices = table.Snapshot();
    }
    return result;
}

}  // namespace quillscan::cli
