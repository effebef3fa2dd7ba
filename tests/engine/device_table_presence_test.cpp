// A table that keeps presence: every reply stamps its entry, the latest
// texts win and count as a change; a table that does not keep presence
// keeps the first reply as it always did.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "quillscan/device_table.h"

namespace quillscan {
namespace {

using namespace std::chrono_literals;
using test::MakeRecord;
using Steady = std::chrono::steady_clock;

// A clock that reads what the test set.
struct ManualClock {
    Steady::time_point now{Steady::duration{1'000'000}};
    PresenceClock clock() {
        return [this] { return now; };
    }
};

struct Reply {
    Steady::duration at;
    DeviceRecord record;
    std::string heardOn = "veth-a";
};

struct Expected {
    DeviceRecord texts;
    std::string interfaceName;
    Steady::duration lastSeen;
    std::uint64_t changes;
};

struct PresenceCase {
    const char* name;
    std::vector<Reply> replies;
    std::vector<Expected> entries;  // in table order
};

void PrintTo(const PresenceCase& c, std::ostream* os) {
    *os << c.name;
}

const DeviceRecord kA = MakeRecord("10.0.0.1", "025100000001", "UZ-200", "V3.0.1", "UZ01");
const DeviceRecord kB = MakeRecord("10.0.0.2", "025100000002", "UZ-300", "V4.0.2", "UZ02");

DeviceRecord WithMac(DeviceRecord record, std::string_view text) {
    record.mac = {};
    test::SetField(record.mac, text);
    return record;
}
DeviceRecord WithOs(DeviceRecord record, std::string_view text) {
    record.osVersion = {};
    test::SetField(record.osVersion, text);
    return record;
}
DeviceRecord WithType(DeviceRecord record, std::string_view text) {
    record.deviceType = {};
    test::SetField(record.deviceType, text);
    return record;
}
DeviceRecord WithSerial(DeviceRecord record, std::string_view text) {
    record.serialNumber = {};
    test::SetField(record.serialNumber, text);
    return record;
}

class Presence : public testing::TestWithParam<PresenceCase> {};

TEST_P(Presence, StampsEveryReplyAndKeepsTheLatestTexts) {
    ManualClock clock;
    const Steady::time_point origin = clock.now;
    DeviceTable table;
    table.TrackPresence(clock.clock());
    for (const Reply& reply : GetParam().replies) {
        clock.now = origin + reply.at;
        table.AddIfNew(reply.record, MakeInterfaceName(reply.heardOn));
    }
    const std::vector<PresenceEntry> entries = table.PresenceFrom(0);
    ASSERT_EQ(entries.size(), GetParam().entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Expected& expected = GetParam().entries[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].entry.record, expected.texts);
        EXPECT_EQ(FieldText(entries[i].entry.interfaceName), expected.interfaceName);
        EXPECT_EQ(entries[i].lastSeen - origin, expected.lastSeen);
        EXPECT_EQ(entries[i].changes, expected.changes);
    }
    // What a scan reads sees the same latest texts.
    ASSERT_EQ(table.Size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(table.SnapshotFrom(i).front(), GetParam().entries[i].texts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeviceTable, Presence,
    testing::Values(PresenceCase{"OneReplyEach",
                                 {{1s, kA}, {2s, kB}},
                                 {{kA, "veth-a", 1s, 0}, {kB, "veth-a", 2s, 0}}},
                    PresenceCase{"RepeatsOnlyMoveTheTime",
                                 {{1s, kA}, {2s, kB}, {5s, kA}, {9s, kA}},
                                 {{kA, "veth-a", 9s, 0}, {kB, "veth-a", 2s, 0}}},
                    PresenceCase{"OtherMacIsAChange",
                                 {{1s, kA}, {3s, WithMac(kA, "02510000FFFF")}},
                                 {{WithMac(kA, "02510000FFFF"), "veth-a", 3s, 1}}},
                    PresenceCase{"OtherTypeIsAChange",
                                 {{1s, kA}, {3s, WithType(kA, "UZ-900")}},
                                 {{WithType(kA, "UZ-900"), "veth-a", 3s, 1}}},
                    PresenceCase{"OtherOsVersionIsAChange",
                                 {{1s, kA}, {3s, WithOs(kA, "V3.0.2")}, {4s, WithOs(kA, "V3.0.2")}},
                                 {{WithOs(kA, "V3.0.2"), "veth-a", 4s, 1}}},
                    PresenceCase{"OtherSerialIsAChange",
                                 {{1s, kA}, {3s, WithSerial(kA, "UZ99")}},
                                 {{WithSerial(kA, "UZ99"), "veth-a", 3s, 1}}},
                    // Two boxes answering for one ip: every switch counts, even when the
                    // last texts are the first ones again.
                    PresenceCase{"BackAndForthCountsEachSwitch",
                                 {{1s, kA}, {2s, WithOs(kA, "V9")}, {3s, kA}},
                                 {{kA, "veth-a", 3s, 2}}},
                    // The interface of the first reply stays: a device heard on two
                    // adapters does not flap between them.
                    PresenceCase{"InterfaceOfTheFirstReplyStays",
                                 {{1s, kA, "eth0"}, {2s, WithOs(kA, "V5"), "eth1"}},
                                 {{WithOs(kA, "V5"), "eth0", 2s, 1}}},
                    // Bytes after a text's zero byte are not part of it.
                    PresenceCase{"BytesAfterTheEndAreNoChange",
                                 {{1s, kA},
                                  {2s,
                                   [] {
                                       DeviceRecord r = kA;
                                       r.osVersion[20] = 'x';
                                       return r;
                                   }()}},
                                 {{kA, "veth-a", 2s, 0}}}),
    [](const testing::TestParamInfo<PresenceCase>& info) { return std::string(info.param.name); });

TEST(DeviceTablePresence, WithoutTrackingTheFirstReplyStays) {
    DeviceTable table;
    table.AddIfNew(kA, MakeInterfaceName("eth0"));
    table.AddIfNew(WithOs(kA, "V9"), MakeInterfaceName("eth1"));
    const std::vector<PresenceEntry> entries = table.PresenceFrom(0);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].entry.record, kA);
    EXPECT_EQ(entries[0].lastSeen, Steady::time_point{});
    EXPECT_EQ(entries[0].changes, 0U);
}

TEST(DeviceTablePresence, ListedDevicesStayTrackedWhenTheTableIsFull) {
    ManualClock clock;
    DeviceTable table(2);
    table.TrackPresence(clock.clock());
    table.AddIfNew(kA, {});
    table.AddIfNew(kB, {});
    clock.now += 7s;
    table.AddIfNew(MakeRecord("10.0.0.3"), {});
    EXPECT_TRUE(table.limitReached());
    table.AddIfNew(WithOs(kB, "V5"), {});
    const std::vector<PresenceEntry> entries = table.PresenceFrom(1);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].entry.record, WithOs(kB, "V5"));
    EXPECT_EQ(entries[0].lastSeen, clock.now);
    EXPECT_EQ(entries[0].changes, 1U);
}

