// What quillscan-cli prints of where devices answered: the table's "NOTE"
// column, the adapters a scan goes on without, and --list-interfaces.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/adapter_list.h"
#include "cli/command_line.h"
#include "cli/output_format.h"
#include "cli/scan_report.h"
#include "cli/scan_run.h"
#include "common/device_place.h"
#include "engine_test_support.h"
#include "memory_stream.h"
#include "scan_test_support.h"
#include "test_support/places.h"

namespace quillscan::cli {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::MakeRecord;
using test::MemoryStream;

using test::kScannedAdapters;
constexpr auto Address = test::Ipv4Address;

// The rows cover three outcomes of the note: a device in eth1's own subnet, one that eth1 heard
// from another subnet, and one with no known adapter. The first two depend on the networks that
// kScannedAdapters gives eth1, so a change there changes the expected texts.
std::vector<DeviceRow> Rows() {
    return ToDeviceRows(
        std::vector<DeviceEntry>{
            {MakeRecord("192.168.1.5", "025100000001", "UZ-200", "V3.0.1", "SN1"),
             MakeInterfaceName("eth1")},
            {MakeRecord("192.168.7.7", "025100000002", "UZ-300", "V4.0.2", "SN2"),
             MakeInterfaceName("eth1")},
            {MakeRecord("10.0.0.9"), {}},
        },
        kScannedAdapters);
}

TEST(NotedTable, TheNoteIsTheLastColumnAndAnEmptyOneLeavesNoBlanks) {
    EXPECT_EQ(FormatTable(std::span<const DeviceRow>(Rows())).toStdString(),
              "IP           MAC           UZ-TYPE  OS-VER  SN   NOTE\n"
              "192.168.1.5  025100000001  UZ-200   V3.0.1  SN1  eth1\n"
              "192.168.7.7  025100000002  UZ-300   V4.0.2  SN2  eth1 (other subnet)\n"
              "10.0.0.9\n");
    EXPECT_EQ(FormatDevices(std::span<const DeviceRow>(Rows()), OutputFormat::Table),
              FormatTable(std::span<const DeviceRow>(Rows())));
}

TEST(NotedTable, AFixedWidthLineHasTheNoteAfterTheSerialNumber) {
    // The header and the lines come from separate calls, so their widths have to agree without
    // either seeing the other's texts. The address column takes 17 characters: 15 for the longest
    // dotted IPv4 address and two blanks.
    EXPECT_EQ(FixedTableHeaderLine().toStdString(),
              "IP               MAC           UZ-TYPE       OS-VER      SN                NOTE\n");
    EXPECT_EQ(FormatFixedTableLine(Rows()[1]).toStdString(),
              "192.168.7.7      025100000002  UZ-300        V4.0.2      SN2               "
              "eth1 (other subnet)\n");
}

// The kernel lets an interface name hold control characters: on a terminal
// the note shows them as escapes like any device text.
TEST(NotedTable, ANoteCannotSteerTheTerminal) {
    // ESC followed by [2J clears the screen of a terminal that obeys it.
    const std::vector<DeviceRow> rows = ToDeviceRows(
        std::vector<DeviceEntry>{{MakeRecord("10.0.0.1"), MakeInterfaceName("e\x1b[2J")}},
        kScannedAdapters);
    const std::string table = FormatTable(std::span<const DeviceRow>(rows)).toStdString();
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    // The name has to be shown, not dropped: the control byte becomes the four characters \x1b and
    // the rest of the name follows unchanged.
    EXPECT_NE(table.find("e\\x1b[2J"), std::string::npos) << table;
    EXPECT_EQ(FormatCsvLine(rows[0], OutputTarget::Terminal).toStdString(),
              "10.0.0.1,,,,,e\\x1b[2J\r\n");
    // The same row keeps its raw byte when the target is a file, so the escaping depends on the
    // target and cannot be done once and for all when the rows are made.
    EXPECT_EQ(FormatCsvLine(rows[0], OutputTarget::File).toStdString(),
              "10.0.0.1,,,,,e\x1b[2J\r\n");
}

TEST(NotedOutput, JsonFormatsGiveInterfaceAndSameSubnet) {
    // Parsing the output back keeps these checks free of key order and blanks.
    const QJsonArray array =
        QJsonDocument::fromJson(
            FormatDevices(std::span<const DeviceRow>(Rows()), OutputFormat::Json))
            .array();
    ASSERT_EQ(array.size(), 3);
    EXPECT_EQ(array[0].toObject()[u"interface"_s].toString(), u"eth1"_s);
    // Comparing with a QJsonValue checks the type too. toBool() would turn a wrongly typed value
    // into false, and the check of the second device would then pass by accident.
    EXPECT_EQ(array[0].toObject()[u"sameSubnet"_s], QJsonValue(true));
    EXPECT_EQ(array[1].toObject()[u"sameSubnet"_s], QJsonValue(false));
    // With no known adapter both values are null: an empty string or false would fail here, since
    // false means that the device is in another subnet.
    EXPECT_TRUE(array[2].toObject()[u"interface"_s].isNull());
    EXPECT_TRUE(array[2].toObject()[u"sameSubnet"_s].isNull());
    const QByteArray lines =
        FormatDevices(std::span<const DeviceRow>(Rows()), OutputFormat::JsonLines);
    EXPECT_EQ(lines.count('\n'), 3);
    // The closing brace is part of the searched text, so this also fixes the two keys as the last
    // ones of a line, written without blanks.
    EXPECT_TRUE(lines.contains(R"("interface":"eth1","sameSubnet":false})"));
}

// A scan that goes on without some adapters names each of them on standard
// error, a line each, before anything else it says; the devices go to
// standard output as ever.
TEST(AdaptersLeftOut, AreNamedOnStandardErrorWhenTheScanGoesOn) {
    DeviceTable table;
    test::ScanLog log;
    test::FakeSession session(table, log);
    session.failures = {{"eth0", AdapterProblem::NotPermitted},
                        {"usb0", AdapterProblem::NotOpened}};
    session.adapters = kScannedAdapters;
    // The device is added from within the start because RunScan clears the table before it; an
    // entry made earlier would be lost.
    session.onStart = [&] {
        table.AddIfNew(MakeRecord("192.168.1.5"), MakeInterfaceName("eth1"));
        return kDiscoveryStarted;
    };
    test::FakeScanClock time;
    const ScanResult result = RunScan(session, 1s, time.clock());
    EXPECT_EQ(result.adapterFailures, session.failures);

    MemoryStream out;
    MemoryStream err;
    ASSERT_NE(out.stream(), nullptr);
    ASSERT_NE(err.stream(), nullptr);
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, out.stream(), err.stream()), kExitSuccess);
    // The lines keep the order of the failures, and each problem has its own wording. The exit
    // status above is still success, because the scan itself went on.
    EXPECT_EQ(err.text(),
              "quillscan-cli: the adapter 'eth0' is left out: capturing is not permitted.\n"
              "quillscan-cli: the adapter 'usb0' is left out: it does not exist or could not "
              "be opened.\n");
    EXPECT_EQ(out.text(), "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n192.168.1.5,,,,,eth1\r\n");

    // Streamed, the same lines come at the end, before the exit status.
    MemoryStream streamed;
    MemoryStream streamedErr;
    ASSERT_NE(streamed.stream(), nullptr);
    ASSERT_NE(streamedErr.stream(), nullptr);
    DeviceStream stream(OutputFormat::JsonLines, streamed.stream());
    EXPECT_EQ(ReportStreamedScan(result, stream, streamedErr.stream()), kExitSuccess);
    // Comparing with the first report's text keeps the two report functions to one wording.
    EXPECT_EQ(streamedErr.text(), err.text());
}

