// Where a device answered and whether it is reachable: the place of a table
// entry among the scanned adapters, the "NOTE" text and its tooltip, and the
// same facts in the shared writer's CSV and JSON.
#include "common/device_place.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/device_writer.h"
#include "engine_test_support.h"
#include "test_support/places.h"

namespace quillscan {
namespace {

using namespace Qt::StringLiterals;
using test::MakeRecord;

using test::kScannedAdapters;

DeviceEntry Entry(const char* ip, const char* interfaceName) {
    // Just the IP is given; the record's other texts stay empty, as the CSV test of a quoted note
    // below shows.
    return {MakeRecord(ip), MakeInterfaceName(interfaceName)};
}

struct PlaceCase {
    // Shown through PrintTo when a case fails. This table passes no name generator, so googletest
    // numbers the tests and the name is not part of theirs.
    const char* name;
    DeviceEntry entry;
    // In the table's braces: the interface name, whether the device is in one of the adapter's
    // subnets, the adapter's networks, and a flag that is true for eth1 and eth2 and false for
    // eth7, which is not among the scanned adapters.
    DevicePlace place;
    const char* note;
    // The first line of the tooltip; a device outside has a second one.
    const char* toolTip;
    friend void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }
};

// Must agree with eth1 in test::kScannedAdapters, in content and order, since the tooltip lists
// the networks in this order. Each text is the adapter's own address with its prefix, not the
// network's first address.
const std::vector<QString> kEth1Networks{u"192.168.1.10/24"_s, u"10.0.0.1/8"_s};
// Begins with the line break, so that appending it to a first line gives the whole tooltip.
const char kOutside[] =
    "\nOutside every IPv4 network of this adapter: its services are out of reach until this "
    "machine has an address in its subnet.";

class DevicePlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(DevicePlaceTest, IsToldAlikeInTheNoteAndItsToolTip) {
    const PlaceCase& c = GetParam();
    // The place is worked out once, and the note and the tooltip are then both made from it, so
    // the two can't disagree about the device.
    const DevicePlace place = PlaceOf(c.entry, kScannedAdapters);
    EXPECT_EQ(place, c.place);
    EXPECT_EQ(NoteText(place), QString::fromUtf8(c.note));
    // Its first line; the second, for a device outside, is tested below.
    EXPECT_EQ(NoteToolTip(place).section(u'\n', 0, 0), QString::fromUtf8(c.toolTip));
    // sameSubnet is an optional: comparing it with false is true when it holds false, and not when
    // it is empty. Writing !place.sameSubnet instead would test for emptiness and turn the unknown
    // cases round.
    EXPECT_EQ(NoteToolTip(place).contains(u'\n'), place.sameSubnet == false);
}

INSTANTIATE_TEST_SUITE_P(
    Places, DevicePlaceTest,
    testing::Values(PlaceCase{"in_the_first_network",
                              Entry("192.168.1.77", "eth1"),
                              {u"eth1"_s, true, kEth1Networks, true},
                              "eth1",
                              "Answered on eth1 (192.168.1.10/24, 10.0.0.1/8)"},
                    PlaceCase{"in_the_second_network",
                              Entry("10.200.3.4", "eth1"),
                              {u"eth1"_s, true, kEth1Networks, true},
                              "eth1",
                              "Answered on eth1 (192.168.1.10/24, 10.0.0.1/8)"},
                    PlaceCase{"other_subnet",
                              Entry("192.168.2.77", "eth1"),
                              {u"eth1"_s, false, kEth1Networks, true},
                              "eth1 (other subnet)",
                              "Answered on eth1 (192.168.1.10/24, 10.0.0.1/8)"},
                    PlaceCase{"adapter_without_ipv4",
                              Entry("192.168.1.77", "eth2"),
                              {u"eth2"_s, false, {}, true},
                              "eth2 (other subnet)",
                              "Answered on eth2 (no IPv4 address)"},
                    PlaceCase{"not_an_ipv4_text",
                              Entry("fe80::1", "eth1"),
                              {u"eth1"_s, std::nullopt, kEth1Networks, true},
                              "eth1",
                              "Answered on eth1 (192.168.1.10/24, 10.0.0.1/8)"},
                    PlaceCase{"ipv4_text_with_blank",
                              Entry("192.168.2.77 ", "eth1"),
                              {u"eth1"_s, std::nullopt, kEth1Networks, true},
                              "eth1",
                              "Answered on eth1 (192.168.1.10/24, 10.0.0.1/8)"},
                    PlaceCase{"unknown_adapter",
                              Entry("192.168.2.77", "eth7"),
                              {u"eth7"_s, std::nullopt, {}, false},
                              "eth7",
                              "Answered on eth7"},
                    PlaceCase{"no_interface", Entry("192.168.1.77", ""), {}, "", ""}));

// The tooltip shows an interface name as the terminal does: an escape
// sequence in a name is text.
TEST(DevicePlace, TheToolTipShowsAnInterfaceNameSafely) {
    // The escape byte becomes the four characters \x1b, and the backslash is doubled so that a
    // name which really contains those four characters looks different. The name is not a scanned
    // adapter, so no networks follow it.
    EXPECT_EQ(NoteToolTip(PlaceOf(Entry("192.168.1.77", "e\x1b[2J\\"), kScannedAdapters)),
              u"Answered on e\\x1b[2J\\\\"_s);
}

// The outside mark's second line, kept apart from the table for length.
TEST(DevicePlace, ADeviceOutsideSaysSoOnTheToolTipsSecondLine) {
    EXPECT_EQ(NoteToolTip(PlaceOf(Entry("192.168.2.77", "eth1"), kScannedAdapters)),
              u"Answered on eth1 (192.168.1.10/24, 10.0.0.1/8)"_s + QString::fromUtf8(kOutside));
    // An adapter without an IPv4 address gets the same second line, because its place also says
    // false.
    EXPECT_EQ(NoteToolTip(PlaceOf(Entry("192.168.1.77", "eth2"), kScannedAdapters)),
              u"Answered on eth2 (no IPv4 address)"_s + QString::fromUtf8(kOutside));
}

TEST(DevicePlace, RowsKeepTheTableOrderAndEachItsOwnPlace) {
    const std::vector<DeviceEntry> entries{Entry("192.168.1.5", "eth1"),
                                           Entry("172.16.0.9", "eth2"), Entry("10.1.1.1", "")};
    // The rows must come out in the order of the entries; each check below pairs an IP with its
    // own note to show that none were swapped.
    const std::vector<DeviceRow> rows = ToDeviceRows(entries, kScannedAdapters);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].texts[kIpColumn], u"192.168.1.5"_s);
    EXPECT_EQ(NoteText(rows[0].place), u"eth1"_s);
    EXPECT_EQ(rows[1].texts[kIpColumn], u"172.16.0.9"_s);
    EXPECT_EQ(NoteText(rows[1].place), u"eth2 (other subnet)"_s);
    EXPECT_EQ(rows[2].texts[kIpColumn], u"10.1.1.1"_s);
    EXPECT_EQ(rows[2].place, DevicePlace{});
}

