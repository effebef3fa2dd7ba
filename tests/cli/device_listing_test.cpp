// A one-shot list with --sort and --compare: the scan run on the fake
// session, then what ReportScan prints and the exit status it gives; the
// order of the listed rows, the missing devices among them; every format's
// comparison columns and keys.
#include "cli/device_listing.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cli/scan_report.h"
#include "cli/scan_run.h"
#include "engine_test_support.h"
#include "memory_stream.h"
#include "scan_test_support.h"

namespace quillscan::cli {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::FakeScanClock;
using test::FakeSession;
using test::MakeRecord;
using test::MemoryStream;
using test::ScanTime;

// Turns inventory text into an Inventory for the tests. A refused text is recorded as a test
// failure, and an empty Inventory comes back so that the caller can go on; the checks after it
// then run against no items, so the "refused" message is the one to read first.
Inventory Parse(std::string_view content) {
    InventoryLoad load = ParseInventory(QByteArrayView(content.data(), std::ssize(content)));
    if (const auto* error = std::get_if<InventoryError>(&load)) {
        ADD_FAILURE() << "refused: " << InventoryErrorText(*error).toStdString();
        return {};
    }
    // Moving out of the variant takes the inventory over instead of copying its items.
    return std::get<Inventory>(std::move(load));
}

// Three devices of a site, as a spreadsheet saved them (semicolons, a label
// in Chinese for the second).
constexpr std::string_view kSite =
    "IP;MAC;UZ-TYPE;OS-VER;SN;LABEL\n"
    "10.0.0.1;02:51:00:00:00:01;UZ-200;V1.0;SN1;Door\n"
    "10.0.0.2;02:51:00:00:00:02;UZ-200;V1.0;SN2;\xe5\xa4\xa7\xe9\x97\xa8\n"
    "10.0.0.3;02:51:00:00:00:03;UZ-300;V2.0;SN3;Yard\n";

// The MACs here have no colons while kSite writes them with colons, and the cases below still
// expect "present": the notation of a MAC does not count as a change. These records must stay
// above kCompareCases, which copies them while the objects of this file are initialized from top
// to bottom.
const DeviceRecord kOne = MakeRecord("10.0.0.1", "025100000001", "UZ-200", "V1.0", "SN1");
const DeviceRecord kTwo = MakeRecord("10.0.0.2", "025100000002", "UZ-200", "V1.0", "SN2");
const DeviceRecord kThree = MakeRecord("10.0.0.3", "025100000003", "UZ-300", "V2.0", "SN3");
// The second device after DHCP gave it another address.
const DeviceRecord kTwoMoved = MakeRecord("10.0.0.9", "025100000002", "UZ-200", "V1.0", "SN2");
// The third after a firmware update.
const DeviceRecord kThreeUpdated = MakeRecord("10.0.0.3", "025100000003", "UZ-300", "V2.1", "SN3");
// Neither the MAC nor the serial number is in kSite, so a comparison has nothing to match it with
// and calls it new.
const DeviceRecord kStranger = MakeRecord("10.0.0.50", "025100000050", "UZ-200", "V1.0", "SN50");
// Texts that no key made: a reply decrypted under another key.
const DeviceRecord kGarbled = MakeRecord("\xa7\x10", "\xee");

// One listed device: its IP ("unreadable" for a reply marked so) and its
// "inventory" value's state (null for a reply that was not compared).
using Listed = std::pair<std::string, std::string>;

// Reduces a JSON report to pairs that a case can spell out. Text that is not a JSON array gives an
// empty list, which fails against the cases' expected rows.
std::vector<Listed> ListedStates(const std::string& json) {
    std::vector<Listed> listed;
    const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(json)).array();
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        // A reply without an "inventory" key gives an undefined value here, not a null one. It
        // would be listed with the state "" and so cannot pass for the "null" of an unreadable
        // reply.
        const QJsonValue inventory = object[u"inventory"];
        listed.emplace_back(
            object.contains(u"readable") ? "unreadable" : object[u"ip"].toString().toStdString(),
            inventory.isNull() ? "null" : inventory[u"state"].toString().toStdString());
    }
    return listed;
}

