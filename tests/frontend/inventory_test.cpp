// Inventories: the files a spreadsheet exports and those Quillscan writes,
// the files refused, and a scan's devices compared with an inventory.
#include "common/inventory.h"

#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/device_writer.h"
#include "common/inventory_json.h"
#include "engine_test_support.h"
#include "test_support/temp_directory.h"

namespace quillscan {
namespace {

using namespace Qt::StringLiterals;
using test::MakeRecord;

// One device as an inventory holds it: IP, MAC, UZ-TYPE, OS-VER, SN, LABEL,
// and the line it starts on.
struct Item {
    std::string_view ip, mac, deviceType, osVersion, serialNumber, label;
    int line;
};

void ExpectItems(const Inventory& inventory, const std::vector<Item>& expected) {
    // Fatal, so that the loop cannot index past a shorter inventory. It ends this helper alone;
    // the calling test goes on.
    ASSERT_EQ(inventory.size(), expected.size());
    for (std::size_t item = 0; item < expected.size(); ++item) {
        SCOPED_TRACE(testing::Message() << "device " << item);
        const Item& want = expected[item];
        EXPECT_EQ(inventory.Text(item, kIpColumn), want.ip);
        EXPECT_EQ(inventory.Text(item, kMacColumn), want.mac);
        EXPECT_EQ(inventory.Text(item, kDeviceTypeColumn), want.deviceType);
        EXPECT_EQ(inventory.Text(item, kOsVersionColumn), want.osVersion);
        EXPECT_EQ(inventory.Text(item, kSerialNumberColumn), want.serialNumber);
        EXPECT_EQ(inventory.Text(item, kLabelField), want.label);
        EXPECT_EQ(inventory.Line(item), want.line);
    }
}

// Returns a reference into the load, so the load must stay alive while the result is used. A
// refused file is recorded as a failure with its reason and gives an empty inventory, so callers
// need no branch of their own.
const Inventory& Loaded(const InventoryLoad& load) {
    if (const auto* error = std::get_if<InventoryError>(&load)) {
        ADD_FAILURE() << "refused: " << InventoryErrorText(*error).toStdString();
        static const Inventory kNone;
        return kNone;
    }
    return std::get<Inventory>(load);
}

// Returns a copy: the load is a temporary that ends with this statement, so a reference into it
// would dangle.
Inventory Parse(std::string_view content) {
    return Loaded(ParseInventory(QByteArrayView(content.data(), std::ssize(content))));
}

// --- Files that LibreOffice Calc exported (fixtures/inventory/README.md) ---

// The sheet's rows, as inventory.fods holds them: the line break in the
// third label is the one between its two paragraphs.
const std::vector<Item> kSheetItems = {
    {"192.168.1.64", "54:C4:15:AA:01:02", "UZ-2CD2T46", "V5.5.80 build 190910",
     "UZ2CD2T4620190101AACH", "大门", 2},
    {"192.168.1.65", "54-c4-15-aa-01-03", "UZ-7608NI, 8ch", "V4.1.0", "UZ7608NI20180505BBCC",
     "机房 \"A\" 柜", 3},
    {"10.0.0.5", "", "UZ-2DE4A", "V5.6.0", "UZ2DE4A20200303CCDD", "停车场\n北侧", 4},
    {"", "0251000000AB", "UZ-8616", "", "", "仓库; 二楼", 6},
    {"", "", "", "", "0042", "备用", 7},
};

class SpreadsheetFileTest : public testing::TestWithParam<const char*> {};

TEST_P(SpreadsheetFileTest, HoldsTheSheetsDevices) {
    const QString path =
        QStringLiteral(QUILLSCAN_INVENTORY_FIXTURES "/") + QLatin1String(GetParam());
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    const InventoryLoad load = LoadInventory(path);
    ExpectItems(Loaded(load), kSheetItems);
}

INSTANTIATE_TEST_SUITE_P(CalcExports, SpreadsheetFileTest,
                         testing::Values("inventory-comma.csv", "inventory-semicolon.csv",
                                         "inventory-comma-unquoted.csv",
                                         "inventory-semicolon-bom.csv"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // A test name may not hold "-" or ".", so "inventory-comma.csv"
                             // becomes "inventorycommacsv".
                             std::erase_if(name, [](char c) { return c == '-' || c == '.'; });
                             return name;
                         });

// --- Quillscan's own lists, made by its writer ---

// Records whose texts a writer must quote or mark, and one that is not
// readable (a control byte in its MAC).
const std::vector<DeviceRecord> kWrittenRecords = {
    MakeRecord("192.168.1.64", "54c4.15aa.0102", "UZ-2CD2T46", "V5.5.80 build 190910",
               "UZ2CD2T4620190101AACH"),
    MakeRecord("192.168.1.65", "54c4.15aa.0103", "=cmd|' /C calc'!A0", "-V4", "S,\"2\""),
    MakeRecord("192.168.1.66", "\x01\x02", "garbage", "", "S3"),
    MakeRecord("192.168.1.67", "", "", "", "S4"),
};
const std::vector<Item> kWrittenItems = {
    {"192.168.1.64", "54c4.15aa.0102", "UZ-2CD2T46", "V5.5.80 build 190910",
     "UZ2CD2T4620190101AACH", "", 2},
    {"192.168.1.65", "54c4.15aa.0103", "=cmd|' /C calc'!A0", "-V4", "S,\"2\"", "", 3},
    {"192.168.1.67", "", "", "", "S4", "", 5},
};

TEST(OwnListTest, CsvAsTheWriterWritesIt) {
    const std::vector<DeviceRow> rows = ToDeviceRows(kWrittenRecords);
    // Without this, the count of one left-out row below could fail for a reason that lies in the
    // records and not in the parser.
    ASSERT_FALSE(rows[2].readable);
    const QByteArray csv = FormatCsvRows(rows);
    ASSERT_TRUE(csv.startsWith("IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"));
    const InventoryLoad load = ParseInventory(csv);
    const Inventory& inventory = Loaded(load);
    ExpectItems(inventory, kWrittenItems);
    EXPECT_EQ(inventory.unreadableRowsLeftOut(), 1U);
}

TEST(OwnListTest, JsonAsTheWriterWritesIt) {
    const QByteArray json = FormatJsonRows(ToDeviceRows(kWrittenRecords));
    const InventoryLoad load = ParseInventory(json);
    const Inventory& inventory = Loaded(load);
    // Each object starts on a line of its own; the writer puts each key on a
    // line: nine lines a readable device, ten for the unreadable one.
    std::vector<Item> expected = kWrittenItems;
    expected[0].line = 2;
    // The second object starts at 2 + 9 = 11 and the unreadable one at 20; that one gives no item,
    // and its ten lines put the next at 30.
    expected[1].line = 11;
    expected[2].line = 30;
    ExpectItems(inventory, expected);
    EXPECT_EQ(inventory.unreadableRowsLeftOut(), 1U);
}

TEST(OwnListTest, JsonLabelsOfTheirOwnOrFromACompariedList) {
    // A label may be the device's own or sit inside its "inventory" object, where "state" and
    // "was" are passed over. Null counts as not given. The "]" inside a string and the nested
    // brackets in "extra" must not confuse the search for where objects start.
    const Inventory inventory = Parse(R"([
        {"ip": "10.0.0.1", "label": "Door"},
        {"ip": "10.0.0.2", "inventory": {"state": "missing", "label": "Yard", "was": {}}},
        {"ip": "10.0.0.3", "mac": null, "inventory": null, "extra": [1, {"a": "]"}]}
    ])");
    ExpectItems(inventory, {{"10.0.0.1", "", "", "", "", "Door", 2},
                            {"10.0.0.2", "", "", "", "", "Yard", 3},
                            {"10.0.0.3", "", "", "", "", "", 4}});
}

// --- Files read as text: what the loader accepts, and what it refuses ---

struct LoadCase {
    const char* name;
    friend void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }
    std::string_view content;
    std::vector<Item> items;                      // when loaded
    // Having a value is what marks a refusal, so 0 still means refused. Cases that load leave it
    // out.
    std::optional<int> errorLine = std::nullopt;  // when refused (0: the file as a whole)
    std::string_view reasonPart = {};             // a part of the reason
};

