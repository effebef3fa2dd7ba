// The command line's scan: the shared scan job with the command line as its
// view, and what quillscan-cli then writes.
#include "cli/scan_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/scan_report.h"
#include "engine_test_support.h"
#include "scan_test_support.h"

namespace quillscan::cli {
namespace {

using namespace std::chrono_literals;
using test::FakeScanClock;
using test::FakeScanEngine;
using test::MakeRecord;
using test::ScanTime;

class ScanRunTest : public testing::Test {
  protected:
    // StartDiscovery takes `startTakes` of the clock and gives `startResult`.
    void Start(int startResult, ScanTime::duration startTakes) {
        engine.onStart = [this, startResult, startTakes] {
            time.Advance(startTakes);
            return startResult;
        };
        engine.onStop = [this] { stoppedAt = time.elapsed(); };
    }
    ScanResult Run(std::chrono::seconds period) {
        return RunScan(engine, table, period, time.clock(), record);
    }

    DeviceTable table;
    test::ScanLog log;
    FakeScanEngine engine{table, log};
    FakeScanClock time;
    ScanTime::duration stoppedAt{};
    std::vector<ScanProgress> progress;
    std::function<void(const ScanProgress&)> record = [this](const ScanProgress& p) {
        progress.push_back(p);
    };
};

TEST_F(ScanRunTest, ThePeriodIsCountedFromJustBeforeStartDiscovery) {
    // StartDiscovery's own half-second pause is part of the period.
    table.AddIfNew(MakeRecord("10.0.0.99"));
    Start(kDiscoveryStarted, 600ms);
    const ScanResult result = Run(15s);

    EXPECT_EQ(result.startResult, kDiscoveryStarted);
    EXPECT_EQ(engine.tableSizeAtStart, 0U) << "the table is cleared before the start";
    EXPECT_EQ(engine.starts, 1);
    EXPECT_EQ(engine.stops, 1);
    // The period ends at the first reading 15 s past the start; the pause
    // of the poll before that reading still follows.
    EXPECT_EQ(stoppedAt, 15s + 100ms);
    for (const ScanTime::duration pause : time.sleeps()) {
        EXPECT_EQ(pause, 100ms);
    }
}

TEST_F(ScanRunTest, TheCountdownRunsFromTheSecondsLeftDownToOne) {
    Start(kDiscoveryStarted, 600ms);
    Run(15s);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().secondsLeft, 15s) << "14.4 s left shows as 15";
    EXPECT_EQ(progress.back().secondsLeft, 1s);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i].secondsLeft, progress[i - 1].secondsLeft);
        EXPECT_GE(progress[i].secondsLeft, 1s);
    }
    // A poll right after the start, then one after each 100 ms pause while
    // the reading before the pause is less than 15 s past the start.
    EXPECT_EQ(progress.size(), 145U);
}

TEST_F(ScanRunTest, DevicesAreCountedAsTheyArriveAndListedInArrivalOrder) {
    const DeviceRecord a = MakeRecord("10.0.0.7", "a");
    const DeviceRecord b = MakeRecord("10.0.0.2", "b");
    const DeviceRecord aAgain = MakeRecord("10.0.0.7", "a-again");
    const DeviceRecord c = MakeRecord("10.0.0.5", "c");
    time.OnSleep([&](ScanTime::duration at) {
        if (at == 1s) {
            table.AddIfNew(a);
        } else if (at == 2s) {
            table.AddIfNew(b);
            table.AddIfNew(aAgain);
        } else if (at == 3s) {
            table.AddIfNew(c);
        }
    });
    Start(kDiscoveryStarted, 0ms);
    const ScanResult result = Run(4s);

    EXPECT_EQ(result.devices, (std::vector<DeviceRecord>{a, b, c}));
    EXPECT_FALSE(result.limitReached);
    // Poll n comes n pauses after the start.
    ASSERT_EQ(progress.size(), 41U);
    EXPECT_EQ(progress[5].devicesFound, 0U);
    EXPECT_EQ(progress[15].devicesFound, 1U);
    EXPECT_EQ(progress[25].devicesFound, 2U);
    EXPECT_EQ(progress.back().devicesFound, 3U);
}

TEST_F(ScanRunTest, RepliesOfTheLastMomentAreKept) {
    // A reply that arrives after the last poll but before the stop is still
    // in the table, and so in the result.
    const DeviceRecord late = MakeRecord("10.0.0.8");
    engine.onStop = [&] { table.AddIfNew(late); };
    const ScanResult result = Run(1s);
    EXPECT_EQ(engine.stops, 1);
    EXPECT_EQ(result.devices, std::vector<DeviceRecord>{late});
}

TEST_F(ScanRunTest, AFailedStartStillStopsAndListensNot) {
    for (const int code :
         {kKeyNotPrepared, kNoCaptureAdapter, kWorkerNotStarted, kRequestNotSent}) {
        SCOPED_TRACE(code);
        engine.stops = 0;
        progress.clear();
        engine.onStart = [this, code] {
            table.AddIfNew(MakeRecord("10.0.0.1"));
            return code;
        };
        const ScanResult result = Run(15s);
        EXPECT_EQ(result.startResult, code);
        EXPECT_EQ(result.failureCause, engine.cause);
        EXPECT_EQ(engine.stops, 1);
        EXPECT_TRUE(result.devices.empty());
        EXPECT_TRUE(progress.empty());
    }
    EXPECT_TRUE(time.sleeps().empty()) << "a failed start does not wait out the period";
}