// One scan and what its report must show. PrintTo is found by GoogleTest through the argument's
// type, so a failure prints the case's name instead of the bytes of the struct.
struct CompareCase {
    const char* name;
    friend void PrintTo(const CompareCase& c, std::ostream* out) { *out << c.name; }
    std::vector<DeviceRecord> replies;
    std::vector<Listed> listed;
    int status;
    // The middle of the line on standard error; the test puts the program's name and "compared
    // with the inventory: " before it and a period and newline after it.
    const char* counts;
};

// The replies come one poll apart; the list is the scan's, in arrival
// order, the missing devices after it in the inventory's order.
const std::vector<CompareCase> kCompareCases = {
    {"every_device_unchanged",
     {kThree, kOne, kTwo},
     {{"10.0.0.3", "present"}, {"10.0.0.1", "present"}, {"10.0.0.2", "present"}},
     kExitSuccess,
     "3 present, 0 changed, 0 missing, 0 new"},
    {"one_missing",
     {kOne, kThree},
     {{"10.0.0.1", "present"}, {"10.0.0.3", "present"}, {"10.0.0.2", "missing"}},
     kExitInventoryDiffers,
     "2 present, 0 changed, 1 missing, 0 new"},
    {"an_ip_moved_by_dhcp_is_changed_not_missing",
     {kOne, kTwoMoved, kThree},
     {{"10.0.0.1", "present"}, {"10.0.0.9", "changed"}, {"10.0.0.3", "present"}},
     kExitInventoryDiffers,
     "2 present, 1 changed, 0 missing, 0 new"},
    {"a_changed_os",
     {kOne, kTwo, kThreeUpdated},
     {{"10.0.0.1", "present"}, {"10.0.0.2", "present"}, {"10.0.0.3", "changed"}},
     kExitInventoryDiffers,
     "2 present, 1 changed, 0 missing, 0 new"},
    {"new_devices_alone_keep_success",
     {kOne, kStranger, kTwo, kThree},
     {{"10.0.0.1", "present"},
      {"10.0.0.50", "new"},
      {"10.0.0.2", "present"},
      {"10.0.0.3", "present"}},
     kExitSuccess,
     "3 present, 0 changed, 0 missing, 1 new"},
    {"nothing_answered",
     {},
     {{"10.0.0.1", "missing"}, {"10.0.0.2", "missing"}, {"10.0.0.3", "missing"}},
     kExitInventoryDiffers,
     "0 present, 0 changed, 3 missing, 0 new"},
    // Under a wrong key every device is missing, but the key is the news:
    // the unreadable status comes first, and the reply is never matched.
    {"only_unreadable_replies",
     {kGarbled},
     {{"unreadable", "null"},
      {"10.0.0.1", "missing"},
      {"10.0.0.2", "missing"},
      {"10.0.0.3", "missing"}},
     kExitUnreadable,
     "0 present, 0 changed, 3 missing, 0 new"},
    {"an_unreadable_reply_among_present_ones",
     {kOne, kGarbled, kTwo, kThree},
     {{"10.0.0.1", "present"},
      {"unreadable", "null"},
      {"10.0.0.2", "present"},
      {"10.0.0.3", "present"}},
     kExitSuccess,
     "3 present, 0 changed, 0 missing, 0 new"},
};

// Holds a fake session and clock, so a scan of three seconds needs no network, and two memory
// streams that take what ReportScan writes.
class CompareScanTest : public testing::TestWithParam<CompareCase> {
  protected:
    // Runs a 3-second scan in which the replies come a poll apart.
    ScanResult Scan(const std::vector<DeviceRecord>& replies) {
        // The callback holds the replies by reference, so it may run only while Scan is running;
        // RunScan returns before that reference ends.
        time.OnSleep([this, &replies](ScanTime::duration at) {
            const auto poll = static_cast<std::size_t>(at / 100ms);
            // Sleeps that end between two polls add nothing. Polls count from 1 and replies from
            // 0: at 200ms the poll is 2 and replies[1] goes into the table. Four replies are in by
            // 400ms, well inside the three seconds.
            if (at % 100ms == 0ms && poll >= 1 && poll <= replies.size()) {
                table.AddIfNew(replies[poll - 1]);
            }
        });
        // The scan has to be told that discovery started; otherwise it would take the path of a
        // failed start and the replies would not be reported.
        session.onStart = [] { return kDiscoveryStarted; };
        return RunScan(session, 3s, time.clock());
    }