const std::vector<LoadCase> kLoadCases = {
    {"crlf_and_quotes",
     "SN,LABEL\r\n\"A1\",\"x, \"\"y\"\"\r\nz\"\r\nB2,w\r\n",
     {{"", "", "", "", "A1", "x, \"y\"\r\nz", 2}, {"", "", "", "", "B2", "w", 4}}},
    {"cr_alone",
     "SN,LABEL\rA1,x\rB2,y",
     {{"", "", "", "", "A1", "x", 2}, {"", "", "", "", "B2", "y", 3}}},
    {"semicolon_keeps_commas", "SN;LABEL\nA1;x, y\n", {{"", "", "", "", "A1", "x, y", 2}}},
    {"comma_keeps_semicolons", "SN,LABEL\nA1,x; y\n", {{"", "", "", "", "A1", "x; y", 2}}},
    {"names_any_case_and_aliases",
     "serial, Type ,os,Name,Ip,mac\nS1,T,O,N,1.2.3.4,M\n",
     {{"1.2.3.4", "M", "T", "O", "S1", "N", 2}}},
    {"unknown_columns_ignored",
     "Room,IP,Rack\nA,10.0.0.1,R1,extra\n",
     {{"10.0.0.1", "", "", "", "", "", 2}}},
    {"blanks_trimmed", "SN,IP\n  S1 ,\t10.0.0.1  \n", {{"10.0.0.1", "", "", "", "S1", "", 2}}},
    {"empty_rows_passed_over",
     "\n\nIP\n\n10.0.0.1\n,,\n10.0.0.2",
     {{"10.0.0.1", "", "", "", "", "", 5}, {"10.0.0.2", "", "", "", "", "", 7}}},
    {"short_rows", "IP,MAC,SN\n10.0.0.1\n", {{"10.0.0.1", "", "", "", "", "", 2}}},
    {"spreadsheet_mark_undone",
     "SN,UZ-TYPE\nS1,'=x\nS2,'abc\n",
     {{"", "", "=x", "", "S1", "", 2}, {"", "", "'abc", "", "S2", "", 3}}},
    {"quote_inside_unquoted_field",
     "SN,LABEL\nS1,5\" screen\n",
     {{"", "", "", "", "S1", "5\" screen", 2}}},
    {"header_alone", "IP,MAC,SN\r\n", {}},

    {"empty_file", "", {}, 0, "no header"},
    {"no_key_column", "LABEL,TYPE\nx,y\n", {}, 1, "none of the columns IP, MAC and SN"},
    {"column_named_twice", "SN,SERIAL\nS1,S2\n", {}, 1, "SN twice"},
    {"row_without_a_key", "SN,IP,LABEL\nS1,,a\n,,b\n", {}, 3, "none of SN, MAC and IP"},
    {"quote_never_closed", "SN,LABEL\nS1,\"abc\nS2,x\n", {}, 2, "never closed"},
    {"text_after_closing_quote", "SN\nS1\n\"S2\"x\n", {}, 3, "after the closing quote"},
    {"not_utf8", "SN\nS1\nS\xff\n", {}, 3, "not UTF-8"},
    {"latin1_label", "SN;LABEL\nS1;Caf\xe9\n", {}, 2, "not UTF-8"},
    {"serial_twice",
     "SN,IP\nA,1\nB,2\nA,3\n",
     {},
     4,
     "lines 2 and 4 both have the serial number \"A\""},
    {"mac_twice_spelt_otherwise",
     "MAC\n54:C4:15:AA:01:02\nx\n54c4.15aa.0102\n",
     {},
     4,
     "lines 2 and 4 both have the MAC"},
    {"earliest_twin_named", "SN,MAC\nA,m1\nB,m2\nC,m1\nA,m4\n", {}, 4, "lines 2 and 4"},
    {"same_ip_allowed",
     "IP,SN\n192.168.1.64,A\n192.168.1.64,B\n",
     {{"192.168.1.64", "", "", "", "A", "", 2}, {"192.168.1.64", "", "", "", "B", "", 3}}},

    {"json_empty", "[]", {}},
    {"json_broken", "[\n{\"ip\": \"1\"},\n{\"ip\": }\n]", {}, 3, "does not parse"},
    {"json_not_an_array", " {\"ip\": \"1\"}", {}, 0, "not an array"},
    {"json_item_not_an_object", "[\n  {\"ip\": \"1\"},\n  \"2\"\n]", {}, 3, "not an object"},
    {"json_number", "[\n  {\"ip\": \"1\"},\n  {\n \"ip\": 2}\n]", {}, 3, "\"ip\" is not a text"},
    {"json_without_a_key",
     "[{\"ip\": \"1\"},\n {\"label\": \"x\"}]",
     {},
     2,
     "none of serialNumber, mac and ip"},
    {"json_serial_twice",
     "[{\"serialNumber\": \"A\"},\n{\"serialNumber\": \"B\"},\n{\"serialNumber\": \"A\"}]",
     {},
     3,
     "lines 1 and 3"},
};

class LoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, LoadsOrRefuses) {
    const LoadCase& c = GetParam();
    const InventoryLoad load =
        ParseInventory(QByteArrayView(c.content.data(), std::ssize(c.content)));
    if (c.errorLine) {
        const auto* error = std::get_if<InventoryError>(&load);
        ASSERT_NE(error, nullptr) << "loaded";
        EXPECT_EQ(error->line, *c.errorLine) << error->reason.toStdString();
        EXPECT_TRUE(error->reason.contains(
            QString::fromUtf8(c.reasonPart.data(), std::ssize(c.reasonPart))))
            << error->reason.toStdString();
        return;
    }
    ExpectItems(Loaded(load), c.items);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadTest, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(LoadLimitTest, ALargerFileIsRefusedUnread) {
    const test::TempDirectory directory;
    const std::filesystem::path path = directory.path() / "huge.csv";
    {
        // The stream has a scope of its own so that its bytes are written and the file is closed
        // before it is resized.
        std::ofstream out(path);
        out << "SN\nS1\n";
    }
    // One byte over the limit, the smallest size that must be refused. resize_file extends the
    // file with zero bytes, which saves writing 64 MiB here.
    std::filesystem::resize_file(path, kInventoryFileLimit + 1);
    const InventoryLoad load = LoadInventory(QString::fromStdString(path.string()));
    const auto* error = std::get_if<InventoryError>(&load);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, 0);
    EXPECT_EQ(InventoryErrorText(*error), u"the file is larger than 64 MiB"_s);

