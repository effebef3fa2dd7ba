#include "cli/scan_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "engine_test_support.h"

namespace quillscan::cli {
namespace {

using namespace std::chrono_literals;
using Clock = ScanClock::Clock;
using test::MakeRecord;

// A clock that moves only when the scan sleeps or when a step says so; the
// scan's sleeps are recorded and can make things happen at given times.
class FakeTime {
  public:
    ScanClock clock() {
        return {[this] { return now_; },
                [this](Clock::duration pause) {
                    sleeps_.push_back(pause);
                    now_ += pause;
                    if (onSleep_) {
                        onSleep_(now_ - origin_);
                    }
                }};
    }
    void Advance(Clock::duration by) { now_ += by; }
    [[nodiscard]] Clock::duration elapsed() const { return now_ - origin_; }
    [[nodiscard]] const std::vector<Clock::duration>& sleeps() const { return sleeps_; }
    void OnSleep(std::function<void(Clock::duration)> action) { onSleep_ = std::move(action); }

  private:
    const Clock::time_point origin_ = Clock::time_point{} + 1000h;
    Clock::time_point now_ = origin_;
    std::vector<Clock::duration> sleeps_;
    std::function<void(Clock::duration)> onSleep_;
};

// Records the order of the engine calls and what the clock read at each.
struct EngineCalls {
    int starts = 0;
    int stops = 0;
    Clock::duration stoppedAt{};
    std::size_t tableSizeAtStart = 99;
};

class ScanRunTest : public testing::Test {
  protected:
    ScanSteps Steps(int startResult, Clock::duration startTakes) {
        return {[this, startResult, startTakes] {
                    ++calls.starts;
                    calls.tableSizeAtStart = table.Snapshot().size();
                    time.Advance(startTakes);
                    return startResult;
                },
                [this] {
                    ++calls.stops;
                    calls.stoppedAt = time.elapsed();
                }};
    }

    DeviceTable table;
    FakeTime time;
    EngineCalls calls;
    std::vector<ScanProgress> progress;
    std::function<void(const ScanProgress&)> record = [this](const ScanProgress& p) {
        progress.push_back(p);
    };
};

TEST_F(ScanRunTest, ThePeriodIsCountedFromJustBeforeStartDiscovery) {
    // StartDiscovery's own half-second pause is part of the period.
    table.AddIfNew(MakeRecord("10.0.0.99", "", "", "", ""));
    const ScanResult result =
        RunScan(table, Steps(kDiscoveryStarted, 600ms), 15s, time.clock(), record);

    EXPECT_EQ(result.startResult, kDiscoveryStarted);
    EXPECT_EQ(calls.tableSizeAtStart, 0U) << "the table is cleared before the start";
    EXPECT_EQ(calls.starts, 1);
    EXPECT_EQ(calls.stops, 1);
    EXPECT_EQ(calls.stoppedAt, 15s) << "ends on the deadline, neither before nor after";
    for (const Clock::duration pause : time.sleeps()) {
        EXPECT_GT(pause, 0ms);
        EXPECT_LE(pause, 100ms);
    }
}

TEST_F(ScanRunTest, TheCountdownRunsFromTheSecondsLeftDownToOne) {
    RunScan(table, Steps(kDiscoveryStarted, 600ms), 15s, time.clock(), record);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().secondsLeft, 15s) << "14.4 s left shows as 15";
    EXPECT_EQ(progress.back().secondsLeft, 1s);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i].secondsLeft, progress[i - 1].secondsLeft);
        EXPECT_GE(progress[i].secondsLeft, 1s);
    }
    // A poll about every 100 ms over the 14.4 s after the start.
    EXPECT_EQ(progress.size(), 144U);
}

TEST_F(ScanRunTest, DevicesAreCountedAsTheyArriveAndListedInArrivalOrder) {
    const DeviceRecord a = MakeRecord("10.0.0.7", "a", "", "", "");
    const DeviceRecord b = MakeRecord("10.0.0.2", "b", "", "", "");
    const DeviceRecord aAgain = MakeRecord("10.0.0.7", "a-again", "", "", "");
    const DeviceRecord c = MakeRecord("10.0.0.5", "c", "", "", "");
    time.OnSleep([&](Clock::duration at) {
        if (at == 1s) {
            table.AddIfNew(a);
        } else if (at == 2s) {
            table.AddIfNew(b);
            table.AddIfNew(aAgain);
        } else if (at == 3s) {
            table.AddIfNew(c);
        }
    });
    const ScanResult result =
        RunScan(table, Steps(kDiscoveryStarted, 0ms), 4s, time.clock(), record);

    EXPECT_EQ(result.devices, (std::vector<DeviceRecord>{a, b, c}));
    ASSERT_EQ(progress.size(), 40U);
    EXPECT_EQ(progress[5].devicesFound, 0U);
    EXPECT_EQ(progress[15].devicesFound, 1U);
    EXPECT_EQ(progress[25].devicesFound, 2U);
    EXPECT_EQ(progress.back().devicesFound, 3U);
}

TEST_F(ScanRunTest, RepliesOfTheLastMomentAreKept) {
    // A reply that arrives after the last poll but before the stop is still
    // in the table, and so in the result.
    const DeviceRecord late = MakeRecord("10.0.0.8", "", "", "", "");
    const ScanSteps steps{[] { return kDiscoveryStarted; },
                          [&] {
                              table.AddIfNew(late);
                              ++calls.stops;
                          }};
    const ScanResult result = RunScan(table, steps, 1s, time.clock(), record);
    EXPECT_EQ(calls.stops, 1);
    EXPECT_EQ(result.devices, std::vector<DeviceRecord>{late});
}

TEST_F(ScanRunTest, AFailedStartStillStopsAndListensNot) {
    for (const int code :
         {kKeyNotPrepared, kNoCaptureAdapter, kWorkerNotStarted, kRequestNotSent}) {
        SCOPED_TRACE(code);
        calls = {};
        progress.clear();
        const ScanResult result = RunScan(table, Steps(code, 0ms), 15s, time.clock(), record);
        EXPECT_EQ(result.startResult, code);
        EXPECT_EQ(calls.stops, 1);
        EXPECT_TRUE(result.devices.empty());
        EXPECT_TRUE(progress.empty());
    }
    EXPECT_TRUE(time.sleeps().empty()) << "a failed start does not wait out the period";
}

TEST_F(ScanRunTest, AStartThatOutlastsThePeriodEndsWithoutAPoll) {
    const ScanResult result =
        RunScan(table, Steps(kDiscoveryStarted, 20s), 15s, time.clock(), record);
    EXPECT_EQ(result.startResult, kDiscoveryStarted);
    EXPECT_EQ(calls.stops, 1);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(time.sleeps().empty());
}

}  // namespace
}  // namespace quillscan::cli