    // The session is built from the table and the log, so both must be declared before it; they
    // are then also destroyed after it.
    DeviceTable table;
    test::ScanLog log;
    FakeSession session{table, log};
    FakeScanClock time;
    // Listing and messages go to separate streams, since the JSON must parse with no message mixed
    // into it.
    MemoryStream out;
    MemoryStream err;
};

// Runs the case's replies through a scan, reports them as JSON compared with kSite, and checks
// three results of that one report: the exit status, the state of each listed row and the counts
// line.
TEST_P(CompareScanTest, GivesEachDeviceItsStateAndTheStatus) {
    const CompareCase& c = GetParam();
    const Inventory inventory = Parse(kSite);
    const ScanResult result = Scan(c.replies);
    // A reply that the table did not take would shift the rows and make the later failures hard to
    // read, so the test stops here.
    ASSERT_EQ(result.devices.size(), c.replies.size());
    // The braces fill a ListingOptions: no sort order, and the inventory by pointer, which
    // therefore must outlive the call.
    EXPECT_EQ(ReportScan(result, OutputFormat::Json, out.stream(), err.stream(),
                         {std::nullopt, &inventory}),
              c.status);
    EXPECT_EQ(ListedStates(out.text()), c.listed) << out.text();
    const std::string told = err.text();
    // A search, not an equality, because standard error may hold other messages beside the counts,
    // for example in the cases with an unreadable reply.
    EXPECT_NE(
        told.find(std::string("quillscan-cli: compared with the inventory: ") + c.counts + ".\n"),
        std::string::npos)
        << told;
}

// GoogleTest builds test names from these strings, so a case's name must be unique and made of
// ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Replies, CompareScanTest, testing::ValuesIn(kCompareCases),
                         [](const testing::TestParamInfo<CompareCase>& info) {
                             return std::string(info.param.name);
                         });

// The tests from here on share the fixture through TEST_F, which sets no parameter: GetParam must
// not be called in them.
TEST_F(CompareScanTest, AnEmptyInventoryMakesEveryDeviceNewAndTheStatusSuccess) {
    // A header alone is a valid inventory with no items. It also has commas, CRLF and another
    // column order than kSite. With no item there is nothing to be missing, and new devices alone
    // leave the status at success.
    const Inventory inventory = Parse("SN,MAC,IP\r\n");
    const ScanResult result = Scan({kOne, kTwo});
    EXPECT_EQ(ReportScan(result, OutputFormat::Json, out.stream(), err.stream(),
                         {std::nullopt, &inventory}),
              kExitSuccess);
    EXPECT_EQ(ListedStates(out.text()),
              (std::vector<Listed>{{"10.0.0.1", "new"}, {"10.0.0.2", "new"}}));
}

// The result is filled in by hand, as no scan runs. Compared with kSite its empty device list
// would give three missing devices and kExitInventoryDiffers; the failed start must win, with no
// table header on standard output and no counts on standard error.
TEST_F(CompareScanTest, AFailedStartComparesNothing) {
    const Inventory inventory = Parse(kSite);
    ScanResult result;
    result.startResult = kNoCaptureAdapter;
    result.failureCause = QStringLiteral("no Ethernet adapter could be opened.");
    EXPECT_EQ(ReportScan(result, OutputFormat::Table, out.stream(), err.stream(),
                         {std::nullopt, &inventory}),
              kExitFailure);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "quillscan-cli: no Ethernet adapter could be opened.\n");
}

TEST_F(CompareScanTest, AnOutputThatCannotBeWrittenExitsWithOneBeforeTheComparison) {
    // On Linux each write to /dev/full fails for lack of space, though opening it succeeds. Since
    // stdio buffers, the failure may show up no earlier than the flush.
    std::FILE* const full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    const Inventory inventory = Parse(kSite);
    // With one device of three answering, a comparison would end in kExitInventoryDiffers. The
    // expected kExitFailure therefore shows that the write error decides the status.
    const ScanResult result = Scan({kOne});
    // EXPECT and not ASSERT, so that a failure still reaches the fclose below.
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, full, err.stream(), {std::nullopt, &inventory}),
              kExitFailure);
    std::fclose(full);
}