TEST(DeviceTablePresence, ClearForgetsPresenceButKeepsTracking) {
    ManualClock clock;
    DeviceTable table;
    table.TrackPresence(clock.clock());
    table.AddIfNew(kA, {});
    table.AddIfNew(WithOs(kA, "V5"), {});
    table.Clear();
    EXPECT_TRUE(table.PresenceFrom(0).empty());
    clock.now += 1s;
    table.AddIfNew(kA, {});
    clock.now += 1s;
    table.AddIfNew(WithOs(kA, "V6"), {});
    const std::vector<PresenceEntry> entries = table.PresenceFrom(0);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].changes, 1U);
    EXPECT_EQ(entries[0].lastSeen, clock.now);
}

TEST(DeviceTablePresence, EntriesListedBeforeTrackingCountAsHeardThen) {
    ManualClock clock;
    DeviceTable table;
    table.AddIfNew(kA, {});
    clock.now += 3s;
    table.TrackPresence(clock.clock());
    clock.now += 2s;
    table.AddIfNew(kB, {});
    const std::vector<PresenceEntry> entries = table.PresenceFrom(0);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].lastSeen, clock.now - 2s);
    EXPECT_EQ(entries[1].lastSeen, clock.now);
    clock.now += 1s;
    table.AddIfNew(kA, {});
    EXPECT_EQ(table.PresenceFrom(0)[0].lastSeen, clock.now);
}

