// One scan from the command line: the scan job that the window runs, with
// the command line as one more view of it. The countdown goes to standard
// error; rows are not shown while the scan runs, since the devices are
// printed from the table once discovery has stopped, in arrival order.
#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "common/scan_job.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_record.h"
#include "quillscan/device_table.h"

namespace quillscan::cli {

inline constexpr std::chrono::seconds kDefaultScanPeriod = kListeningPeriod;

struct ScanProgress {
    std::chrono::seconds secondsLeft;  // at least 1 while the scan listens
    std::size_t devicesFound;
};

struct ScanResult {
    int startResult = kDiscoveryStarted;
    std::vector<DeviceRecord> devices;  // in arrival order; empty after a failed start
    QString failureCause;               // why the start failed, for a person to act on
    bool limitReached = false;          // the table refused devices for want of room
};

// Runs the scan job on the calling thread with `engine`, which fills
// `table`. By default whole seconds are counted from the scan's own start,
// so that a period of N seconds listens N seconds.
ScanResult RunScan(ScanEngine& engine, const DeviceTable& table, std::chrono::seconds period,
                   ScanClock clock = ScanClock::CountingFromNow(),
                   const std::function<void(const ScanProgress&)>& onProgress = {});

}  // namespace quillscan::cli
