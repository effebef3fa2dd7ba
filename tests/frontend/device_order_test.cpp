// The orders of a device list: the address columns by value, the text
// columns by the locale's order with numbers as numbers, either way, ties
// kept in arrival order, and the command line's names for them.
#include "common/device_order.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillscan {
namespace {

using namespace Qt::StringLiterals;

// Puts the text where the given column takes its sort key from, so that one table of cases can
// serve all columns. The rest of the row stays at its defaults and is the same in each row of a
// case.
DeviceRow RowWith(SortColumn column, const QString& text) {
    DeviceRow row;
    switch (column) {
        case SortColumn::kIp:
            row.texts[kIpColumn] = text;
            break;
        case SortColumn::kMac:
            row.texts[kMacColumn] = text;
            break;
        case SortColumn::kType:
            row.texts[kDeviceTypeColumn] = text;
            break;
        case SortColumn::kOsVersion:
            row.texts[kOsVersionColumn] = text;
            break;
        case SortColumn::kSerialNumber:
            row.texts[kSerialNumberColumn] = text;
            break;
        case SortColumn::kNote:
            // The note is composed from the place, so the adapter name stands in for its text.
            row.place.interfaceName = text;
            break;
        case SortColumn::kArrival:
            // Arrival order reads no text. The text goes into the IP column, where it must have no
            // effect: b, a, c has to stay b, a, c.
            row.texts[kIpColumn] = text;
            break;
    }
    return row;
}

struct OrderCase {
    const char* name;
    SortColumn column;
    // The texts in arrival order, and the same texts in the ascending order.
    std::vector<QString> arrived;
    // Must hold the same texts as the arrived ones, with no two equal as keys, because the test
    // expects the descending order to be the exact reverse. Ties have a test of their own below.
    std::vector<QString> ascending;
    // A default member value, so a case names a locale just where it needs another one, as the "C"
    // case does.
    const char* locale = "en_US";
    friend void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }
};

class OrderTest : public testing::TestWithParam<OrderCase> {
  protected:
    // The default locale is shared by the whole process, so it must be set before the test body
    // sorts.
    void SetUp() override { QLocale::setDefault(QLocale(QString::fromLatin1(GetParam().locale))); }
    // Runs after a failed expectation too. Without it the tests that follow in this process would
    // sort by this case's locale.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    static std::vector<QString> Sorted(const OrderCase& c, bool descending) {
        std::vector<DeviceRow> rows;
        for (const QString& text : c.arrived) {
            rows.push_back(RowWith(c.column, text));
        }
        std::vector<QString> texts;
        // SortedPlaces gives indexes into the rows, not the rows themselves. The rows were added
        // one for one from the arrived texts, so the same index finds the text, and at() throws on
        // an index out of range.
        for (const std::size_t place : SortedPlaces(rows, {c.column, descending})) {
            texts.push_back(c.arrived.at(place));
        }
        return texts;
    }
};