// The writer's bytes for rows with places: the old columns and keys first,
// byte for byte as without places, the new ones last.
std::vector<DeviceRow> PlacedRows() {
    // One row for each outcome: in the subnet, outside it, unknown because the IP is no IPv4 text,
    // and no interface at all. The texts m1 to s4 differ throughout, so a swapped column or row
    // shows up in the output.
    return ToDeviceRows(
        std::vector<DeviceEntry>{
            {MakeRecord("192.168.1.5", "m1", "t1", "o1", "s1"), MakeInterfaceName("eth1")},
            {MakeRecord("192.168.9.9", "m2", "t2", "o2", "s2"), MakeInterfaceName("eth1")},
            {MakeRecord("fe80::2", "m3", "t3", "o3", "s3"), MakeInterfaceName("eth1")},
            {MakeRecord("10.9.9.9", "m4", "t4", "o4", "s4"), {}},
        },
        kScannedAdapters);
}

TEST(DevicePlaceWriter, CsvHasTheNoteColumnLast) {
    // Each line ends in CR LF, the last one included. A row without a note keeps its last comma,
    // so it has six fields like the others.
    EXPECT_EQ(FormatCsvRows(PlacedRows()).toStdString(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
              "192.168.1.5,m1,t1,o1,s1,eth1\r\n"
              "192.168.9.9,m2,t2,o2,s2,eth1 (other subnet)\r\n"
              "fe80::2,m3,t3,o3,s3,eth1\r\n"
              "10.9.9.9,m4,t4,o4,s4,\r\n");
    // The header on its own must equal the first line of the full output, so that a file written
    // line by line begins the same way.
    EXPECT_EQ(CsvHeaderLine().toStdString(), "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n");
}

TEST(DevicePlaceWriter, JsonHasInterfaceAndSameSubnetLast) {
    const QByteArray json = FormatJsonRows(PlacedRows());
    // Compared as text because the key order is part of what is tested, and a parsed QJsonObject,
    // which keeps its keys sorted, would lose it. An unknown subnet is written as null, not as
    // false, and a missing interface as null, not as an empty string.
    EXPECT_EQ(json.toStdString(),
              "[\n"
              "    {\n"
              "        \"ip\": \"192.168.1.5\",\n"
              "        \"mac\": \"m1\",\n"
              "        \"deviceType\": \"t1\",\n"
              "        \"osVersion\": \"o1\",\n"
              "        \"serialNumber\": \"s1\",\n"
              "        \"interface\": \"eth1\",\n"
              "        \"sameSubnet\": true\n"
              "    },\n"
              "    {\n"
              "        \"ip\": \"192.168.9.9\",\n"
              "        \"mac\": \"m2\",\n"
              "        \"deviceType\": \"t2\",\n"
              "        \"osVersion\": \"o2\",\n"
              "        \"serialNumber\": \"s2\",\n"
              "        \"interface\": \"eth1\",\n"
              "        \"sameSubnet\": false\n"
              "    },\n"
              "    {\n"
              "        \"ip\": \"fe80::2\",\n"
              "        \"mac\": \"m3\",\n"
              "        \"deviceType\": \"t3\",\n"
              "        \"osVersion\": \"o3\",\n"
              "        \"serialNumber\": \"s3\",\n"
              "        \"interface\": \"eth1\",\n"
              "        \"sameSubnet\": null\n"
              "    },\n"
              "    {\n"
              "        \"ip\": \"10.9.9.9\",\n"
              "        \"mac\": \"m4\",\n"
              "        \"deviceType\": \"t4\",\n"
              "        \"osVersion\": \"o4\",\n"
              "        \"serialNumber\": \"s4\",\n"
              "        \"interface\": null,\n"
              "        \"sameSubnet\": null\n"
              "    }\n"
              "]\n");
    // A reader finds the values with their JSON types.
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    // An assertion that ends the test, since the lines below index into the array.
    ASSERT_EQ(array.size(), 4);
    EXPECT_TRUE(array[0].toObject()[u"sameSubnet"_s].isBool());
    // A missing key would give an undefined value, for which isNull() is false, so this also shows
    // that the key is there.
    EXPECT_TRUE(array[3].toObject()[u"interface"_s].isNull());
}

// 2026-12-16T06:40:01.123Z, from `date -u -d ... +%s`.
constexpr std::chrono::system_clock::time_point kSeen{std::chrono::milliseconds(1797403201123)};

TEST(DevicePlaceWriter, AJsonLineHasThePlaceAfterFirstSeen) {
    const std::vector<DeviceRow> rows = PlacedRows();
    // One compact object and a line feed, so that each device is a line of its own. The time is in
    // UTC and keeps its milliseconds: 1797403201123 ends in 123, hence ".123Z".
    EXPECT_EQ(JsonLine(rows[1], kSeen).toStdString(),
              R"({"ip":"192.168.9.9","mac":"m2","deviceType":"t2","osVersion":"o2",)"
              R"("serialNumber":"s2","firstSeen":"2026-12-16T06:40:01.123Z",)"
              R"("interface":"eth1","sameSubnet":false})"
              "\n");
}

// The kernel lets an interface name hold commas, quotes and a leading "=":
// the note is quoted and made safe for spreadsheets like any other text.
TEST(DevicePlaceWriter, ANoteThatNeedsItIsQuotedAndMadeSafe) {
    // The name reads =br,"0 and needs both treatments. First an apostrophe goes in front, so that
    // a spreadsheet takes the text as text and not as a formula: '=br,"0. Then the quote is
    // doubled and the whole is put in quotes: "'=br,""0". The apostrophe therefore ends up inside
    // the quotes, as part of the field.
    const std::vector<DeviceEntry> entries{
        {MakeRecord("192.168.1.5"), MakeInterfaceName("=br,\"0")}};
    EXPECT_EQ(FormatCsvRows(ToDeviceRows(entries, kScannedAdapters)).toStdString(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
              "192.168.1.5,,,,,\"'=br,\"\"0\"\r\n");
}

// A reply decrypted under another key: its texts are listed as they came,
// and marked. The marker follows the adapter's note, or stands alone.
std::vector<DeviceRow> RowsWithUnreadable() {
    // The first row is the readable one to compare with. The others are unreadable for different
    // reasons: control or non-ASCII bytes in the IP and MAC; a good IP with a DEL character in the
    // MAC; and an empty IP beside a plain MAC, with no interface.
    return ToDeviceRows(
        std::vector<DeviceEntry>{
            {MakeRecord("192.168.1.5", "m1", "t1", "o1", "s1"), MakeInterfaceName("eth1")},
            {MakeRecord("\x9c\x01\xfe", "\x81"), MakeInterfaceName("eth1")},
            {MakeRecord("192.168.9.9", "m\x7f"), MakeInterfaceName("eth1")},
            {MakeRecord("", "m4"), {}},
        },
        kScannedAdapters);
}

TEST(DevicePlaceUnreadable, TheNoteMarksUnreadableRowsAfterTheAdapter) {
    const std::vector<DeviceRow> rows = RowsWithUnreadable();
    // Ends the test on a wrong count, because the rows are indexed from here on.
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_TRUE(rows[0].readable);
    EXPECT_FALSE(rows[1].readable);
    // One bad text is enough: the IP is a proper address here, and the MAC alone makes the row
    // unreadable.
    EXPECT_FALSE(rows[2].readable);
    EXPECT_FALSE(rows[3].readable);
    EXPECT_EQ(NoteText(rows[0]), u"eth1"_s);
    // No subnet mark here: the IP bytes are no IPv4 text, so the subnet is unknown rather than
    // another one.
    EXPECT_EQ(NoteText(rows[1]), u"eth1 (unreadable: wrong discovery key?)"_s);
    EXPECT_EQ(NoteText(rows[2]), u"eth1 (other subnet) (unreadable: wrong discovery key?)"_s);
    // With no adapter the mark stands without a blank before it.
    EXPECT_EQ(NoteText(rows[3]), u"(unreadable: wrong discovery key?)"_s);
    // The tooltip keeps the adapter's line and says what to check.
    EXPECT_EQ(NoteToolTip(rows[0]), NoteToolTip(rows[0].place));
    // The place's own tooltip comes first, unchanged, and the advice follows on a line of its own.
    EXPECT_TRUE(NoteToolTip(rows[1]).startsWith(NoteToolTip(rows[1].place) + u'\n'));
    EXPECT_TRUE(NoteToolTip(rows[1]).contains(u"discovery key"_s));
    // The advice must not depend on the adapter: this row's place has an empty tooltip.
    EXPECT_TRUE(NoteToolTip(rows[3]).contains(u"discovery key"_s));
}

TEST(DevicePlaceUnreadable, CsvCarriesTheMarkInTheNoteColumn) {
    const std::vector<DeviceRow> rows = RowsWithUnreadable();
    EXPECT_EQ(CsvLine(rows[0]).toStdString(), "192.168.1.5,m1,t1,o1,s1,eth1\r\n");
    // The empty IP leaves the line starting with a comma. The mark holds no comma or quote, so the
    // field is written without quotes.
    EXPECT_EQ(CsvLine(rows[3]).toStdString(), ",m4,,,,(unreadable: wrong discovery key?)\r\n");
}

TEST(DevicePlaceUnreadable, JsonSaysReadableFalseOnlyOnUnreadableRows) {
    const std::vector<DeviceRow> rows = RowsWithUnreadable();
    // A readable row keeps its bytes: no new key.
    EXPECT_EQ(JsonLine(rows[0], kSeen).toStdString(),
              R"({"ip":"192.168.1.5","mac":"m1","deviceType":"t1","osVersion":"o1",)"
              R"("serialNumber":"s1","firstSeen":"2026-12-16T06:40:01.123Z",)"
              R"("interface":"eth1","sameSubnet":true})"
              "\n");
    // The readable key comes last, after the place, so the keys before it keep their positions.
    EXPECT_EQ(JsonLine(rows[3], kSeen).toStdString(),
              R"({"ip":"","mac":"m4","deviceType":"","osVersion":"","serialNumber":"",)"
              R"("firstSeen":"2026-12-16T06:40:01.123Z","interface":null,"sameSubnet":null,)"
              R"("readable":false})"
              "\n");
    // The same rule for the whole-list format, which is checked through Qt's parser instead of
    // byte by byte.
    const QJsonArray array = QJsonDocument::fromJson(FormatJsonRows(rows)).array();
    // On a parse error fromJson gives a null document with an empty array, so the size of 4 also
    // shows that the rows with odd bytes came out as JSON that Qt can read.
    ASSERT_EQ(array.size(), 4);
    // A readable row leaves the key out rather than writing true, so a reader must take its
    // absence as readable.
    EXPECT_FALSE(array[0].toObject().contains(u"readable"_s));
    for (const qsizetype unreadable : {1, 2, 3}) {
        const QJsonValue value = array[unreadable].toObject()[u"readable"_s];
        EXPECT_TRUE(value.isBool()) << unreadable;
        // The argument is what toBool returns for a value that is no bool. Passing true makes a
        // missing key fail here; the usual default of false would let it pass.
        EXPECT_FALSE(value.toBool(true)) << unreadable;
    }
}

}  // namespace
}  // namespace quillscan