// A sorted scan prints what the polls handed over in the order asked, in
// each format; JSON lines keep the time each device was first seen.
TEST_F(CompareScanTest, ASortedScanPrintsTheScansDevicesInTheOrderAsked) {
    // The arrival order matches neither of the two orders asked for below, so a listing that was
    // left unsorted fails both checks.
    const ScanResult result = Scan({kThree, kOne, kStranger, kTwo});
    ListingOptions options;
    options.sort = SortOrder{SortColumn::kIp, true};
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, out.stream(), err.stream(), options),
              kExitSuccess);
    EXPECT_EQ(out.text(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
              "10.0.0.50,025100000050,UZ-200,V1.0,SN50,\r\n"
              "10.0.0.3,025100000003,UZ-300,V2.0,SN3,\r\n"
              "10.0.0.2,025100000002,UZ-200,V1.0,SN2,\r\n"
              "10.0.0.1,025100000001,UZ-200,V1.0,SN1,\r\n");
    // No inventory is set in the options, so there is no counts line either.
    EXPECT_EQ(err.text(), "");

    // Each device's time as its poll handed it over, whatever its place.
    constexpr std::chrono::system_clock::time_point kStart{std::chrono::seconds{1797403200}};
    // The times run parallel to result.devices: kThree at 0s, kOne at 1s, kStranger at 2s and kTwo
    // at 3s. Sorted by serial number they must read 1s, 3s, 0s, 2s; times left in arrival order
    // would read 0s, 1s, 2s, 3s.
    const std::vector<std::chrono::system_clock::time_point> seen{kStart, kStart + 1s, kStart + 2s,
                                                                  kStart + 3s};
    // A second stream, because the first one already holds the CSV.
    MemoryStream lines;
    options.sort = SortOrder{SortColumn::kSerialNumber, false};
    EXPECT_EQ(
        ReportScan(result, OutputFormat::JsonLines, lines.stream(), err.stream(), options, seen),
        kExitSuccess);
    std::vector<std::string> summary;
    // Trimming drops the last newline, which would otherwise give an empty piece after the split
    // and an extra entry in the summary.
    for (const QByteArray& line : QByteArray::fromStdString(lines.text()).trimmed().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        summary.push_back((object.value(u"serialNumber").toString() + u' ' +
                           object.value(u"firstSeen").toString())
                              .toStdString());
    }
    EXPECT_EQ(summary, (std::vector<std::string>{
                           "SN1 2026-12-16T06:40:01.000Z", "SN2 2026-12-16T06:40:03.000Z",
                           "SN3 2026-12-16T06:40:00.000Z", "SN50 2026-12-16T06:40:02.000Z"}));
}

// The rows of a listing, by IP, in the order printed.
std::vector<std::string> Order(const Listing& listing) {
    std::vector<std::string> ips;
    for (const DeviceRow& row : listing.rows) {
        ips.push_back(row.texts[kIpColumn].toStdString());
    }
    return ips;
}

// One order to ask for and the IPs it must give, from the same four replies in each case.
struct OrderCase {
    const char* name;
    friend void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }
    const char* sort;  // as given to --sort; "" for none
    // True hands over kSite's inventory, which adds a fifth row for the missing 10.0.0.3.
    bool compared;
    std::vector<std::string> order;
};

// Replies in arrival order: 10.0.0.10, 10.0.0.9 (the second device, moved),
// 10.0.0.50, 10.0.0.1; compared, 10.0.0.3 is missing.
const std::vector<OrderCase> kOrderCases = {
    {"arrival_by_default", "", false, {"10.0.0.10", "10.0.0.9", "10.0.0.50", "10.0.0.1"}},
    {"ip_by_value", "ip", false, {"10.0.0.1", "10.0.0.9", "10.0.0.10", "10.0.0.50"}},
    {"ip_descending", "ip:desc", false, {"10.0.0.50", "10.0.0.10", "10.0.0.9", "10.0.0.1"}},
    {"arrival_descending",
     "arrival:desc",
     false,
     {"10.0.0.1", "10.0.0.50", "10.0.0.9", "10.0.0.10"}},
    {"sn_numbers_as_numbers", "sn", false, {"10.0.0.1", "10.0.0.9", "10.0.0.10", "10.0.0.50"}},
    {"missing_last_by_default",
     "",
     true,
     {"10.0.0.10", "10.0.0.9", "10.0.0.50", "10.0.0.1", "10.0.0.3"}},
    {"missing_at_its_sorted_place",
     "ip",
     true,
     {"10.0.0.1", "10.0.0.3", "10.0.0.9", "10.0.0.10", "10.0.0.50"}},
    {"missing_at_its_sorted_place_descending",
     "ip:desc",
     true,
     {"10.0.0.50", "10.0.0.10", "10.0.0.9", "10.0.0.3", "10.0.0.1"}},
    // Never arrived: last, either way.
    {"missing_after_arrivals_descending",
     "arrival:desc",
     true,
     {"10.0.0.1", "10.0.0.50", "10.0.0.9", "10.0.0.10", "10.0.0.3"}},
    {"mac_missing_among_the_others",
     "mac",
     true,
     {"10.0.0.1", "10.0.0.9", "10.0.0.3", "10.0.0.10", "10.0.0.50"}},
};