    const QByteArray content(kInventoryFileLimit + 1, '\n');
    const InventoryLoad parsed = ParseInventory(content);
    ASSERT_TRUE(std::holds_alternative<InventoryError>(parsed));
}

TEST(LoadLimitTest, TooManyRowsAreRefused) {
    std::string content = "SN\n";
    // "<=" gives one row more than the limit. The rows hold different numbers, so the check for
    // repeated serial numbers cannot refuse the file first.
    for (std::size_t row = 0; row <= kInventoryItemLimit; ++row) {
        content += std::to_string(row);
        content += '\n';
    }
    const InventoryLoad load = ParseInventory(QByteArrayView(content.data(), std::ssize(content)));
    const auto* error = std::get_if<InventoryError>(&load);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, static_cast<int>(kInventoryItemLimit) + 2);
    EXPECT_EQ(error->reason, u"more than 1000000 devices"_s);
}

TEST(LoadLimitTest, AFileThatCannotBeReadIsNamed) {
    const test::TempDirectory directory;
    const InventoryLoad load =
        LoadInventory(QString::fromStdString((directory.path() / "none.csv").string()));
    const auto* error = std::get_if<InventoryError>(&load);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, 0);
    EXPECT_TRUE(error->reason.startsWith(u"the file cannot be read: "_s));
}

TEST(LoadLimitTest, ErrorTexts) {
    EXPECT_EQ(InventoryErrorText({12, u"the row has none of SN, MAC and IP"_s}),
              u"line 12: the row has none of SN, MAC and IP"_s);
    EXPECT_EQ(InventoryErrorText({0, u"the file holds no header row"_s}),
              u"the file holds no header row"_s);
}

// --- Matching ---

// A reply: its record, and whether it is readable (an unreadable one gets a
// control byte in its MAC).
struct Reply {
    std::string_view ip, mac, deviceType, osVersion, serialNumber;
    // When false, RowsOf puts its control byte in place of the MAC, so a MAC given in the case
    // would be dropped.
    bool readable = true;
};

using Verdict = std::optional<InventoryVerdict>;
// No verdict at all, which differs from New(): an unreadable reply is neither matched nor counted.
constexpr Verdict kUnreadable = std::nullopt;
// Items are indices from 0 in inventory order, not file lines.
Verdict Present(std::size_t item) {
    return InventoryVerdict{InventoryState::kPresent, item, 0};
}
Verdict Changed(std::size_t item, std::uint8_t changes) {
    return InventoryVerdict{InventoryState::kChanged, item, changes};
}
Verdict New() {
    return InventoryVerdict{InventoryState::kNew, std::nullopt, 0};
}

