// quillscan-cli --watch: one capture that stays open, the discovery request
// sent at once and again every interval on it, and each device printed the
// moment its first reply enters the table, until a stop is requested (the
// program asks on SIGINT, SIGTERM and SIGHUP), the capture ends by itself or
// the reader of the output goes away. The engine and the clocks are passed
// in, so that tests run hours of watching in milliseconds.
#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

#include "cli/output_format.h"
#include "common/discovery_scan_engine.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_record.h"
#include "quillscan/device_table.h"

namespace quillscan::cli {

// What a watch asks of the engine.
class WatchEngine {
  public:
    virtual ~WatchEngine() = default;

    // Opens the capture, starts the capture worker and sends the first
    // request: 0, or a negative code from -1 to -4 (see capture_link.h).
    virtual int StartDiscovery() = 0;
    // Why the start failed, for a person to act on.
    [[nodiscard]] virtual QString StartFailureCause() const = 0;
    // Sends the request again on the running capture: 0, kRequestNotSent
    // or kCaptureNotRunning.
    virtual int ResendRequest() = 0;
    // Waits until the table holds more than `count` entries (true), or
    // `timeout` passes or `stop` is requested (then whether it does).
    virtual bool WaitForMoreThan(std::size_t count, std::chrono::milliseconds timeout,
                                 std::stop_token stop) = 0;
    // Requested, from whichever thread notices, once the started capture has
    // ended by itself (a capture error, its interface gone): nothing more
    // will be heard. Never for the end that StopDiscovery makes.
    [[nodiscard]] virtual std::stop_token captureLost() const = 0;
    // The table's entries from index `first` on, in table order.
    virtual std::vector<DeviceRecord> SnapshotFrom(std::size_t first) = 0;
    [[nodiscard]] virtual bool limitReached() const = 0;
    virtual void StopDiscovery() = 0;
};

// The program's one table and capture link; the start, with its failure's
// explanation, is the scan job's engine's.
class LiveWatchEngine final : public WatchEngine {
  public:
    // `engine` runs on `table` and `link`; all three outlive this object.
    // `captureLost` is requested by the link's onCaptureEnded.
    LiveWatchEngine(DeviceTable& table, CaptureLink& link, DiscoveryScanEngine& engine,
                    std::stop_token captureLost)
        : table_(table), link_(link), engine_(engine), captureLost_(std::move(captureLost)) {}

    int StartDiscovery() override;
    [[nodiscard]] QString StartFailureCause() const override;
    int ResendRequest() override;
    bool WaitForMoreThan(std::size_t count, std::chrono::milliseconds timeout,
                         std::stop_token stop) override;
    [[nodiscard]] std::stop_token captureLost() const override { return captureLost_; }
    std::vector<DeviceRecord> SnapshotFrom(std::size_t first) override;
    [[nodiscard]] bool limitReached() const override;
    void StopDiscovery() override;

  private:
    DeviceTable& table_;
    CaptureLink& link_;
    DiscoveryScanEngine& engine_;
    std::stop_token captureLost_;
};

// The rhythm of the requests runs on a monotonic clock, so that setting the
// calendar clock neither bunches nor stalls them; the times printed as
// "firstSeen" are the calendar clock's.
struct WatchClock {
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<std::chrono::system_clock::time_point()> wallNow = std::chrono::system_clock::now;
};

struct WatchSettings {
    std::chrono::seconds interval{60};
    OutputFormat format = OutputFormat::JsonLines;
};

// Runs a watch on the calling thread until `stop` is requested, and stops
// the capture on every path. The devices go to `out`, a line each, flushed
// at once; the reasons for trouble to `err`. Returns the exit status: 0 when
// a stop request ended it, 1 when the capture did not start, when it ended
// by itself (e.g. its interface went away) or when `out` could not be
// written. When `out` is a pipe, a socket or a terminal, a reader that goes
// away (POLLERR or POLLHUP on it) ends the watch at once with 1, as a write
// would, without waiting for the next device to be printed.
int RunWatch(WatchEngine& engine, const WatchSettings& settings, const WatchClock& clock,
             std::FILE* out, std::FILE* err, std::stop_token stop);

}  // namespace quillscan::cli
