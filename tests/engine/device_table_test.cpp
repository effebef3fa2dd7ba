// The DeviceTable: order of arrival, one entry per ip text, independent
// copies, and Clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine_test_support.h"
#include "quillscan/device_table.h"

namespace quillscan {
namespace {

using test::MakeRecord;

// A record with every byte of every field set, so that a byte lost or moved
// on the way in or out shows.
DeviceRecord FullRecord(char fill) {
    DeviceRecord record{};
    const auto set = [fill](auto& field) {
        for (std::size_t i = 0; i < field.size(); ++i) {
            field[i] = static_cast<char>(fill + i);
        }
    };
    set(record.ip);
    set(record.mac);
    set(record.deviceType);
    set(record.osVersion);
    set(record.serialNumber);
    record.ip[4] = '\0';
    return record;
}

TEST(DeviceTable, EmptyTable) {
    DeviceTable table;
    EXPECT_TRUE(table.Snapshot().empty());
    table.Clear();
    EXPECT_TRUE(table.Snapshot().empty());

    const DeviceRecord first = MakeRecord("10.0.0.1", "AA", "UZ-1", "1.0", "S1");
    table.AddIfNew(first);
    EXPECT_EQ(table.Snapshot(), std::vector{first});
}

TEST(DeviceTable, KeepsOrderOfArrival) {
    DeviceTable table;
    const DeviceRecord a = MakeRecord("10.0.0.3", "A");
    const DeviceRecord b = MakeRecord("10.0.0.1", "B");
    const DeviceRecord c = MakeRecord("10.0.0.2", "C");
    table.AddIfNew(a);
    table.AddIfNew(b);
    table.AddIfNew(MakeRecord("10.0.0.3", "A again"));
    table.AddIfNew(c);
    table.AddIfNew(MakeRecord("10.0.0.1", "B again"));
    EXPECT_EQ(table.Snapshot(), (std::vector{a, b, c}));
}

// Records are copied whole, byte for byte, bytes after the terminators
// included.
TEST(DeviceTable, CopiesRecordsWhole) {
    DeviceTable table;
    const DeviceRecord record = FullRecord('A');
    table.AddIfNew(record);
    ASSERT_EQ(table.Snapshot().size(), 1u);
    EXPECT_EQ(table.Snapshot()[0], record);
}

// The table keeps its own copy, and a snapshot is the caller's own.
TEST(DeviceTable, CopiesAreIndependent) {
    DeviceTable table;
    DeviceRecord callers = MakeRecord("10.0.0.1", "AA", "UZ-1");
    const DeviceRecord original = callers;
    table.AddIfNew(callers);
    test::SetField(callers.mac, "changed");

    std::vector<DeviceRecord> snapshot = table.Snapshot();
    ASSERT_EQ(snapshot, std::vector{original});
    test::SetField(snapshot[0].deviceType, "changed");
    EXPECT_EQ(table.Snapshot(), std::vector{original});

    table.AddIfNew(MakeRecord("10.0.0.2"));
    table.Clear();
    EXPECT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(FieldText(snapshot[0].ip), "10.0.0.1");
}

// ---------------------------------------------------------------------------
// Same ip, other fields different: the first record stays as it is.

struct DifferingField {
    const char* name;
    void (*change)(DeviceRecord&);
};

void PrintTo(const DifferingField& c, std::ostream* os) {
    *os << c.name;
}

class SameIp : public ::testing::TestWithParam<DifferingField> {};

TEST_P(SameIp, SecondRecordIsDropped) {
    DeviceTable table;
    const DeviceRecord first = MakeRecord("192.168.1.20", "001A2B3C4D5E", "UZ-2400", "4.2", "SN1");
    DeviceRecord second = first;
    GetParam().change(second);
    ASSERT_NE(second, first);

    table.AddIfNew(first);
    table.AddIfNew(second);
    EXPECT_EQ(table.Snapshot(), std::vector{first});
}

INSTANTIATE_TEST_SUITE_P(
    DeviceTable, SameIp,
    ::testing::Values(
        DifferingField{"Mac", [](DeviceRecord& r) { test::SetField(r.mac, "FFFFFFFFFFFF"); }},
        DifferingField{"DeviceType", [](DeviceRecord& r) { test::SetField(r.deviceType, "UZ-9"); }},
        DifferingField{"OsVersion", [](DeviceRecord& r) { test::SetField(r.osVersion, "5.0"); }},
        DifferingField{"SerialNumber",
                       [](DeviceRecord& r) { test::SetField(r.serialNumber, "SN2"); }},
        DifferingField{"AllFour",
                       [](DeviceRecord& r) {
                           const std::string ip(FieldText(r.ip));
                           r = FullRecord('a');
                           test::SetField(r.ip, ip);
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// When two ip fields are the same device: the same bytes up to and including
// the first zero byte, looking at no more than 16 bytes.

struct IpCase {
    const char* name;
    std::string first;  // the ip field's bytes; the rest of the field is zero
    std::string second;
    bool sameDevice;
};

DeviceRecord WithIp(const std::string& ipBytes, std::string_view mac) {
    DeviceRecord record = MakeRecord({}, mac, "UZ", "1.0", "SN");
    std::memcpy(record.ip.data(), ipBytes.data(), ipBytes.size());
    return record;
}

void PrintTo(const IpCase& c, std::ostream* os) {
    *os << c.name;
}

class IpEquality : public ::testing::TestWithParam<IpCase> {};

TEST_P(IpEquality, DecidesWhetherTheSecondIsAdded) {
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "second added first" : "first added first");
        DeviceTable table;
        const DeviceRecord a = WithIp(reversed ? GetParam().second : GetParam().first, "A");
        const DeviceRecord b = WithIp(reversed ? GetParam().first : GetParam().second, "B");
        table.AddIfNew(a);
        table.AddIfNew(b);
        if (GetParam().sameDevice) {
            EXPECT_EQ(table.Snapshot(), std::vector{a});
        } else {
            EXPECT_EQ(table.Snapshot(), (std::vector{a, b}));
        }
    }
}

const std::string kSixteen = "192.168.100.2001";  // 16 characters, no zero byte

INSTANTIATE_TEST_SUITE_P(
    DeviceTable, IpEquality,
    ::testing::Values(
        IpCase{"Identical", "10.0.0.1", "10.0.0.1", true},
        IpCase{"LeadingZeroIsAnotherDevice", "10.0.0.1", "10.0.0.01", false},
        IpCase{"LetterCaseCounts", "fe80::a", "FE80::A", false},
        IpCase{"TrailingBlankCounts", "10.0.0.1", "10.0.0.1 ", false},
        IpCase{"PrefixIsAnotherDevice", "10.0.0.1", "10.0.0.12", false},
        IpCase{"EightBitBytesCount", "\xC3\xA9", "\xC3\xA8", false},
        IpCase{"BytesAfterTheZeroAreIgnored", std::string("10.0.0.1\0xyz", 12),
               std::string("10.0.0.1\0abcdefg", 16), true},
        IpCase{"BytesAfterTheZeroAgainstNone", std::string("10.0.0.1\0xyz", 12), "10.0.0.1", true},
        IpCase{"SixteenWithoutZero", kSixteen, kSixteen, true},
        IpCase{"SixteenAgainstItsFifteenPrefix", kSixteen, kSixteen.substr(0, 15), false},
        IpCase{"SixteenDifferingInTheLast", kSixteen, "192.168.100.2002", false},
        // A 17th byte never counts (a decoded record always has zero there).
        IpCase{"SeventeenthByteIsNotLookedAt", kSixteen + "X", kSixteen + "Y", true},
        IpCase{"SeventeenthByteAgainstZero", kSixteen + "X", kSixteen, true},
        IpCase{"BothEmpty", "", "", true},
        IpCase{"BothEmptyWithBytesAfterTheZero", std::string("\0abc", 4), std::string("\0xyz", 4),
               true},
        IpCase{"EmptyAgainstText", "", "10.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Clear

TEST(DeviceTable, ClearThenTheSameDevicesAgain) {
    DeviceTable table;
    const DeviceRecord a = MakeRecord("10.0.0.1", "A");
    const DeviceRecord b = MakeRecord("10.0.0.2", "B");
    table.AddIfNew(a);
    table.AddIfNew(b);
    table.Clear();
    EXPECT_TRUE(table.Snapshot().empty());

    // A device listed before is new again; the first to answer is entry 0,
    // and what it reports now is what is kept.
    const DeviceRecord bNow = MakeRecord("10.0.0.2", "B now");
    table.AddIfNew(bNow);
    table.AddIfNew(a);
    table.AddIfNew(b);
    EXPECT_EQ(table.Snapshot(), (std::vector{bNow, a}));
}

TEST(DeviceTable, ClearTwiceAndEmptyIpAgain) {
    DeviceTable table;
    table.AddIfNew(MakeRecord("", "first"));
    table.Clear();
    table.Clear();
    const DeviceRecord again = MakeRecord("", "again");
    table.AddIfNew(again);
    EXPECT_EQ(table.Snapshot(), std::vector{again});
}

// A burst of answers: every device once, in order, however often it answers.
TEST(DeviceTable, ManyDevicesEachOnce) {
    constexpr int kDevices = 10000;
    const auto record = [](int device, int reply) {
        return MakeRecord(test::DeviceIp(device), "", "", "", std::to_string(reply));
    };
    DeviceTable table;
    for (int reply = 0; reply < 3; ++reply) {
        for (int device = 0; device < kDevices; ++device) {
            table.AddIfNew(record(device, reply));
        }
    }
    const std::vector<DeviceRecord> snapshot = table.Snapshot();
    ASSERT_EQ(snapshot.size(), static_cast<std::size_t>(kDevices));
    for (int device = 0; device < kDevices; ++device) {
        ASSERT_EQ(snapshot[device], record(device, 0)) << "entry " << device;
    }
}

// ---------------------------------------------------------------------------
// SnapshotFrom and Size: the tail of Snapshot() from an index on, and the
// number of entries.

struct TailCase {
    const char* name;
    std::size_t entries;
    std::size_t first;
};

void PrintTo(const TailCase& c, std::ostream* os) {
    *os << c.name;
}

class Tail : public ::testing::TestWithParam<TailCase> {};

TEST_P(Tail, IsTheTailOfTheWholeCopy) {
    const TailCase& c = GetParam();
    DeviceTable table;
    for (std::size_t device = 0; device < c.entries; ++device) {
        table.AddIfNew(FullRecord(static_cast<char>('A' + device)));
        // Repeats take no place in the sequence.
        table.AddIfNew(FullRecord('A'));
    }
    ASSERT_EQ(table.Size(), c.entries);

    // The expected tail, worked out from the whole copy.
    const std::vector<DeviceRecord> whole = table.Snapshot();
    const auto from = whole.begin() + static_cast<std::ptrdiff_t>(std::min(c.first, whole.size()));
    EXPECT_EQ(table.SnapshotFrom(c.first), std::vector<DeviceRecord>(from, whole.end()));
}

constexpr std::size_t kNoEnd = static_cast<std::size_t>(-1);

INSTANTIATE_TEST_SUITE_P(
    DeviceTable, Tail,
    ::testing::Values(TailCase{"EmptyFromZero", 0, 0}, TailCase{"EmptyFromOne", 0, 1},
                      TailCase{"FromZeroIsEverything", 5, 0}, TailCase{"FromOne", 5, 1},
                      TailCase{"FromInside", 5, 3}, TailCase{"LastEntryOnly", 5, 4},
                      TailCase{"FromSizeIsEmpty", 5, 5}, TailCase{"PastSizeIsEmpty", 5, 6},
                      TailCase{"FromTheLargestIndex", 5, kNoEnd}),
    [](const auto& info) { return std::string(info.param.name); });

// A poll that remembers how many entries it has shown gets exactly the new
// ones, as copies of its own; after Clear the old count finds nothing and a
// count from 0 finds the new sequence.
TEST(DeviceTable, TailsOfAGrowingTableAndAfterClear) {
    DeviceTable table;
    const DeviceRecord a = MakeRecord("10.0.0.1", "A");
    const DeviceRecord b = MakeRecord("10.0.0.2", "B");
    const DeviceRecord c = MakeRecord("10.0.0.3", "C");
    table.AddIfNew(a);
    std::vector<DeviceRecord> tail = table.SnapshotFrom(0);
    EXPECT_EQ(tail, std::vector{a});
    test::SetField(tail[0].mac, "changed");
    EXPECT_EQ(table.Snapshot(), std::vector{a}) << "a tail is the caller's own copy";

    table.AddIfNew(b);
    table.AddIfNew(MakeRecord("10.0.0.1", "A again"));
    table.AddIfNew(c);
    EXPECT_EQ(table.Size(), 3U);
    EXPECT_EQ(table.SnapshotFrom(1), (std::vector{b, c}));
    EXPECT_TRUE(table.SnapshotFrom(3).empty());

    table.Clear();
    EXPECT_EQ(table.Size(), 0U);
    EXPECT_TRUE(table.SnapshotFrom(0).empty());
    EXPECT_TRUE(table.SnapshotFrom(3).empty());
    table.AddIfNew(c);
    EXPECT_EQ(table.Size(), 1U);
    EXPECT_TRUE(table.SnapshotFrom(3).empty());
    EXPECT_EQ(table.SnapshotFrom(0), std::vector{c});
}

// ---------------------------------------------------------------------------
// The limit: a full table refuses new ip texts and keeps what it holds.

struct LimitCase {
    const char* name;
    std::size_t limit;
    // The ip texts offered, in order; each offer's mac names the offer, so
    // that a repeat that replaced an entry would show.
    std::vector<std::string> offered;
    std::vector<std::string> listed;  // the ip texts that must be entries
    bool limitReached;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class Limit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limit, TakesNewIpsUpToTheLimitOnly) {
    const LimitCase& c = GetParam();
    DeviceTable table(c.limit);
    std::vector<DeviceRecord> expected;
    for (std::size_t i = 0; i < c.offered.size(); ++i) {
        const DeviceRecord record = MakeRecord(c.offered[i], "offer " + std::to_string(i));
        const bool listed =
            std::find(c.listed.begin(), c.listed.end(), c.offered[i]) != c.listed.end();
        const bool seen = std::any_of(expected.begin(), expected.end(), [&](const auto& entry) {
            return FieldText(entry.ip) == c.offered[i];
        });
        if (listed && !seen) {
            expected.push_back(record);
        }
        table.AddIfNew(record);
    }
    ASSERT_EQ(expected.size(), c.listed.size()) << "the case lists an ip it never offers";
    EXPECT_EQ(table.Snapshot(), expected);
    EXPECT_EQ(table.Size(), expected.size());
    EXPECT_EQ(table.limitReached(), c.limitReached);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceTable, Limit,
    ::testing::Values(
        LimitCase{"BelowTheLimit", 3, {"a", "b"}, {"a", "b"}, false},
        LimitCase{"ExactlyFull", 3, {"a", "b", "c"}, {"a", "b", "c"}, false},
        LimitCase{"OneNewIpTooMany", 3, {"a", "b", "c", "d"}, {"a", "b", "c"}, true},
        LimitCase{"RepeatsAtTheLimitAreOnlyRepeats",
                  3,
                  {"a", "b", "c", "c", "a", "b", "a"},
                  {"a", "b", "c"},
                  false},
        LimitCase{"RepeatsBeforeTheLimitTakeNoRoom",
                  3,
                  {"a", "a", "a", "b", "b", "c"},
                  {"a", "b", "c"},
                  false},
        LimitCase{"RefusalThenRepeatsStaysReached", 2, {"a", "b", "c", "a", "b"}, {"a", "b"}, true},
        LimitCase{"RefusedIpIsRefusedAgain", 2, {"a", "b", "c", "c"}, {"a", "b"}, true},
        LimitCase{"FloodOfNewIps", 2, {"a", "b", "c", "d", "e", "f", "g", "h"}, {"a", "b"}, true},
        LimitCase{"LimitOfOne", 1, {"a", "b", "a"}, {"a"}, true},
        LimitCase{"LimitOfZeroTakesNothing", 0, {"a"}, {}, true},
        LimitCase{"LimitOfZeroUntouched", 0, {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceTable, ClearForgetsTheRefusalAndFreesTheRoom) {
    DeviceTable table(2);
    table.AddIfNew(MakeRecord("10.0.0.1"));
    table.AddIfNew(MakeRecord("10.0.0.2"));
    table.AddIfNew(MakeRecord("10.0.0.3"));
    ASSERT_TRUE(table.limitReached());

    table.Clear();
    EXPECT_FALSE(table.limitReached());
    EXPECT_EQ(table.Size(), 0U);

    // The refused device and a new one fill the table again; the next new
    // ip is a refusal of this sequence.
    const DeviceRecord refusedBefore = MakeRecord("10.0.0.3", "now");
    const DeviceRecord other = MakeRecord("10.0.0.4");
    table.AddIfNew(refusedBefore);
    table.AddIfNew(other);
    EXPECT_FALSE(table.limitReached());
    table.AddIfNew(MakeRecord("10.0.0.1"));
    EXPECT_TRUE(table.limitReached());
    EXPECT_EQ(table.Snapshot(), (std::vector{refusedBefore, other}));
}

}  // namespace
}  // namespace quillscan
