// One scan from the command line: the scan job that the window runs, with
// the command line as one more view of it. The countdown goes to standard
// error. The view keeps the rows that the polls hand it; once discovery has
// stopped, the devices that answered after the last poll are added to them,
// and all are printed in arrival order; only JSON lines are printed as the
// polls find them.
#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

#include "common/device_place.h"
#include "common/device_texts.h"
#include "common/discovery_session.h"
#include "common/scan_job.h"
#include "quillscan/capture_link.h"

namespace quillscan::cli {

inline constexpr std::chrono::seconds kDefaultScanPeriod = kListeningPeriod;

struct ScanProgress {
    std::chrono::seconds secondsLeft;  // at least 1 while the scan listens
    std::size_t devicesFound;
};

struct ScanResult {
    int startResult = kDiscoveryStarted;
    // The devices' texts and places, in arrival order; empty after a failed
    // start.
    std::vector<DeviceRow> devices;
    // The adapters that a scan that started goes on without, with why.
    std::vector<AdapterStartFailure> adapterFailures;
    QString failureCause;       // why the start failed, for a person to act on
    bool limitReached = false;  // the table refused devices for want of room
    // How many of `devices` went to onRows while the scan ran; the others
    // answered after the last poll.
    std::uint32_t shownCount = 0;
    // A stop request ended the listening early: `devices` holds what
    // answered until then.
    bool cutShort = false;
};

using RowsCallback = std::function<void(std::span<const DeviceRow>)>;

// Runs the scan job on the calling thread with `session`. By default whole
// seconds are counted from the scan's own start, so that a period of N
// seconds listens N seconds. `onRows` gets each poll's new devices, in table
// order, before its progress. A stop request ends the listening at once; the
// devices that answered until then are in the result all the same.
ScanResult RunScan(DiscoverySession& session, std::chrono::seconds period,
                   ScanClock clock = ScanClock::CountingFromNow(),
                   const std::function<void(const ScanProgress&)>& onProgress = {},
                   const RowsCallback& onRows = {}, std::stop_token stop = {});

}  // namespace quillscan::cli
