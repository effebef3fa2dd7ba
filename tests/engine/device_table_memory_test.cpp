// What the DeviceTable allocates: nothing for a flood at its limit, no room
// beyond its limit, and a record dropped whole when memory runs out.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "engine_test_support.h"
#include "quillscan/device_table.h"

namespace quillscan {
namespace {

using test::AllocationProbe;
using test::MakeRecord;

// Records made before any probe starts: building them allocates.
std::vector<DeviceRecord> Devices(int first, int count) {
    std::vector<DeviceRecord> records;
    for (int device = first; device < first + count; ++device) {
        records.push_back(MakeRecord(test::DeviceIp(device), "M" + std::to_string(device)));
    }
    return records;
}

// Neither the entries nor the set of known ip texts grows once the table is
// full, however many new ip texts arrive.
TEST(DeviceTableMemory, FloodAtTheLimitAllocatesNothing) {
    constexpr int kLimit = 64;
    const std::vector<DeviceRecord> listed = Devices(0, kLimit);
    const std::vector<DeviceRecord> flood = Devices(kLimit, 20000);
    DeviceTable table(kLimit);
    for (const DeviceRecord& record : listed) {
        table.AddIfNew(record);
    }
    ASSERT_FALSE(table.limitReached());

    test::AllocationCounts counts;
    {
        const AllocationProbe probe;
        // Each new ip text comes with a repeat of a listed device.
        for (std::size_t i = 0; i < flood.size(); ++i) {
            table.AddIfNew(flood[i]);
            table.AddIfNew(listed[i % listed.size()]);
        }
        counts = probe.counts();
    }
    EXPECT_EQ(counts.allocations, 0U);
    EXPECT_TRUE(table.limitReached());
    EXPECT_EQ(table.Snapshot(), listed);
}

// The entries' storage of a full table is exactly the limit: the last growth
// stops there instead of doubling past it.
TEST(DeviceTableMemory, FullTableHoldsNoRoomBeyondItsLimit) {
    for (const int limit : {1, 3, 1000, 1025}) {
        SCOPED_TRACE(limit);
        const std::vector<DeviceRecord> records = Devices(0, limit + 10);
        DeviceTable table(static_cast<std::size_t>(limit));
        test::AllocationCounts counts;
        {
            const AllocationProbe probe;
            for (const DeviceRecord& record : records) {
                table.AddIfNew(record);
            }
            counts = probe.counts();
        }
        EXPECT_LE(counts.largest, static_cast<std::size_t>(limit) * sizeof(DeviceEntry));
        EXPECT_EQ(table.Size(), static_cast<std::size_t>(limit));
    }
}

// Whichever allocation of an append fails (the ip's place in the set of
// known texts, or the entries' growth), the record is dropped whole: the
// table is as it was, and the same record is taken once memory is back.
TEST(DeviceTableMemory, OutOfMemoryDropsTheRecordWhole) {
    const std::vector<DeviceRecord> before = Devices(0, 1);
    const DeviceRecord newcomer = MakeRecord("10.9.9.9", "new");
    std::vector<DeviceRecord> after = before;
    after.push_back(newcomer);

    std::size_t failedAppends = 0;
    for (std::size_t refused = 1; refused <= 8; ++refused) {
        SCOPED_TRACE(refused);
        DeviceTable table;
        table.AddIfNew(before.front());
        test::AllocationCounts counts;
        {
            AllocationProbe probe;
            probe.RefuseNth(refused);
            table.AddIfNew(newcomer);
            counts = probe.counts();
        }
        if (counts.refused == 0) {
            EXPECT_EQ(table.Snapshot(), after);
            continue;
        }
        ++failedAppends;
        EXPECT_EQ(table.Snapshot(), before);
        EXPECT_FALSE(table.limitReached()) << "running out of memory is no refusal";
        table.AddIfNew(newcomer);
        EXPECT_EQ(table.Snapshot(), after) << "the dropped record left a trace";
    }
    EXPECT_GE(failedAppends, 2U) << "both allocations of an append were refused in turn";
}

}  // namespace
}  // namespace quillscan