struct MatchCase {
    const char* name;
    friend void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name; }
    std::string_view inventory;
    std::vector<Reply> replies;
    std::vector<Verdict> verdicts;     // one per reply
    std::vector<std::size_t> missing;  // inventory devices, from 0
};

const std::vector<MatchCase> kMatchCases = {
    {"serial_wins_over_mac",
     "SN,MAC\nS1,M1\n,M2\n",
     {{"10.0.0.9", "M2", "", "", "S1"}},
     {Present(0)},
     {1}},
    {"mac_wins_over_ip",
     "MAC,IP\nM1,10.0.0.5\n,10.0.0.6\n",
     {{"10.0.0.6", "M1", "", "", ""}},
     {Changed(0, kIpChanged)},
     {1}},
    {"serial_claims_before_an_earlier_reply_by_ip",
     "SN,IP\nS1,10.0.0.5\n",
     {{"10.0.0.5", "", "", "", ""}, {"10.0.0.7", "", "", "", "S1"}},
     {New(), Changed(0, kIpChanged)},
     {}},
    {"ip_moved_by_dhcp",
     "SN,IP\nS1,10.0.0.5\nS2,10.0.0.6\n",
     {{"10.0.0.6", "", "", "", "S1"}, {"10.0.0.5", "", "", "", "S2"}},
     {Changed(0, kIpChanged), Changed(1, kIpChanged)},
     {}},
    {"another_device_took_the_address",
     "SN,IP\nS1,10.0.0.5\n",
     {{"10.0.0.5", "", "", "", "S9"}},
     {New()},
     {0}},
    {"another_mac_at_the_address",
     "MAC,IP\n54:c4:15:aa:01:02,10.0.0.5\n",
     {{"10.0.0.5", "54c4.15aa.0999", "", "", ""}},
     {New()},
     {0}},
    {"another_serial_with_the_mac",
     "SN,MAC\nS1,M1\n",
     {{"10.0.0.5", "M1", "", "", "S2"}},
     {New()},
     {0}},
    {"changed_os",
     "SN,IP,UZ-TYPE,OS-VER\nS1,10.0.0.5,UZ-1,V1.0\n",
     {{"10.0.0.5", "", "UZ-1", "V1.1", "S1"}},
     {Changed(0, kOsVersionChanged)},
     {}},
    {"everything_changed",
     "SN,IP,UZ-TYPE,OS-VER\nS1,10.0.0.5,UZ-1,V1.0\n",
     {{"10.0.0.6", "", "UZ-2", "V1.1", "S1"}},
     {Changed(0, kIpChanged | kDeviceTypeChanged | kOsVersionChanged)},
     {}},
    {"empty_texts_not_recorded",
     "SN,IP,UZ-TYPE,OS-VER\nS1,,,\n",
     {{"10.0.0.5", "", "UZ-1", "V1.0", "S1"}},
     {Present(0)},
     {}},
    {"mac_spellings_alike",
     "MAC\n54:C4:15:AA:01:02\n54-c4-15-aa-01-03\n0251000000AB\n",
     {{"10.0.0.1", "54c4.15aa.0102", "", "", ""},
      {"10.0.0.2", "54C415AA0103", "", "", ""},
      {"10.0.0.3", "02:51:00:00:00:ab", "", "", ""}},
     {Present(0), Present(1), Present(2)},
     {}},
    {"other_mac_texts_exact",
     "MAC\ndev-1\n54:c4:15:aa:01\n",
     {{"10.0.0.1", "DEV-1", "", "", ""}, {"10.0.0.2", "54c4.15aa.01", "", "", ""}},
     {New(), New()},
     {0, 1}},
    {"serials_exact_but_trimmed",
     "SN\n  S1  \ns2\n",
     {{"10.0.0.1", "", "", "", "S1 "}, {"10.0.0.2", "", "", "", "S2"}},
     {Present(0), New()},
     {1}},
    {"empty_inventory", "SN,MAC,IP\n", {{"10.0.0.1", "M1", "", "", "S1"}}, {New()}, {}},
    {"no_serial_column",
     "IP,MAC,UZ-TYPE\n10.0.0.1,M1,UZ-1\n10.0.0.2,M2,UZ-1\n",
     {{"10.0.0.2", "M1", "UZ-1", "", "S1"}, {"10.0.0.9", "", "UZ-1", "", "S2"}},
     {Changed(0, kIpChanged), New()},
     {1}},
    {"unreadable_never_matched",
     "IP,SN\n10.0.0.1,\n10.0.0.2,S2\n",
     {{"10.0.0.1", "", "", "", "", false}, {"10.0.0.3", "", "", "", "S2", false}},
     {kUnreadable, kUnreadable},
     {0, 1}},
    {"first_compatible_device_at_the_address",
     "IP,SN,MAC\n192.168.1.64,S1,\n192.168.1.64,,M1\n192.168.1.64,,\n192.168.1.64,,\n",
     {{"192.168.1.64", "M2", "", "", "S2"}},
     {Present(2)},
     {0, 1, 3}},
    {"no_replies", "IP\n10.0.0.1\n10.0.0.2\n", {}, {}, {0, 1}},
};

