// The DeviceTable shared by the capture worker (AddIfNew) and the scan job
// (Snapshot, Clear) at the same time. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <latch>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine_test_support.h"
#include "quillscan/device_table.h"

namespace quillscan {
namespace {

constexpr int kDevices = 5000;
// Answers from a device already listed come in between, with other texts.
constexpr int kRepeatEvery = 4;
constexpr int kCheckpoints = 8;

// Every field of the record is derived from (device, reply), so that a
// record pieced together from two others shows.
DeviceRecord RecordFor(int device, int reply) {
    const std::string d = std::to_string(device);
    const std::string r = std::to_string(reply);
    return test::MakeRecord(test::DeviceIp(device), "M" + d + "-" + r, "UZ-" + d + "/" + r,
                            "OS " + r + "." + d, d + "/" + r);
}

struct Origin {
    int device = -1;
    int reply = -1;
};

// Which (device, reply) made this record, or device -1 when it is torn.
Origin OriginOf(const DeviceRecord& record) {
    Origin origin;
    if (std::sscanf(record.serialNumber.data(), "%d/%d", &origin.device, &origin.reply) != 2 ||
        RecordFor(origin.device, origin.reply) != record) {
        return {};
    }
    return origin;
}

bool IsPrefix(const std::vector<DeviceRecord>& earlier, const std::vector<DeviceRecord>& later) {
    return earlier.size() <= later.size() &&
           std::equal(earlier.begin(), earlier.end(), later.begin());
}

::testing::AssertionResult GrewByAppending(const std::vector<DeviceRecord>& previous,
                                           const std::vector<DeviceRecord>& snapshot) {
    if (!IsPrefix(previous, snapshot)) {
        return ::testing::AssertionFailure()
               << "a snapshot of " << snapshot.size()
               << " entries does not begin with the previous one of " << previous.size();
    }
    return ::testing::AssertionSuccess();
}

// Without Clear: entry i is device i's first answer, whole.
::testing::AssertionResult CheckInOrder(const std::vector<DeviceRecord>& previous,
                                        const std::vector<DeviceRecord>& snapshot) {
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        const Origin origin = OriginOf(snapshot[i]);
        if (origin.device != static_cast<int>(i) || origin.reply != 0) {
            return ::testing::AssertionFailure()
                   << "entry " << i << " is torn, out of order or a repeat";
        }
    }
    return GrewByAppending(previous, snapshot);
}

// With Clear in between: whole records, each ip once.
::testing::AssertionResult CheckWholeAndDistinct(const std::vector<DeviceRecord>& previous,
                                                 const std::vector<DeviceRecord>& snapshot) {
    std::set<std::string_view> ips;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        if (OriginOf(snapshot[i]).device == -1) {
            return ::testing::AssertionFailure() << "entry " << i << " is torn";
        }
        if (!ips.insert(FieldText(snapshot[i].ip)).second) {
            return ::testing::AssertionFailure()
                   << "ip listed twice: " << FieldText(snapshot[i].ip);
        }
    }
    return GrewByAppending(previous, snapshot);
}

// A tail taken from index `first` between two Size() readings: entry i of
// the tail is device first + i's first answer, whole, and the tail ends
// between the two sizes.
::testing::AssertionResult CheckTail(std::size_t first, const std::vector<DeviceRecord>& tail,
                                     std::size_t sizeBefore, std::size_t sizeAfter) {
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const Origin origin = OriginOf(tail[i]);
        if (origin.device != static_cast<int>(first + i) || origin.reply != 0) {
            return ::testing::AssertionFailure()
                   << "entry " << first + i << " is torn, out of order or a repeat";
        }
    }
    const std::size_t end = first + tail.size();
    if (end < std::max(first, sizeBefore) || end > sizeAfter) {
        return ::testing::AssertionFailure()
               << "a tail from " << first << " ending at " << end << " between sizes " << sizeBefore
               << " and " << sizeAfter;
    }
    return ::testing::AssertionSuccess();
}

// The capture worker's side: every device in turn, and now and then a repeat
// of a device that is already listed. At a few checkpoints it waits until
// the other thread has taken two more snapshots, so that snapshots really are
// taken while the table grows.
void AnswerBurst(DeviceTable& table, std::atomic<int>& snapshotsTaken) {
    for (int device = 0; device < kDevices; ++device) {
        table.AddIfNew(RecordFor(device, 0));
        if (device % kRepeatEvery == kRepeatEvery - 1) {
            table.AddIfNew(RecordFor(device - 2, 1));
        }
        if (device % (kDevices / kCheckpoints) == 0) {
            // Two more: the second of them is certainly taken after this
            // point, while the table holds exactly device + 1 entries.
            const int seen = snapshotsTaken.load();
            for (int now = seen; now < seen + 2; now = snapshotsTaken.load()) {
                snapshotsTaken.wait(now);
            }
        }
    }
}