// A repeat adds no entry, so it wakes no waiter of a watch.
TEST(DeviceTablePresence, RepeatsWakeNoWait) {
    DeviceTable table;
    table.TrackPresence(Steady::now);
    table.AddIfNew(kA, {});
    std::jthread repeats([&table](std::stop_token stop) {
        while (!stop.stop_requested()) {
            table.AddIfNew(WithOs(kA, "V7"), {});
        }
    });
    EXPECT_FALSE(table.WaitForMoreThan(1, 50ms, {}));
}

// The capture thread stamps while the watch reads: every read sees a table
// whose texts and change count agree (run under ThreadSanitizer too).
TEST(DeviceTablePresence, ReadsWhileRepliesComeIn) {
    DeviceTable table;
    table.TrackPresence(Steady::now);
    const DeviceRecord other = WithOs(kA, "V8");
    table.AddIfNew(kA, {});
    {
        std::jthread replies([&](std::stop_token stop) {
            for (int i = 0; !stop.stop_requested(); ++i) {
                table.AddIfNew(i % 2 == 0 ? other : kA, {});
                table.AddIfNew(MakeRecord(test::DeviceIp(i % 5000 + 16)), {});
            }
        });
        for (int read = 0; read < 200; ++read) {
            const std::vector<PresenceEntry> entries = table.PresenceFrom(0);
            ASSERT_FALSE(entries.empty());
            const PresenceEntry& a = entries[0];
            EXPECT_EQ(a.entry.record, a.changes % 2 == 0 ? kA : other);
        }
    }
}

// A watch's table: a reply that cannot be read (most likely decrypted under
// another key) neither enters it nor touches an entry; it is counted for the
// interface it came in on.
TEST(DeviceTablePresence, UnreadableRepliesAreCountedPerInterfaceAndNeverListed) {
    ManualClock time;
    DeviceTable table(2);
    table.TrackPresence(time.clock());
    table.AddIfNew(kA, MakeInterfaceName("eth0"));
    const Steady::time_point heard = time.now;
    time.now += 5s;
    // Garbage with the listed ip's first bytes, an empty ip, a control byte
    // in the MAC, and bytes above 0x7f: none is a device.
    DeviceRecord sameIpBadMac = kA;
    test::SetField(sameIpBadMac.mac, "0251\x01");
    for (const DeviceRecord& garbage : {MakeRecord("\x9c\xe1\x07\x80"), MakeRecord(""),
                                        sameIpBadMac, MakeRecord("10.0.0.\xff")}) {
        table.AddIfNew(garbage, MakeInterfaceName("eth0"));
    }
    table.AddIfNew(MakeRecord("\x01"), MakeInterfaceName("eth1"));
    table.AddIfNew(MakeRecord("\x02"), MakeInterfaceName("eth1"));

    const std::vector<PresenceEntry> entries = table.PresenceFrom(0);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].entry.record, kA);
    EXPECT_EQ(entries[0].lastSeen, heard);
    EXPECT_EQ(entries[0].changes, 0U);
    EXPECT_FALSE(table.limitReached()) << "garbage takes no room and is no refusal";
    EXPECT_EQ(table.UnreadableCounts(),
              (std::vector<UnreadableReplies>{{MakeInterfaceName("eth0"), 4},
                                              {MakeInterfaceName("eth1"), 2}}));
    table.Clear();
    EXPECT_TRUE(table.UnreadableCounts().empty());
}

TEST(DeviceTablePresence, AScanTableListsUnreadableRepliesAndCountsNone) {
    DeviceTable table;
    table.AddIfNew(MakeRecord("\x9c\xe1"), MakeInterfaceName("eth0"));
    EXPECT_EQ(table.Size(), 1U);
    EXPECT_TRUE(table.UnreadableCounts().empty());
}

