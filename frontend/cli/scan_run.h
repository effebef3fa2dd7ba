// One scan from the command line: the same steps as the window's scan job
// (Clear, StartDiscovery, listening, StopDiscovery), with the engine's
// operations and the clock passed in so that tests can drive them.
#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "common/start_failure.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_record.h"
#include "quillscan/device_table.h"

namespace quillscan::cli {

// The listening period runs on a monotonic clock: a wall clock set back or
// forward during a scan (by NTP or by hand) would stretch or cut it.
struct ScanClock {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(Clock::duration)> sleepFor = [](Clock::duration pause) {
        std::this_thread::sleep_for(pause);
    };
};

struct ScanSteps {
    std::function<int()> startDiscovery;
    std::function<void()> stopDiscovery;
};

struct ScanProgress {
    std::chrono::seconds secondsLeft;  // at least 1 while the scan listens
    std::size_t devicesFound;
};

struct ScanResult {
    int startResult = kDiscoveryStarted;
    std::vector<DeviceRecord> devices;  // in arrival order; empty after a failed start
};

inline constexpr std::chrono::seconds kDefaultScanPeriod{15};
inline constexpr std::chrono::milliseconds kPollInterval{100};

// Clears the table, reads the start time just before StartDiscovery and,
// when the start succeeded, listens until `period` has passed since then,
// reporting progress about every 100 ms. StopDiscovery is called on every
// path. The devices are the table's entries after the stop.
ScanResult RunScan(DeviceTable& table, const ScanSteps& steps, std::chrono::seconds period,
                   const ScanClock& clock = {},
                   const std::function<void(const ScanProgress&)>& onProgress = {});

}  // namespace quillscan::cli