TEST(AdaptersLeftOut, AFailedStartTellsItsCauseOnly) {
    ScanResult result;
    result.startResult = kNoCaptureAdapter;
    result.failureCause = u"no Ethernet adapter could be opened. Tried: eth0 (x)."_s;
    // The failure is set although it must not be printed: the cause already names eth0, and a
    // second line about it would break the exact comparison below.
    result.adapterFailures = {{"eth0", AdapterProblem::NotOpened}};
    MemoryStream out;
    MemoryStream err;
    ASSERT_NE(out.stream(), nullptr);
    ASSERT_NE(err.stream(), nullptr);
    EXPECT_EQ(ReportScan(result, OutputFormat::Table, out.stream(), err.stream()), kExitFailure);
    EXPECT_EQ(err.text(), "quillscan-cli: no Ethernet adapter could be opened. Tried: eth0 (x).\n");
}

// One adapter of each kind that the rule judges.
const std::vector<Adapter> kMachine{
    {.name = "lo",
     .up = true,
     .running = true,
     .ethernet = true,
     .loopback = true,
     .networks = {{Address(127, 0, 0, 1), 8}}},
    {.name = "eth0",
     .up = true,
     .running = true,
     .ethernet = true,
     .hardware = true,
     .networks = {{Address(192, 168, 1, 10), 24}, {Address(10, 0, 0, 1), 8}}},
    {.name = "eth1", .up = true, .ethernet = true, .hardware = true, .networks = {}},
    {.name = "eth2", .ethernet = true, .hardware = true, .networks = {}},
    {.name = "veth9", .up = true, .running = true, .ethernet = true, .networks = {}},
    {.name = "vport",
     .up = true,
     .running = true,
     .ethernet = true,
     .hardware = true,
     .port = true,
     .networks = {}},
    {.name = "docker0",
     .up = true,
     .running = true,
     .ethernet = true,
     .networks = {{Address(172, 17, 0, 1), 16}}},
};