class ListingOrderTest : public testing::TestWithParam<OrderCase> {};

// Calls MakeListing directly, without a scan or a format, and checks the order of the rows and
// then that the lists beside the rows were moved along with them.
TEST_P(ListingOrderTest, ListsInTheOrderAsked) {
    const OrderCase& c = GetParam();
    const Inventory inventory = Parse(kSite);
    // The serial numbers arrive as SN10, SN2, SN50, SN1. Sorted as plain text they would read SN1,
    // SN10, SN2, SN50; the "sn" case expects the numbers in them to count, so SN2 comes before
    // SN10.
    const std::vector<DeviceRow> rows = ToDeviceRows(
        std::vector<DeviceRecord>{MakeRecord("10.0.0.10", "025100000010", "UZ-200", "V1.0", "SN10"),
                                  kTwoMoved, kStranger, kOne});
    ListingOptions options;
    // An empty text stands for no --sort at all and is not parsed, so options.sort stays empty and
    // the rows keep their arrival order.
    if (*c.sort != '\0') {
        options.sort = ParseSortOrder(c.sort);
        // Without this stop, a text that ParseSortOrder refuses would leave the order unset and
        // show up as a wrong order instead.
        ASSERT_TRUE(options.sort) << c.sort;
    }
    options.inventory = c.compared ? &inventory : nullptr;
    const Listing listing = MakeListing(rows, {}, options, {});
    EXPECT_EQ(Order(listing), c.order);
    // One entry per row is required even though no times were passed in, and the missing device's
    // row counts too.
    EXPECT_EQ(listing.firstSeen.size(), listing.rows.size());
    // Without an inventory the verdicts are empty, and the loop below does not run.
    EXPECT_EQ(listing.verdicts.size(), c.compared ? listing.rows.size() : 0U);
    // Each row keeps its own verdict wherever it goes.
    for (std::size_t i = 0; i < listing.verdicts.size(); ++i) {
        const std::string ip = listing.rows[i].texts[kIpColumn].toStdString();
        const InventoryState expected = ip == "10.0.0.3"   ? InventoryState::kMissing
                                        : ip == "10.0.0.9" ? InventoryState::kChanged
                                        : ip == "10.0.0.1" ? InventoryState::kPresent
                                                           : InventoryState::kNew;
        // A verdict can be absent, as for an unreadable reply, so it is checked before it is read.
        // Every row here is readable or from the inventory and must have one.
        ASSERT_TRUE(listing.verdicts[i]) << ip;
        EXPECT_EQ(listing.verdicts[i]->state, expected) << ip;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, ListingOrderTest, testing::ValuesIn(kOrderCases),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                             return std::string(info.param.name);
                         });

// The formats of one comparison: a present device, a moved one, a new one
// and a missing one.
class ComparedFormatTest : public testing::Test {
  protected:
    Listing Compared() const {
        const std::vector<DeviceRow> rows =
            ToDeviceRows(std::vector<DeviceRecord>{kOne, kTwoMoved, kStranger});
        // Two times for three replies, on purpose: the third has none of its own and must take the
        // report's time, the last argument below.
        const std::vector<std::chrono::system_clock::time_point> seen{kSeen, kSeen + 1500ms};
        return MakeListing(rows, seen, {std::nullopt, &inventory}, kSeen + 3s);
    }

    // 2026-12-16T06:40:00Z
    static constexpr std::chrono::system_clock::time_point kSeen{std::chrono::seconds{1797403200}};
    // MakeListing and FormatListing are both given this one object by pointer, so it lives as long
    // as the fixture.
    const Inventory inventory = Parse(kSite);
};

