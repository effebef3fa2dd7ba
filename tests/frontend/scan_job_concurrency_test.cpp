// The job polls the real DeviceTable while another thread appends to it, as
// the capture worker does; ThreadSanitizer runs this in the sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "common/scan_job.h"
#include "engine_test_support.h"
#include "scan_test_support.h"
#include "test_support/poll_until.h"

namespace quillscan::test {
namespace {

using namespace std::chrono_literals;

constexpr int kDevices = 2000;
constexpr int kBlock = 100;
constexpr std::chrono::seconds kDeadline{60};

TEST(ScanJobConcurrency, ListsEveryDeviceOnceWhileTheTableGrows) {
    DeviceTable table;
    ScanLog log;
    FakeSession session(table, log);
    RecordingView view(log);
    FakeScanClock time;

    // The appender waits for a poll after each block of devices, so that
    // polls and appends interleave however fast either side runs.
    std::atomic<std::size_t> polls{0};
    view.onRequest = [&polls](const std::string& line) {
        if (line.starts_with("poll ")) {
            ++polls;
        }
    };
    std::atomic<bool> appended{false};
    std::thread appender;
    session.onStart = [&] {
        appender = std::thread([&] {
            for (int device = 0; device < kDevices; ++device) {
                table.AddIfNew(MakeRecord(DeviceIp(device)));
                // Every device answers twice.
                table.AddIfNew(MakeRecord(DeviceIp(device), "again"));
                const auto block = static_cast<std::size_t>(device / kBlock);
                if (device % kBlock == kBlock - 1) {
                    (void)test::PollUntil([&] { return polls > block; }, kDeadline, 0s);
                }
            }
            appended = true;
        });
        return kDiscoveryStarted;
    };
    session.onStop = [&] { appender.join(); };

    // Each pause lasts until the table has grown or the appender is done, so
    // that the polls and the appends interleave; once all are in, the clock
    // jumps to the end of the period.
    std::size_t sizeAtPause = 0;
    time.OnSleep([&](ScanTime::duration) {
        (void)test::PollUntil([&] { return appended || table.Size() != sizeAtPause; }, kDeadline,
                              0s);
        sizeAtPause = table.Size();
        if (appended) {
            time.Advance(1h);
        }
    });

    ScanJob job(session, view, time.clock(), 1h);
    const ScanSummary summary = job.Run();

    ASSERT_TRUE(appended);
    EXPECT_EQ(summary.shownCount, static_cast<std::uint32_t>(kDevices));
    std::vector<QString> expected;
    for (int device = kDevices - 1; device >= 0; --device) {
        expected.push_back(QString::fromStdString(DeviceIp(device)));
    }
    EXPECT_EQ(view.Ips(), expected) << "every device once, the newest on top";
    EXPECT_TRUE(std::none_of(view.rows.begin(), view.rows.end(), [](const RecordingView::Row& row) {
        return row.texts[kMacColumn] == QStringLiteral("again");
    }));
    EXPECT_GT(view.polls.size(), static_cast<std::size_t>(kDevices / kBlock));
}

}  // namespace
}  // namespace quillscan::test