// Removing silent entries: the others move down in order, their ips stay
// found (a repeat stamps the right entry), a removed ip is new again, and
// a full table has room again.
TEST(DeviceTablePresence, RemoveSilentMakesRoomAndKeepsTheOthersInOrder) {
    ManualClock time;
    DeviceTable table(4);
    table.TrackPresence(time.clock());
    const Steady::time_point start = time.now;
    for (int device = 0; device < 4; ++device) {
        table.AddIfNew(MakeRecord(test::DeviceIp(device)), MakeInterfaceName("eth0"));
    }
    time.now += 10s;
    // Device 3 answers again; 0, 1 and 2 stay silent.
    table.AddIfNew(MakeRecord(test::DeviceIp(3)), MakeInterfaceName("eth0"));
    table.AddIfNew(MakeRecord(test::DeviceIp(9)), MakeInterfaceName("eth0"));
    EXPECT_TRUE(table.limitReached());

    // 3 answered since: kept although asked for; 1 is not a candidate.
    const std::vector<std::size_t> candidates{0, 2, 3};
    EXPECT_EQ(table.RemoveSilent(candidates, start + 1s), (std::vector<std::size_t>{0, 2}));
    std::vector<PresenceEntry> entries = table.PresenceFrom(0);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(FieldText(entries[0].entry.record.ip), test::DeviceIp(1));
    EXPECT_EQ(FieldText(entries[1].entry.record.ip), test::DeviceIp(3));
    EXPECT_EQ(entries[1].lastSeen, start + 10s);

    time.now += 10s;
    table.AddIfNew(MakeRecord(test::DeviceIp(1)), MakeInterfaceName("eth0"));  // a repeat
    table.AddIfNew(MakeRecord(test::DeviceIp(0)), MakeInterfaceName("eth0"));  // new again
    table.AddIfNew(MakeRecord(test::DeviceIp(9)), MakeInterfaceName("eth0"));  // room for it
    entries = table.PresenceFrom(0);
    ASSERT_EQ(entries.size(), 4U);
    EXPECT_EQ(FieldText(entries[0].entry.record.ip), test::DeviceIp(1));
    EXPECT_EQ(entries[0].lastSeen, start + 20s);
    EXPECT_EQ(FieldText(entries[2].entry.record.ip), test::DeviceIp(0));
    EXPECT_EQ(FieldText(entries[3].entry.record.ip), test::DeviceIp(9));
    EXPECT_TRUE(table.limitReached()) << "a refusal once noted stays noted";
    // Duplicate and out-of-range candidates remove nothing more.
    const std::vector<std::size_t> odd{7, 7, 40};
    EXPECT_TRUE(table.RemoveSilent(odd, start + 1h).empty());
}

TEST(DeviceTablePresence, RemoveSilentLeavesAScanTableAlone) {
    DeviceTable table;
    table.AddIfNew(kA);
    const std::vector<std::size_t> candidates{0};
    EXPECT_TRUE(table.RemoveSilent(candidates, Steady::time_point::max()).empty());
    EXPECT_EQ(table.Size(), 1U);
}

// Removals while a capture worker adds and stamps: every ip stays listed
// once, and a repeat never lands on another device's entry (run under
// ThreadSanitizer too).
TEST(DeviceTablePresence, RemovesWhileRepliesComeIn) {
    std::atomic<std::int64_t> ticks{0};
    DeviceTable table(64);
    table.TrackPresence([&ticks] { return Steady::time_point{Steady::duration{ticks.load()}}; });
    constexpr int kDevices = 100;
    std::jthread worker([&table](std::stop_token stop) {
        for (int round = 0; !stop.stop_requested() && round < 2000; ++round) {
            for (int device = 0; device < kDevices; ++device) {
                table.AddIfNew(MakeRecord(test::DeviceIp(device), test::DeviceIp(device)),
                               MakeInterfaceName("eth0"));
            }
        }
    });
    for (int pass = 0; pass < 200; ++pass) {
        ticks += 1000;
        const std::size_t size = table.Size();
        std::vector<std::size_t> every(size);
        std::iota(every.begin(), every.end(), std::size_t{0});
        static_cast<void>(
            table.RemoveSilent(every, Steady::time_point{Steady::duration{ticks.load()}}));
    }
    worker.request_stop();
    worker.join();
    std::set<std::string> ips;
    for (const PresenceEntry& entry : table.PresenceFrom(0)) {
        // A stamp or change that landed on the wrong entry would show as an
        // entry whose MAC text is another device's ip.
        EXPECT_EQ(FieldText(entry.entry.record.ip), FieldText(entry.entry.record.mac));
        EXPECT_TRUE(ips.insert(std::string(FieldText(entry.entry.record.ip))).second);
    }
}

}  // namespace
}  // namespace quillscan