// Two columns wide for each Chinese character, as a terminal shows it.
TEST_F(ComparedFormatTest, TheTableEndsWithLabelAndInventory) {
    // The missing device's texts come from the inventory, so its MAC keeps the colons, and its 17
    // characters set the width of the MAC column. The two-character label fills four columns like
    // "Door", so both are followed by three spaces: one to reach the width of "LABEL" and two
    // between columns.
    EXPECT_EQ(FormatListing(Compared(), &inventory, OutputFormat::Table).toStdString(),
              "IP         MAC                UZ-TYPE  OS-VER  SN    NOTE  LABEL  INVENTORY\n"
              "10.0.0.1   025100000001       UZ-200   V1.0    SN1         Door   present\n"
              "10.0.0.9   025100000002       UZ-200   V1.0    SN2         \xe5\xa4\xa7\xe9\x97\xa8"
              "   changed: IP was 10.0.0.2\n"
              "10.0.0.50  025100000050       UZ-200   V1.0    SN50               new\n"
              "10.0.0.3   02:51:00:00:00:03  UZ-300   V2.0    SN3         Yard   missing\n");
}

// What a comparison saves can be the next inventory: read back, it holds
// every device listed with its texts and label.
TEST_F(ComparedFormatTest, CsvHasTheColumnsAndReadsBackAsAnInventory) {
    const QByteArray csv = FormatListing(Compared(), &inventory, OutputFormat::Csv);
    EXPECT_TRUE(csv.startsWith("IP,MAC,UZ-TYPE,OS-VER,SN,NOTE,LABEL,INVENTORY\r\n")) << csv.data();
    // The two commas after SN2 enclose the empty NOTE.
    EXPECT_TRUE(
        csv.contains("10.0.0.9,025100000002,UZ-200,V1.0,SN2,,\xe5\xa4\xa7\xe9\x97\xa8,"
                     "changed: IP was 10.0.0.2\r\n"))
        << csv.data();
    // The view points into csv, which must stay alive and unchanged while Parse reads it.
    const Inventory next = Parse(std::string_view(csv.constData(), csv.size()));
    // The new and the missing device are both in the file, and the NOTE and INVENTORY columns do
    // not stop it from being read as an inventory.
    ASSERT_EQ(next.size(), 4U);
    const std::vector<std::vector<std::string_view>> expected{
        {"10.0.0.1", "SN1", "Door"},
        {"10.0.0.9", "SN2", "\xe5\xa4\xa7\xe9\x97\xa8"},
        {"10.0.0.50", "SN50", ""},
        {"10.0.0.3", "SN3", "Yard"}};
    for (std::size_t item = 0; item < expected.size(); ++item) {
        EXPECT_EQ(next.Text(item, kIpColumn), expected[item][0]);
        EXPECT_EQ(next.Text(item, kSerialNumberColumn), expected[item][1]);
        EXPECT_EQ(next.Text(item, kLabelField), expected[item][2]);
    }
}

TEST_F(ComparedFormatTest, JsonAddsInventoryAfterTheDevicesKeys) {
    const QByteArray json = FormatListing(Compared(), &inventory, OutputFormat::Json);
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    ASSERT_EQ(array.size(), 4);
    // Eight keys with "inventory" among them.
    EXPECT_EQ(array[0].toObject().keys().size(), 8) << json.data();
    const QJsonObject moved = array[1].toObject();
    // "was" holds just the texts that differ. The MAC is written differently in the inventory but
    // is the same address, so it is not there.
    EXPECT_EQ(moved[u"inventory"].toObject(),
              (QJsonObject{{u"state"_s, u"changed"_s},
                           {u"label"_s, QStringLiteral("\u5927\u95e8")},
                           {u"was"_s, QJsonObject{{u"ip"_s, u"10.0.0.2"_s}}}}));
    // A new device keeps the same three keys, with a null label and an empty "was", so a reader
    // need not test whether they exist.
    EXPECT_EQ(array[2].toObject()[u"inventory"].toObject(),
              (QJsonObject{
                  {u"state"_s, u"new"_s}, {u"label"_s, QJsonValue()}, {u"was"_s, QJsonObject{}}}));
    const QJsonObject missing = array[3].toObject();
    EXPECT_EQ(missing[u"mac"].toString(), u"02:51:00:00:00:03"_s);
    // An absent key would be undefined and fail isNull, so this also checks that the key is
    // written for a device that sent no reply.
    EXPECT_TRUE(missing[u"interface"].isNull());
    EXPECT_EQ(missing[u"inventory"][u"state"].toString(), u"missing"_s);
    EXPECT_EQ(missing[u"inventory"][u"label"].toString(), u"Yard"_s);
    // "inventory" comes last, after the writer's keys.
    EXPECT_TRUE(json.contains("\"sameSubnet\": null,\n        \"inventory\": {")) << json.data();
}

