// The watch's metrics for node_exporter: the exposition text, written as
// the format asks, and the file replaced whole or not at all.
#include "cli/textfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "test_support/temp_directory.h"

namespace quillscan::cli {
namespace {

using namespace std::chrono_literals;
using test::MakeRecord;
using Wall = std::chrono::system_clock;

// 2026-12-16T06:40:00.000Z, from `date -u -d ... +%s`.
const Wall::time_point kNoon{std::chrono::seconds{1797403200}};

DeviceEntry Entry(const DeviceRecord& record, std::string_view interfaceName) {
    return {record, MakeInterfaceName(interfaceName)};
}

// Each case lists the devices and interfaces and the lines that must be in
// the text, in this order, with nothing between them that begins with the
// same metric name; `absent` must not appear.
struct MetricsCase {
    const char* name;
    friend void PrintTo(const MetricsCase& c, std::ostream* out) { *out << c.name; }
    std::vector<DeviceEntry> entries;
    std::vector<bool> present;
    std::vector<MetricsInterface> interfaces;
    std::vector<std::string> lines;
    std::vector<std::string> absent = {};
};

const DeviceRecord kPlain =
    MakeRecord("10.0.0.1", "025100000001", "UZ-200", "V3.0.1", "UZ0000000001");

const std::vector<MetricsCase> kMetricsCases = {
    {"OneDevice",
     {Entry(kPlain, "eth0")},
     {true},
     {{"eth0", true, kNoon + 1500ms}},
     {R"(quillscan_device_info{interface="eth0",ip="10.0.0.1",mac="025100000001",)"
      R"(uz_type="UZ-200",os_version="V3.0.1",serial="UZ0000000001"} 1)",
      R"(quillscan_device_last_seen_timestamp_seconds{interface="eth0",ip="10.0.0.1",)"
      R"(mac="025100000001"} 1797403201.250)",
      R"(quillscan_devices{interface="eth0"} 1)", R"(quillscan_scan_success{interface="eth0"} 1)",
      R"(quillscan_scan_last_success_timestamp_seconds{interface="eth0"} 1797403201.500)"}},
    // A text shows as on a terminal (a backslash doubled, a control
    // character as \xNN), then the format escapes backslash, quote and line
    // feed.
    {"BackslashQuoteAndNewlineAreEscaped",
     {Entry(MakeRecord("10.0.0.1", "", "a\\b", "say \"hi\"", "two\nlines"), "eth0")},
     {true},
     {},
     {R"(quillscan_device_info{interface="eth0",ip="10.0.0.1",mac="",uz_type="a\\\\b",)"
      R"(os_version="say \"hi\"",serial="two\\x0alines"} 1)"}},
    // Under a UTF-8 locale: UTF-8 stays, a byte that does not decode and a
    // control character are written as \xNN.
    {"BytesAbove127AreDecodedThroughTheLocale",
     {Entry(MakeRecord("10.0.0.1", "", "Caf\xc3\xa9", "\xff", "tab\there"), "eth0")},
     {true},
     {},
     {"quillscan_device_info{interface=\"eth0\",ip=\"10.0.0.1\",mac=\"\",uz_type=\"Caf\xc3\xa9\","
      "os_version=\"\\\\xff\",serial=\"tab\\\\x09here\"} 1"}},
    // Texts that differ only in bytes that do not decode stay two series;
    // so do a byte and the text that spells its escape, and interfaces.
    {"DistinctTextsAreDistinctSeries",
     {Entry(MakeRecord("10.0.0.1", "", "T", "V", "SN\xff"), "eth\xfe"),
      Entry(MakeRecord("10.0.0.2", "", "T", "V", "SN\xfe"), "eth\x1b[0m"),
      Entry(MakeRecord("10.0.0.3", "", "T", "V", "SN\\xff"), "eth0")},
     {true, true, true},
     {},
     {R"(quillscan_device_info{interface="eth\\xfe",ip="10.0.0.1",mac="",uz_type="T",)"
      R"(os_version="V",serial="SN\\xff"} 1)",
      R"(quillscan_device_info{interface="eth\\x1b[0m",ip="10.0.0.2",mac="",uz_type="T",)"
      R"(os_version="V",serial="SN\\xfe"} 1)",
      R"(quillscan_device_info{interface="eth0",ip="10.0.0.3",mac="",uz_type="T",)"
      R"(os_version="V",serial="SN\\\\xff"} 1)"}},
    // A C1 control, well encoded, and the lone byte of the same value.
    {"AControlIsNotTheByteOfItsValue",
     {Entry(MakeRecord("10.0.0.1", "", "T", "V", "SN\xc2\x85"), "eth0"),
      Entry(MakeRecord("10.0.0.2", "", "T", "V", "SN\x85"), "eth0")},
     {true, true},
     {},
     {R"(quillscan_device_info{interface="eth0",ip="10.0.0.1",mac="",uz_type="T",)"
      R"(os_version="V",serial="SN\\u0085"} 1)",
      R"(quillscan_device_info{interface="eth0",ip="10.0.0.2",mac="",uz_type="T",)"
      R"(os_version="V",serial="SN\\x85"} 1)"}},
    {"DevicesInTheGivenOrderInterfacesByName",
     {Entry(MakeRecord("10.0.0.9"), "eth1"), Entry(MakeRecord("10.0.0.1"), "eth0"),
      Entry(MakeRecord("10.0.0.5"), "eth1")},
     {true, true, false},
     {{"eth1", false, kNoon}, {"eth0", true, kNoon}},
     {R"(quillscan_device_info{interface="eth1",ip="10.0.0.9")",
      R"(quillscan_device_info{interface="eth0",ip="10.0.0.1")",
      R"(quillscan_device_info{interface="eth1",ip="10.0.0.5")",
      R"(quillscan_device_last_seen_timestamp_seconds{interface="eth1",ip="10.0.0.9")",
      R"(quillscan_device_last_seen_timestamp_seconds{interface="eth0",ip="10.0.0.1")",
      R"(quillscan_device_last_seen_timestamp_seconds{interface="eth1",ip="10.0.0.5")",
      R"(quillscan_devices{interface="eth0"} 1)", R"(quillscan_devices{interface="eth1"} 1)",
      R"(quillscan_scan_success{interface="eth0"} 1)",
      R"(quillscan_scan_success{interface="eth1"} 0)"}},
    // Listed but gone: still a series of its own, not counted as present.
    {"AGoneDeviceIsListedButNotPresent",
     {Entry(kPlain, "eth0")},
     {false},
     {{"eth0", true, kNoon}},
     {R"(quillscan_device_info{interface="eth0",ip="10.0.0.1")",
      R"(quillscan_device_last_seen_timestamp_seconds{interface="eth0",ip="10.0.0.1")",
      R"(quillscan_devices{interface="eth0"} 0)"}},
    // An interface that only a device names has a device count, and no
    // verdict on requests it was never sent.
    {"AnInterfaceOnlyADeviceNames",
     {Entry(kPlain, "")},
     {true},
     {},
     {R"(quillscan_devices{interface=""} 1)"},
     {"quillscan_scan_success{", "quillscan_scan_last_success_timestamp_seconds{"}},
    {"NoSuccessYetHasNoTimestamp",
     {},
     {},
     {{"eth0", false, std::nullopt}},
     {R"(quillscan_devices{interface="eth0"} 0)", R"(quillscan_scan_success{interface="eth0"} 0)"},
     {"quillscan_scan_last_success_timestamp_seconds{"}},
    {"MillisecondsKeepTheirLeadingZeros",
     {Entry(kPlain, "eth0")},
     {true},
     {{"eth0", true, kNoon + 7ms}},
     {R"(quillscan_scan_last_success_timestamp_seconds{interface="eth0"} 1797403200.007)"}},
};

class MetricsText : public testing::TestWithParam<MetricsCase> {};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_P(MetricsText, HasTheSamplesInOrder) {
    const MetricsCase& c = GetParam();
    Metrics metrics;
    metrics.version = "1.2.3";
    metrics.interfaces = c.interfaces;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        metrics.devices.push_back({&c.entries[i], kNoon + 1250ms, c.present[i]});
    }
    const std::string text = FormatMetrics(metrics);
    const std::vector<std::string> lines = Lines(text);
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (next < c.lines.size() && line.starts_with(c.lines[next])) {
            ++next;
        }
    }
    EXPECT_EQ(next, c.lines.size())
        << "missing or out of order: " << (next < c.lines.size() ? c.lines[next] : "") << "\n"
        << text;
    for (const std::string& absent : c.absent) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Textfile, MetricsText, testing::ValuesIn(kMetricsCases),
                         [](const testing::TestParamInfo<MetricsCase>& info) {
                             return std::string(info.param.name);
                         });

// The replies left out as unreadable are counted per interface, 0 for an
// interface without any; the table's refusal is one sample.
TEST(MetricsTextFormat, UnreadableRepliesAndTheLimitHaveTheirSamples) {
    const DeviceEntry entry = Entry(kPlain, "eth0");
    Metrics metrics;
    metrics.version = "1.2.3";
    metrics.devices = {{&entry, kNoon, true}};
    metrics.interfaces = {{"eth0", true, kNoon}, {"eth1", true, kNoon}};
    metrics.unreadable = {{MakeInterfaceName("eth1"), 750000}, {MakeInterfaceName("eth\xff"), 2}};
    std::string text = FormatMetrics(metrics);
    for (const char* line : {R"(quillscan_replies_unreadable_total{interface="eth0"} 0)",
                             R"(quillscan_replies_unreadable_total{interface="eth1"} 750000)",
                             R"(quillscan_replies_unreadable_total{interface="eth\\xff"} 2)",
                             "quillscan_devices_limit_reached 0"}) {
        EXPECT_NE(("\n" + text).find(std::string("\n") + line + "\n"), std::string::npos)
            << line << "\n"
            << text;
    }
    metrics.limitReached = true;
    text = FormatMetrics(metrics);
    EXPECT_NE(text.find("\nquillscan_devices_limit_reached 1\n"), std::string::npos) << text;
}

// Every family has its HELP and TYPE line before its first sample, every
// sample is "name{labels} value" without a timestamp, and the build's
// version is there.
TEST(MetricsTextFormat, EveryFamilyIsDeclaredAndNoSampleHasATimestamp) {
    const DeviceEntry entry = Entry(kPlain, "eth0");
    Metrics metrics;
    metrics.version = "1.2.3";
    metrics.devices = {{&entry, kNoon, true}};
    metrics.interfaces = {{"eth0", true, kNoon}};
    const std::vector<std::string> lines = Lines(FormatMetrics(metrics));
    const std::vector<std::string> families = {"quillscan_build_info",
                                               "quillscan_device_info",
                                               "quillscan_device_last_seen_timestamp_seconds",
                                               "quillscan_devices",
                                               "quillscan_scan_success",
                                               "quillscan_scan_last_success_timestamp_seconds",
                                               "quillscan_replies_unreadable_total",
                                               "quillscan_devices_limit_reached"};
    std::vector<std::string> declared;
    std::vector<std::string> typed;
    for (const std::string& line : lines) {
        if (line.starts_with("# HELP ")) {
            declared.push_back(line.substr(7, line.find(' ', 7) - 7));
            continue;
        }
        if (line.starts_with("# TYPE ")) {
            typed.push_back(line.substr(7, line.find(' ', 7) - 7));
            // Only a total is a counter.
            EXPECT_TRUE(line.ends_with(typed.back().ends_with("_total") ? " counter" : " gauge"))
                << line;
            continue;
        }
        const std::size_t labels = line.find('{');
        const std::string name =
            line.substr(0, labels == std::string::npos ? line.find(' ') : labels);
        ASSERT_FALSE(typed.empty()) << line;
        EXPECT_EQ(name, typed.back()) << "a sample under another family's TYPE";
        const std::size_t close = labels == std::string::npos ? name.size() - 1 : line.rfind('}');
        ASSERT_NE(close, std::string::npos) << line;
        const std::string value = line.substr(close + 1);
        EXPECT_EQ(value.find(' ', 1), std::string::npos) << "a timestamp: " << line;
    }
    EXPECT_EQ(declared, families);
    EXPECT_EQ(typed, families);
    EXPECT_NE(std::find(lines.begin(), lines.end(), R"(quillscan_build_info{version="1.2.3"} 1)"),
              lines.end());
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> DirectoryNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(directory)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TextfileWrite, ReplacesTheFileWithMode0644AndLeavesNothingElse) {
    const test::TempDirectory dir;
    const std::filesystem::path path = dir.path() / "quillscan.prom";
    {
        std::ofstream old(path);
        old << "old\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    // A umask that would leave the file unreadable to the collector.
    const mode_t saved = ::umask(077);
    const DeviceEntry entry = Entry(kPlain, "eth0");
    Metrics metrics;
    metrics.version = "1.2.3";
    metrics.devices = {{&entry, kNoon, true}};
    const std::optional<QString> failure = WriteTextfile(path, metrics);
    ::umask(saved);
    ASSERT_FALSE(failure) << failure->toStdString();
    EXPECT_EQ(ReadFile(path), FormatMetrics(metrics));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644U);
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"quillscan.prom"});
}