TEST(AdapterList, TheTableGivesStateNetworksAndTheRuleThatLeavesOneOut) {
    // Where several reasons hold, one is given: eth2 is down and has no carrier, but only "down"
    // is said, and eth1's missing address goes unmentioned. veth9 and docker0 are both virtual,
    // and the IPv4 address makes docker0 usable. vport is left out as a port although it is
    // running hardware. An adapter without networks shows "-".
    EXPECT_EQ(FormatAdapters(kMachine, OutputFormat::Table).toStdString(),
              "NAME     STATE       IPV4                        USABLE\n"
              "lo       running     127.0.0.1/8                 no: loopback\n"
              "eth0     running     192.168.1.10/24 10.0.0.1/8  yes\n"
              "eth1     no carrier  -                           no: no carrier\n"
              "eth2     down        -                           no: down\n"
              "veth9    running     -                           no: virtual, no IPv4 address\n"
              "vport    running     -                           no: bridge or bond port\n"
              "docker0  running     172.17.0.1/16               yes\n");
}

TEST(AdapterList, CsvHasTheSameColumns) {
    // subspan(1, 3) takes eth0, eth1 and eth2. Two networks share one field with a blank between
    // them, so the field needs no quotes, and no networks give an empty field instead of the
    // table's "-".
    EXPECT_EQ(FormatAdapters(std::span(kMachine).subspan(1, 3), OutputFormat::Csv).toStdString(),
              "NAME,STATE,IPV4,USABLE\r\n"
              "eth0,running,192.168.1.10/24 10.0.0.1/8,yes\r\n"
              "eth1,no carrier,,no: no carrier\r\n"
              "eth2,down,,no: down\r\n");
}

TEST(AdapterList, JsonAndJsonLinesGiveTheFactsWithTheirTypes) {
    const QJsonArray array =
        QJsonDocument::fromJson(FormatAdapters(kMachine, OutputFormat::Json)).array();
    ASSERT_EQ(array.size(), static_cast<qsizetype>(kMachine.size()));
    const QJsonObject eth0 = array[1].toObject();
    EXPECT_EQ(eth0[u"name"_s].toString(), u"eth0"_s);
    EXPECT_EQ(eth0[u"up"_s], QJsonValue(true));
    EXPECT_EQ(eth0[u"running"_s], QJsonValue(true));
    EXPECT_EQ(eth0[u"usable"_s], QJsonValue(true));
    EXPECT_EQ(eth0[u"verdict"_s].toString(), u"usable"_s);
    // The networks are an array in the adapter's own order, so a reader need not split a text as
    // in the table or CSV.
    EXPECT_EQ(eth0[u"networks"_s].toArray(), QJsonArray({u"192.168.1.10/24"_s, u"10.0.0.1/8"_s}));
    const QJsonObject eth2 = array[3].toObject();
    EXPECT_EQ(eth2[u"up"_s], QJsonValue(false));
    EXPECT_EQ(eth2[u"usable"_s], QJsonValue(false));
    EXPECT_EQ(eth2[u"verdict"_s].toString(), u"down"_s);
    EXPECT_TRUE(eth2[u"networks"_s].toArray().isEmpty());

    const QByteArray lines = FormatAdapters(kMachine, OutputFormat::JsonLines);
    // Each line ends with a line feed, so the split gives one empty piece after the last: 7
    // adapters make 8 pieces.
    const QList<QByteArray> each = lines.split('\n');
    ASSERT_EQ(each.size(), static_cast<qsizetype>(kMachine.size()) + 1);
    EXPECT_TRUE(each.back().isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(each[1]).object(), eth0);
}

TEST(AdapterList, NamesCannotSteerTheTerminalNorBecomeFormulas) {
    // Each part of this name calls for a different treatment: the leading "=" could start a
    // formula, ESC could drive a terminal, and the comma would split the CSV field.
    const std::vector<Adapter> odd{{.name = "=x\x1b[2J,y", .networks = {}}};
    const std::string table = FormatAdapters(odd, OutputFormat::Table).toStdString();
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    // Without a target the raw control byte stays, as for a file. The "'" goes before the "="
    // inside the quotes, and the comma is what makes the quotes necessary. An adapter with no
    // flags set counts as down.
    EXPECT_EQ(FormatAdapters(odd, OutputFormat::Csv).toStdString(),
              "NAME,STATE,IPV4,USABLE\r\n\"'=x\x1b[2J,y\",down,,no: down\r\n");
    EXPECT_EQ(FormatAdapters(odd, OutputFormat::Csv, OutputTarget::Terminal).toStdString(),
              "NAME,STATE,IPV4,USABLE\r\n\"'=x\\x1b[2J,y\",down,,no: down\r\n");
}

}  // namespace
}  // namespace quillscan::cli