TEST_F(ComparedFormatTest, JsonLinesKeepEachDevicesTimeAndNoneForAMissingOne) {
    const QByteArray lines = FormatListing(Compared(), &inventory, OutputFormat::JsonLines);
    const QList<QByteArray> split = lines.trimmed().split('\n');
    ASSERT_EQ(split.size(), 4);
    // Reads the time from one line parsed by itself, as each line must be a complete JSON object.
    const auto firstSeen = [&split](int line) -> QJsonValue {
        return QJsonDocument::fromJson(split[line]).object().value(u"firstSeen");
    };
    EXPECT_EQ(firstSeen(0).toString(), u"2026-12-16T06:40:00.000Z"_s);
    EXPECT_EQ(firstSeen(1).toString(), u"2026-12-16T06:40:01.500Z"_s);
    EXPECT_EQ(firstSeen(2).toString(), u"2026-12-16T06:40:03.000Z"_s) << "seen at the report";
    // The missing device was not seen in this scan, so its time is a written null and not the
    // report's time.
    EXPECT_TRUE(firstSeen(3).isNull());
    const QJsonObject missing = QJsonDocument::fromJson(split[3]).object();
    EXPECT_EQ(missing.value(u"inventory").toObject().value(u"state").toString(), u"missing"_s);
}

// A label is the user's text: on a terminal it cannot drive the terminal.
TEST(ComparedFormat, ALabelShowsItsControlCharactersAsEscapesInTheTable) {
    // The inventory has no MAC or IP column, so the serial number alone matches kOne; without that
    // match the label would not reach the table and the search below would fail.
    const Inventory inventory = Parse("SN,LABEL\nSN1,\"\x1b[2Jgate\"\n");
    const Listing listing = MakeListing(ToDeviceRows(std::vector<DeviceRecord>{kOne}), {},
                                        {std::nullopt, &inventory}, {});
    const std::string table = FormatListing(listing, &inventory, OutputFormat::Table).toStdString();
    // The raw escape byte must be nowhere in the table, and the next check shows that the label
    // was escaped and not dropped.
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    EXPECT_NE(table.find("\\x1b[2Jgate"), std::string::npos) << table;
}

TEST(ComparedFormat, AnUnreadableReplyHasNeitherLabelNorState) {
    const Inventory inventory = Parse(kSite);
    const Listing listing = MakeListing(ToDeviceRows(std::vector<DeviceRecord>{kGarbled}), {},
                                        {std::nullopt, &inventory}, {});
    // The unreadable reply matches nothing, so its row stands beside all three devices of kSite as
    // missing.
    ASSERT_EQ(listing.rows.size(), 4U);
    const QByteArray csv = FormatListing(listing, &inventory, OutputFormat::Csv);
    // After the NOTE come two empty fields, LABEL and INVENTORY: the row keeps its column count
    // without claiming a state.
    EXPECT_TRUE(csv.contains(",(unreadable: wrong discovery key?),,\r\n")) << csv.data();
}

// Sorted without a comparison, the formats are the writer's, in the new
// order.
TEST(SortedFormat, SortedCsvIsTheWritersCsvInTheNewOrder) {
    const std::vector<DeviceRow> rows = ToDeviceRows(std::vector<DeviceRecord>{kTwo, kOne});
    ListingOptions options;
    options.sort = SortOrder{SortColumn::kIp, false};
    const Listing listing = MakeListing(rows, {}, options, {});
    // The same two records, already in ascending order, give the rows that the sort must arrive
    // at.
    const std::vector<DeviceRow> expected = ToDeviceRows(std::vector<DeviceRecord>{kOne, kTwo});
    // With a null inventory the output must equal the plain writer's byte for byte, so no LABEL or
    // INVENTORY column and no "inventory" key may appear.
    EXPECT_EQ(FormatListing(listing, nullptr, OutputFormat::Csv), FormatCsvRows(expected));
    EXPECT_EQ(FormatListing(listing, nullptr, OutputFormat::Json), FormatJsonRows(expected));
}

}  // namespace
}  // namespace quillscan::cli