// Each failure is reported with the file's name, the old file stays, and
// no temporary file is left behind.
TEST(TextfileWrite, AFailureNamesTheFileAndLeavesNoTemporaryFile) {
    const test::TempDirectory dir;
    Metrics metrics;
    metrics.version = "1.2.3";

    const std::filesystem::path missing = dir.path() / "no-such-dir" / "quillscan.prom";
    const std::optional<QString> noDirectory = WriteTextfile(missing, metrics);
    ASSERT_TRUE(noDirectory);
    EXPECT_TRUE(noDirectory->contains(QString::fromStdString(missing.string())));

    // The rename fails: a directory of that name is in the way.
    const std::filesystem::path inTheWay = dir.path() / "quillscan.prom";
    std::filesystem::create_directory(inTheWay);
    std::filesystem::create_directory(inTheWay / "keep");
    const std::optional<QString> renameFailed = WriteTextfile(inTheWay, metrics);
    ASSERT_TRUE(renameFailed);
    EXPECT_TRUE(renameFailed->contains(QStringLiteral("rename")));
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"quillscan.prom"});
}

// A reader that opens the file while it is replaced over and over sees one
// whole version or another, never a part.
TEST(TextfileWrite, AReaderNeverSeesAFileHalfWritten) {
    const test::TempDirectory dir;
    const std::filesystem::path path = dir.path() / "quillscan.prom";
    std::vector<DeviceEntry> entries;
    for (int device = 0; device < 3000; ++device) {
        entries.push_back(Entry(MakeRecord(test::DeviceIp(device), "025100000001"), "eth0"));
    }
    // Versions of different lengths, each ending with its own last line.
    std::vector<std::string> versions;
    std::vector<Metrics> metrics(4);
    for (std::size_t v = 0; v < metrics.size(); ++v) {
        metrics[v].version = "1.2.3";
        for (std::size_t i = 0; i < 1000 * (v + 1) - 1; ++i) {
            metrics[v].devices.push_back({&entries[i], kNoon, true});
        }
        metrics[v].interfaces = {{"eth" + std::to_string(v), true, kNoon}};
        versions.push_back(FormatMetrics(metrics[v]));
    }
    ASSERT_FALSE(WriteTextfile(path, metrics[0]));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::jthread reader([&] {
        while (!done.load()) {
            const std::string seen = ReadFile(path);
            if (std::find(versions.begin(), versions.end(), seen) == versions.end()) {
                ++torn;
            }
            ++reads;
        }
    });
    for (int round = 0; round < 200; ++round) {
        ASSERT_FALSE(WriteTextfile(path, metrics[static_cast<std::size_t>(round) % 4]));
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace quillscan::cli