std::vector<DeviceRow> RowsOf(const std::vector<Reply>& replies) {
    std::vector<DeviceRow> rows;
    for (const Reply& reply : replies) {
        // An unreadable record holds a control byte in its MAC.
        const std::string mac = reply.readable ? std::string(reply.mac) : "\x01";
        rows.push_back(
            ToDeviceRows(std::vector<DeviceRecord>{MakeRecord(reply.ip, mac, reply.deviceType,
                                                              reply.osVersion, reply.serialNumber)})
                .front());
        // Guards the table itself: a case whose readable flag does not agree with what the
        // conversion finds fails here and not as an odd verdict.
        EXPECT_EQ(rows.back().readable, reply.readable);
    }
    return rows;
}

class MatchTest : public testing::TestWithParam<MatchCase> {};

// MACs of twelve hex digits match across the spellings in the table, 54:C4:15:AA:01:02 being
// 54c4.15aa.0102; other texts, such as one of ten digits, must be equal as written. An empty
// inventory text records nothing, so no change is reported against it.
TEST_P(MatchTest, GivesEachDeviceItsState) {
    const MatchCase& c = GetParam();
    const Inventory inventory = Parse(c.inventory);
    const InventoryComparison comparison = CompareWithInventory(inventory, RowsOf(c.replies));
    ASSERT_EQ(comparison.replies.size(), c.verdicts.size());
    // Worked out from the expected verdicts rather than listed in the table, so the counts must
    // agree with the verdicts and the missing list.
    InventoryCounts counts;
    for (std::size_t reply = 0; reply < c.verdicts.size(); ++reply) {
        EXPECT_EQ(comparison.replies[reply], c.verdicts[reply]) << "reply " << reply;
        // An unreadable reply has no verdict and adds to none of the counts.
        if (const Verdict& verdict = c.verdicts[reply]) {
            switch (verdict->state) {
                case InventoryState::kPresent:
                    ++counts.present;
                    break;
                case InventoryState::kChanged:
                    ++counts.changed;
                    break;
                case InventoryState::kNew:
                    ++counts.added;
                    break;
                // A reply cannot be missing, so the state adds nothing here; the missing are
                // inventory devices and are counted from the case's list below.
                case InventoryState::kMissing:
                    break;
            }
        }
    }
    counts.missing = c.missing.size();
    EXPECT_EQ(comparison.missing, c.missing);
    EXPECT_EQ(comparison.counts, counts);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchTest, testing::ValuesIn(kMatchCases),
                         [](const testing::TestParamInfo<MatchCase>& info) {
                             return std::string(info.param.name);
                         });

// --- What the front ends show ---

class ShownTest : public testing::Test {
  protected:
    // The second device has a serial number and an IP but no type, version or label, which shows
    // what an absent label gives. There is no MAC column, so the MACs are empty.
    const Inventory inventory_ =
        Parse("SN,IP,UZ-TYPE,OS-VER,LABEL\nS1,10.0.0.5,UZ-1,V1.0,大门\nS2,10.0.0.6,,,\n");
};