TEST_P(OrderTest, AscendingThenDescending) {
    const OrderCase& c = GetParam();
    EXPECT_EQ(Sorted(c, false), c.ascending);
    // Descending is the reverse wherever no two keys are equal.
    const std::vector<QString> reversed(c.ascending.rbegin(), c.ascending.rend());
    // This covers arrival order as well: b, a, c comes back as c, a, b.
    EXPECT_EQ(Sorted(c, true), reversed);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, OrderTest,
    testing::Values(
        OrderCase{"IpByValue",
                  SortColumn::kIp,
                  {u"10.0.0.10"_s, u"10.0.0.2"_s, u"9.255.255.255"_s, u"192.168.1.1"_s},
                  {u"9.255.255.255"_s, u"10.0.0.2"_s, u"10.0.0.10"_s, u"192.168.1.1"_s}},
        OrderCase{"IpTextsAfterAddresses",
                  SortColumn::kIp,
                  {u"fe80::1"_s, u"10.0.0.256"_s, u"10.0.0.1"_s, u"1.2.3"_s, u"255.255.255.255"_s},
                  {u"10.0.0.1"_s, u"255.255.255.255"_s, u"1.2.3"_s, u"10.0.0.256"_s, u"fe80::1"_s}},
        OrderCase{"MacByValueWhateverTheSpelling",
                  SortColumn::kMac,
                  {u"00-1A-2B-3C-4D-5F"_s, u"00:1a:2b:3c:4d:5e"_s, u"0A:00:00:00:00:00"_s,
                   u"0000.0000.0001"_s, u"not a mac"_s},
                  {u"0000.0000.0001"_s, u"00:1a:2b:3c:4d:5e"_s, u"00-1A-2B-3C-4D-5F"_s,
                   u"0A:00:00:00:00:00"_s, u"not a mac"_s}},
        OrderCase{"OsVersionNumbersAsNumbers",
                  SortColumn::kOsVersion,
                  {u"V1.0.10"_s, u"V1.0.9"_s, u"V2.0"_s, u"V1.10.0"_s, u"V1.2.0"_s},
                  {u"V1.0.9"_s, u"V1.0.10"_s, u"V1.2.0"_s, u"V1.10.0"_s, u"V2.0"_s}},
        OrderCase{"C_LocaleStillComparesNumbersAsNumbers",
                  SortColumn::kOsVersion,
                  {u"V1.0.10"_s, u"V1.0.9"_s, u"v1.0.8"_s},
                  {u"v1.0.8"_s, u"V1.0.9"_s, u"V1.0.10"_s},
                  "C"},
        OrderCase{"SerialNaturalAndCaseless",
                  SortColumn::kSerialNumber,
                  {u"sn-10"_s, u"SN-9"_s, u"Sn-100"_s, u"ab"_s},
                  {u"ab"_s, u"SN-9"_s, u"sn-10"_s, u"Sn-100"_s}},
        OrderCase{"TypeAccentsByTheLocale",
                  SortColumn::kType,
                  {u"Zeta"_s, u"Éclair"_s, u"Echo"_s, u"alpha"_s},
                  {u"alpha"_s, u"Echo"_s, u"Éclair"_s, u"Zeta"_s}},
        OrderCase{"NoteByAdapterName",
                  SortColumn::kNote,
                  {u"eth10"_s, u"eth2"_s, u""_s},
                  {u""_s, u"eth2"_s, u"eth10"_s}},
        OrderCase{"ArrivalKeepsOrReversesIt",
                  SortColumn::kArrival,
                  {u"b"_s, u"a"_s, u"c"_s},
                  {u"b"_s, u"a"_s, u"c"_s}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// A plain TEST, so the fixture's SetUp does not run and the process's default locale applies.
TEST(OrderTest, EqualKeysKeepArrivalOrderBothWays) {
    std::vector<DeviceRow> rows(4);
    rows[0].texts[kDeviceTypeColumn] = u"IPC"_s;
    rows[1].texts[kDeviceTypeColumn] = u"ipc"_s;
    rows[2].texts[kDeviceTypeColumn] = u"NVR"_s;
    rows[3].texts[kDeviceTypeColumn] = u"IPC"_s;
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        // Rows of equal type still differ in their serial number, which must not influence the
        // order.
        rows[i].texts[kSerialNumberColumn] = QString::number(i);
    }
    // "IPC" and "ipc" are equal keys, so rows 0, 1 and 3 tie and keep their order ahead of NVR in
    // row 2.
    EXPECT_EQ(SortedPlaces(rows, {SortColumn::kType, false}),
              (std::vector<std::size_t>{0, 1, 3, 2}));
    // Descending moves NVR to the front but leaves the tied rows as 0, 1, 3. Reversing the
    // ascending result would give 2, 3, 1, 0 instead, so the comparison has to be turned round,
    // not the list.
    EXPECT_EQ(SortedPlaces(rows, {SortColumn::kType, true}),
              (std::vector<std::size_t>{2, 0, 1, 3}));
}

TEST(OrderTest, UnreadableMarkSortsWithTheNote) {
    std::vector<DeviceRow> rows(2);
    rows[0].place.interfaceName = u"eth1"_s;
    rows[0].readable = false;
    rows[1].place.interfaceName = u"eth1"_s;
    // Both rows share the adapter name, so on that alone they would tie and stay 0, 1. The
    // unreadable mark makes row 0's note the longer text and puts it after the plain "eth1".
    EXPECT_EQ(SortedPlaces(rows, {SortColumn::kNote, false}), (std::vector<std::size_t>{1, 0}));
}

struct ParseCase {
    const char* text;
    std::optional<SortOrder> order;
};

TEST(SortOrderNames, ParsesEveryColumnAndDirection) {
    // Column and direction are read without regard to case, and a missing direction means
    // ascending. Once a colon is there a direction must follow, so "ip:" is refused. "uz-type" is
    // the CSV heading, not a column name accepted here.
    const std::vector<ParseCase> cases{
        {"ip", SortOrder{SortColumn::kIp, false}},
        {"IP:desc", SortOrder{SortColumn::kIp, true}},
        {"mac:ASC", SortOrder{SortColumn::kMac, false}},
        {"type", SortOrder{SortColumn::kType, false}},
        {"os:desc", SortOrder{SortColumn::kOsVersion, true}},
        {"sn", SortOrder{SortColumn::kSerialNumber, false}},
        {"note", SortOrder{SortColumn::kNote, false}},
        {"arrival:desc", SortOrder{SortColumn::kArrival, true}},
        {"", std::nullopt},
        {"ip:", std::nullopt},
        {"ip:down", std::nullopt},
        {"uz-type", std::nullopt},
        {":desc", std::nullopt},
        {"ip:desc:desc", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(ParseSortOrder(c.text), c.order) << c.text;
    }
    // Each name must parse back to its own column, ascending. The list is written out by hand, so
    // a column added to SortColumn needs an entry here to be covered.
    for (const SortColumn column :
         {SortColumn::kArrival, SortColumn::kIp, SortColumn::kMac, SortColumn::kType,
          SortColumn::kOsVersion, SortColumn::kSerialNumber, SortColumn::kNote}) {
        EXPECT_EQ(ParseSortOrder(SortColumnName(column)), (SortOrder{column, false}));
    }
}

TEST(AddressValues, OnlyWholeAddressesHaveOne) {
    // Zero is a proper value; a text that is no address gives nullopt, so the two can't be
    // confused.
    EXPECT_EQ(Ipv4Value(u"0.0.0.0"), 0u);
    // The first octet is the highest byte: 192, 168, 1, 10 are C0, A8, 01, 0A. That is what makes
    // comparing values the same as comparing addresses octet by octet.
    EXPECT_EQ(Ipv4Value(u"192.168.1.10"), 0xC0A8010Au);
    // Refused are an extra dot, blanks at either end, an empty or four-digit part, a part over
    // 255, a prefix, and digits of another script, which QChar::isDigit would accept.
    for (const QString& text : {u""_s, u"1.2.3.4."_s, u" 1.2.3.4"_s, u"1.2.3.4 "_s, u"1..2.3"_s,
                                u"1.2.3.0004"_s, u"256.1.1.1"_s, u"1.2.3.4/24"_s, u"١.٢.٣.٤"_s}) {
        EXPECT_EQ(Ipv4Value(text), std::nullopt) << text.toStdString();
    }
    // A MAC fills 48 bits, so its value needs a 64-bit type.
    EXPECT_EQ(MacValue(u"FF:FF:FF:FF:FF:FF"), 0xFFFFFFFFFFFFull);
    EXPECT_EQ(MacValue(u"001a2b3c4d5e"), 0x001A2B3C4D5Eull);
    // Five or seven bytes, a letter beyond f, and blanks as separators are refused; colons,
    // dashes, dots and no separator at all are accepted in this file's other cases.
    for (const QString& text : {u""_s, u"00:1a:2b:3c:4d"_s, u"00:1a:2b:3c:4d:5e:6f"_s,
                                u"00:1a:2b:3c:4d:5g"_s, u"00 1a 2b 3c 4d 5e"_s}) {
        EXPECT_EQ(MacValue(text), std::nullopt) << text.toStdString();
    }
}

}  // namespace
}  // namespace quillscan