TEST_F(ScanRunTest, AStartThatOutlastsThePeriodEndsWithoutAPoll) {
    Start(kDiscoveryStarted, 20s);
    const ScanResult result = Run(15s);
    EXPECT_EQ(result.startResult, kDiscoveryStarted);
    EXPECT_EQ(engine.stops, 1);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(time.sleeps().empty());
}

// A stream whose bytes a test can read.
class MemoryStream {
  public:
    MemoryStream() : stream_(::open_memstream(&data_, &size_)) {}
    ~MemoryStream() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    [[nodiscard]] std::FILE* stream() const { return stream_; }
    [[nodiscard]] std::string text() {
        std::fflush(stream_);
        return {data_, size_};
    }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

class ScanReportTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(out.stream(), nullptr);
        ASSERT_NE(err.stream(), nullptr);
    }
    MemoryStream out;
    MemoryStream err;
};

TEST(ScanRunLimit, AFullTableIsSaidOnStandardErrorInOneLine) {
    DeviceTable table(3);
    test::ScanLog log;
    FakeScanEngine engine(table, log);
    engine.onStart = [&table] {
        for (int device = 0; device < 5; ++device) {
            table.AddIfNew(MakeRecord(test::DeviceIp(device)));
        }
        return kDiscoveryStarted;
    };
    FakeScanClock time;
    const ScanResult result = RunScan(engine, table, 1s, time.clock());
    EXPECT_TRUE(result.limitReached);
    EXPECT_EQ(result.devices.size(), 3U);

    MemoryStream out;
    MemoryStream err;
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, out.stream(), err.stream()), kExitSuccess);
    EXPECT_EQ(err.text(),
              "quillscan-cli: the device table is full: only the first 3 devices that answered "
              "are listed.\n");
    EXPECT_EQ(out.text(),
              "IP,MAC,UZ-TYPE,OS-VER,SN\r\n10.0.0.0,,,,\r\n10.0.0.1,,,,\r\n10.0.0.2,,,,\r\n");
}

TEST_F(ScanReportTest, AScanPrintsTheDevicesAndNothingElse) {
    ScanResult result;
    result.devices = {MakeRecord("10.0.0.1", "m1", "t1", "o1", "s1")};
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, out.stream(), err.stream()), kExitSuccess);
    EXPECT_EQ(out.text(), "IP,MAC,UZ-TYPE,OS-VER,SN\r\n10.0.0.1,m1,t1,o1,s1\r\n");
    EXPECT_EQ(err.text(), "");
}

TEST_F(ScanReportTest, AFullTableIsSaidInOneLineAndTheDevicesArePrinted) {
    ScanResult result;
    result.devices = {MakeRecord("10.0.0.1"), MakeRecord("10.0.0.2"), MakeRecord("10.0.0.3")};
    result.limitReached = true;
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, out.stream(), err.stream()), kExitSuccess);
    EXPECT_EQ(err.text(),
              "quillscan-cli: the device table is full: only the first 3 devices that answered "
              "are listed.\n");
    EXPECT_EQ(out.text(),
              "IP,MAC,UZ-TYPE,OS-VER,SN\r\n10.0.0.1,,,,\r\n10.0.0.2,,,,\r\n10.0.0.3,,,,\r\n");
}

TEST_F(ScanReportTest, AFailedStartPrintsItsCauseAndExitsWithOne) {
    ScanResult result;
    result.startResult = kNoCaptureAdapter;
    result.failureCause = QStringLiteral("no Ethernet adapter could be opened.");
    EXPECT_EQ(ReportScan(result, OutputFormat::Table, out.stream(), err.stream()), kExitFailure);
    EXPECT_EQ(err.text(), "quillscan-cli: no Ethernet adapter could be opened.\n");
    EXPECT_EQ(out.text(), "");
}

TEST_F(ScanReportTest, AnOutputThatCannotBeWrittenExitsWithOne) {
    std::FILE* const full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    ScanResult result;
    result.devices = {MakeRecord("10.0.0.1")};
    EXPECT_EQ(ReportScan(result, OutputFormat::Json, full, err.stream()), kExitFailure);
    std::fclose(full);
    EXPECT_EQ(err.text(), "quillscan-cli: the result could not be written to standard output.\n");
}

TEST_F(ScanReportTest, TheCountdownIsRewrittenInPlaceOnlyWhenItChangesAndWipedAtTheEnd) {
    {
        TerminalProgress progress(err.stream());
        progress.Show({15s, 0});
        progress.Show({15s, 0});
        progress.Show({14s, 0});
        progress.Show({14s, 2});
    }
    EXPECT_EQ(err.text(),
              "\r\033[KScanning... 15 s left, 0 found"
              "\r\033[KScanning... 14 s left, 0 found"
              "\r\033[KScanning... 14 s left, 2 found"
              "\r\033[K");
}

TEST_F(ScanReportTest, NoCountdownLeavesNothingToWipe) {
    { TerminalProgress progress(err.stream()); }
    EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace quillscan::cli