TEST(DeviceTableConcurrency, SnapshotsAreWholeAndGrowByAppending) {
    DeviceTable table;
    std::atomic<int> snapshotsTaken{0};
    std::atomic<bool> done{false};
    std::latch start(2);

    std::thread worker([&] {
        start.arrive_and_wait();
        AnswerBurst(table, snapshotsTaken);
        done = true;
    });

    start.arrive_and_wait();
    std::vector<DeviceRecord> previous;
    bool last = false;
    bool failed = false;
    int partial = 0;
    while (!last) {
        // Reading `done` before the snapshot makes the last one complete.
        last = done.load();
        std::vector<DeviceRecord> snapshot = table.Snapshot();
        snapshotsTaken.fetch_add(1);
        snapshotsTaken.notify_all();

        // A failed check must not stop the polls: the worker waits on them.
        if (!failed) {
            const ::testing::AssertionResult result = CheckInOrder(previous, snapshot);
            EXPECT_TRUE(result);
            failed = !result;
        }
        if (!snapshot.empty() && snapshot.size() < static_cast<std::size_t>(kDevices)) {
            ++partial;
        }
        previous = std::move(snapshot);
    }
    worker.join();

    EXPECT_EQ(previous.size(), static_cast<std::size_t>(kDevices));
    EXPECT_GE(partial, kCheckpoints) << "snapshots never met a growing table";
}

// The scan job's poll: Size() and the tail past the entries already shown,
// while the table grows. Every tail continues exactly where the previous one
// ended, so the tails together are the whole sequence, each entry once; and
// no tail is longer than the growth that Size() showed before it allows.
TEST(DeviceTableConcurrency, TailsContinueWhereTheLastEnded) {
    DeviceTable table;
    std::atomic<int> snapshotsTaken{0};
    std::atomic<bool> done{false};
    std::latch start(2);

    std::thread worker([&] {
        start.arrive_and_wait();
        AnswerBurst(table, snapshotsTaken);
        done = true;
    });

    start.arrive_and_wait();
    std::vector<DeviceRecord> shown;
    bool last = false;
    bool failed = false;
    int partial = 0;
    std::size_t size = 0;
    while (!last) {
        last = done.load();
        const std::size_t sizeBefore = table.Size();
        std::vector<DeviceRecord> tail = table.SnapshotFrom(shown.size());
        size = table.Size();
        snapshotsTaken.fetch_add(1);
        snapshotsTaken.notify_all();

        if (!failed) {
            const ::testing::AssertionResult result =
                CheckTail(shown.size(), tail, sizeBefore, size);
            EXPECT_TRUE(result);
            failed = !result;
        }
        if (!tail.empty() && shown.size() + tail.size() < static_cast<std::size_t>(kDevices)) {
            ++partial;
        }
        shown.insert(shown.end(), tail.begin(), tail.end());
    }
    worker.join();

    EXPECT_EQ(shown.size(), static_cast<std::size_t>(kDevices));
    EXPECT_EQ(size, static_cast<std::size_t>(kDevices));
    EXPECT_EQ(shown, table.Snapshot());
    EXPECT_GE(partial, kCheckpoints) << "tails never met a growing table";
}

// The scan job's pattern over several scans: Clear now and then, snapshots in
// between. Each snapshot holds whole records with distinct ip texts and
// begins with the previous snapshot unless a Clear came between them.
TEST(DeviceTableConcurrency, ClearStartsANewSequence) {
    DeviceTable table;
    std::atomic<int> snapshotsTaken{0};
    std::atomic<bool> done{false};
    std::latch start(2);

    std::thread worker([&] {
        start.arrive_and_wait();
        AnswerBurst(table, snapshotsTaken);
        done = true;
    });

    start.arrive_and_wait();
    std::vector<DeviceRecord> previous;
    bool failed = false;
    int clears = 0;
    for (int poll = 0; !done.load(); ++poll) {
        if (poll % 8 == 7) {
            table.Clear();
            previous.clear();
            ++clears;
        }
        std::vector<DeviceRecord> snapshot = table.Snapshot();
        snapshotsTaken.fetch_add(1);
        snapshotsTaken.notify_all();

        if (!failed) {
            const ::testing::AssertionResult result = CheckWholeAndDistinct(previous, snapshot);
            EXPECT_TRUE(result);
            failed = !result;
        }
        previous = std::move(snapshot);
    }
    worker.join();
    EXPECT_GT(clears, 0);
}

}  // namespace
}  // namespace quillscan