TEST_F(ShownTest, NoteTexts) {
    EXPECT_EQ(InventoryNoteText(inventory_, *Present(0)), u"present"_s);
    EXPECT_EQ(InventoryNoteText(inventory_, *New()), u"new"_s);
    EXPECT_EQ(InventoryNoteText(inventory_, {InventoryState::kMissing, 1, 0}), u"missing"_s);
    EXPECT_EQ(InventoryNoteText(inventory_, *Changed(0, kIpChanged)), u"IP was 10.0.0.5"_s);
    EXPECT_EQ(InventoryNoteText(inventory_, *Changed(0, kIpChanged | kOsVersionChanged)),
              u"IP was 10.0.0.5, OS-VER was V1.0"_s);
    // The flags are a set, so the order they are joined in does not matter; the note follows the
    // columns: IP, type, OS version.
    EXPECT_EQ(InventoryNoteText(inventory_,
                                *Changed(0, kDeviceTypeChanged | kOsVersionChanged | kIpChanged)),
              u"IP was 10.0.0.5, UZ-TYPE was UZ-1, OS-VER was V1.0"_s);

    // The inventory's note comes first, then the place; the "; " is put in when both are there.
    EXPECT_EQ(ComparedNoteText(u"new"_s, u"eth1 (other subnet)"_s), u"new; eth1 (other subnet)"_s);
    EXPECT_EQ(ComparedNoteText(u"missing"_s, {}), u"missing"_s);
    EXPECT_EQ(ComparedNoteText({}, u"eth1"_s), u"eth1"_s);
    // The counts are given by position: present, changed, missing, added; the last is shown as
    // "new".
    EXPECT_EQ(InventoryCountsText({2, 1, 3, 0}), u"2 present, 1 changed, 3 missing, 0 new"_s);
}

TEST_F(ShownTest, JsonFragments) {
    const auto dump = [this](const Verdict& verdict) {
        return InventoryJson(inventory_, verdict).dump();
    };
    // "was" holds the old texts of the changed fields alone, under the keys of the device JSON,
    // and is there, empty, when nothing changed.
    EXPECT_EQ(dump(Changed(0, kIpChanged | kOsVersionChanged)),
              R"({"state":"changed","label":"大门","was":{"ip":"10.0.0.5","osVersion":"V1.0"}})");
    EXPECT_EQ(dump(Present(0)), R"({"state":"present","label":"大门","was":{}})");
    // Device 1 has no label in the inventory, and a new device has no inventory entry; both give
    // null rather than "".
    EXPECT_EQ(dump(InventoryVerdict{InventoryState::kMissing, 1, 0}),
              R"({"state":"missing","label":null,"was":{}})");
    EXPECT_EQ(dump(New()), R"({"state":"new","label":null,"was":{}})");
    EXPECT_EQ(dump(kUnreadable), "null");
}

TEST_F(ShownTest, MissingDevicesListedWithTheInventorysTexts) {
    const DeviceRow row = MissingDeviceRow(inventory_, 0);
    // The texts come from the inventory, as there is no reply to take them from; the MAC is empty
    // for want of a column.
    EXPECT_EQ(row.texts, (DeviceTexts{u"10.0.0.5"_s, u""_s, u"UZ-1"_s, u"V1.0"_s, u"S1"_s}));
    EXPECT_TRUE(row.readable);
    EXPECT_EQ(row.place, DevicePlace{});
    EXPECT_EQ(inventory_.Label(0), u"大门"_s);
}

// A list saved after a comparison is the next inventory: the states' column
// and key are ignored, the label kept, and the devices match themselves.
TEST(RoundTripTest, ASavedListMatchesItsOwnDevices) {
    // The second device has neither serial number nor MAC, so it can be found again by its IP
    // alone.
    const std::vector<DeviceRow> rows = ToDeviceRows(std::vector<DeviceRecord>{
        MakeRecord("10.0.0.1", "54c4.15aa.0102", "UZ-1", "V1", "S1"),
        MakeRecord("10.0.0.2", "", "UZ-2", "V2", ""),
    });
    for (const QByteArray& list : {FormatCsvRows(rows), FormatJsonRows(rows)}) {
        const InventoryLoad load = ParseInventory(list);
        const InventoryComparison comparison = CompareWithInventory(Loaded(load), rows);
        // Present and not Changed: the texts must come through the writer and the parser without a
        // difference.
        EXPECT_EQ(comparison.replies, (std::vector<Verdict>{Present(0), Present(1)}));
        EXPECT_TRUE(comparison.missing.empty());
    }
}

}  // namespace
}  // namespace quillscan
