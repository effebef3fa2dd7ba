// quillscan-cli on virtual Ethernet segments of its own: the exit codes that
// need a capture, and whole scans against the simulated devices. Every frame
// stays inside namespaces that the tests make and remove.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "netns/fixture.h"
#include "test_support/temp_directory.h"

namespace quillscan::netns {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kKey = "QSCLIKY";
constexpr auto kDeadline = 60s;

struct CliResult {
    std::optional<int> exitStatus;
    std::string out;
    std::string err;
};

class CliNetnsTest : public NetnsTest {
  protected:
    // The environment of every run: a home of its own, no inherited key or
    // interface, the test's key unless a test takes it away.
    ChildOptions Options(bool withKey = true) const {
        ChildOptions options;
        options.environment = {{"HOME", home.path().string()},
                               {"XDG_CONFIG_HOME", (home.path() / ".config").string()}};
        options.unsetEnvironment = {"QUILLSCAN_INTERFACE"};
        if (withKey) {
            options.environment.emplace_back("QUILLSCAN_DISCOVERY_KEY", kKey);
        } else {
            options.unsetEnvironment.emplace_back("QUILLSCAN_DISCOVERY_KEY");
        }
        return options;
    }

    static CliResult Run(const std::string& namespaceName, std::vector<std::string> argv,
                         const ChildOptions& options) {
        ChildProcess child = ChildProcess::StartInNamespace(namespaceName, argv, options);
        CliResult result;
        result.exitStatus = child.WaitForExit(kDeadline);
        result.out = child.StdoutText();
        result.err = child.StderrText();
        return result;
    }

    static std::vector<std::string> Cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), QUILLSCAN_CLI_PATH);
        return arguments;
    }

    const test::TempDirectory home{"qs-cli-"};
};

TEST_F(CliNetnsTest, ANamespaceWithoutEthernetGivesOneAndNamesTheRemedy) {
    const NetworkNamespace bare;  // loopback only
    const CliResult run = Run(bare.name(), Cli({"--seconds", "1"}), Options());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_THAT(run.err, HasSubstr("no Ethernet adapter"));
    EXPECT_THAT(run.err, HasSubstr("--interface"));
    EXPECT_THAT(run.err, HasSubstr("QUILLSCAN_INTERFACE"));
}

// Named on the command line, a name that is no interface is a usage error
// told before the scan starts; pinned by the environment, the scan's start
// fails on it.
TEST_F(CliNetnsTest, APinnedInterfaceThatDoesNotExistGivesTwoOrOne) {
    const VirtualSegment segment;
    const CliResult byOption =
        Run(segment.namespaceA(), Cli({"--seconds", "1", "--interface", "qs-none0"}), Options());
    EXPECT_EQ(byOption.exitStatus, 2);
    EXPECT_THAT(byOption.err, HasSubstr("--interface qs-none0: there is no such network"));

    ChildOptions pinned = Options();
    pinned.unsetEnvironment.clear();
    pinned.environment.emplace_back("QUILLSCAN_INTERFACE", "qs-none1");
    const CliResult byEnvironment = Run(segment.namespaceA(), Cli({"--seconds", "1"}), pinned);
    EXPECT_EQ(byEnvironment.exitStatus, 1);
    EXPECT_THAT(byEnvironment.err, HasSubstr("'qs-none1'"));
}

TEST_F(CliNetnsTest, APinnedInterfaceThatIsDownIsToldAsDown) {
    const VirtualSegment segment;
    RunChecked({IpCommand().string(), "-n", segment.namespaceA(), "link", "set",
                segment.interfaceA(), "down"});
    const CliResult run =
        Run(segment.namespaceA(), Cli({"--seconds", "1", "--interface", segment.interfaceA()}),
            Options());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.err, HasSubstr("'" + segment.interfaceA() + "' is down"));
    EXPECT_THAT(run.err, Not(HasSubstr("does not exist")));
}

TEST_F(CliNetnsTest, WithoutTheCaptureRightItGivesOneAndSaysHowToGrantIt) {
    const VirtualSegment segment;
    // Without CAP_NET_RAW in the bounding set, even root does not get it
    // back when the program is executed.
    std::vector<std::string> argv = {"setpriv",    "--bounding-set", "-net_raw",
                                     "--inh-caps", "-net_raw",       "--"};
    for (std::string& argument : Cli({"--seconds", "1"})) {
        argv.push_back(std::move(argument));
    }
    const CliResult run = Run(segment.namespaceA(), argv, Options());
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("not permitted"));
    EXPECT_THAT(run.err, HasSubstr("sudo setcap cap_net_raw+p " QUILLSCAN_CAPTURE_HELPER));
}

TEST_F(CliNetnsTest, AScanThatFindsNothingGivesZeroAndAnEmptyList) {
    const VirtualSegment segment;
    const CliResult json =
        Run(segment.namespaceA(), Cli({"--seconds", "1", "--format", "json"}), Options());
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::array());
    EXPECT_TRUE(json.err.empty()) << "standard error is no terminal here: " << json.err;

    const CliResult csv =
        Run(segment.namespaceA(), Cli({"--seconds", "1", "--format", "csv"}), Options());
    EXPECT_EQ(csv.exitStatus, 0) << csv.err;
    EXPECT_EQ(csv.out, "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n");
}

// The devices the simulator plays, with texts a reply may carry: bytes above
// 127, bytes that are no UTF-8, quotes, commas, a line break, empty texts.
constexpr const char* kDeviceFile = R"([
  {"ip": "10.0.0.7", "mac": "025100000007", "deviceType": "UZ-200",
   "osVersion": "V2.1.0", "serialNumber": "UZ0000000007"},
  {"ip": "10.0.0.12", "mac": "02510000000C", "deviceType": "Ger\u00e4t, \"alt\"",
   "osVersion": {"hex": "56ff322e30"}, "serialNumber": "line1\nline2"},
  {"ip": "192.168.100.200", "mac": "", "deviceType": "", "osVersion": "",
   "serialNumber": ""}
])";

struct ExpectedDevice {
    std::string ip, mac, deviceType, osVersion, serialNumber;
};

// What a person must see, in arrival order; 0xFF is no UTF-8 and shows as
// U+FFFD.
const std::vector<ExpectedDevice> kExpected = {
    {"10.0.0.7", "025100000007", "UZ-200", "V2.1.0", "UZ0000000007"},
    {"10.0.0.12", "02510000000C", "Ger\xc3\xa4t, \"alt\"",
     "V\xef\xbf\xbd"
     "2.0",
     "line1\nline2"},
    {"192.168.100.200", "", "", "", ""},
};

class CliScanTest : public CliNetnsTest {
  protected:
    void SetUp() override {
        CliNetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::ofstream(deviceFile) << kDeviceFile;
        segment.emplace();
        // Every answer twice: a device is still listed once.
        simulator.emplace(StartSimulator(*segment, kKey,
                                         {"--device-file", deviceFile.string(), "--repeat", "2"}));
    }

    std::filesystem::path deviceFile = home.path() / "devices.json";
    std::optional<VirtualSegment> segment;
    std::optional<ChildProcess> simulator;
};

TEST_F(CliScanTest, JsonListsTheSimulatedDevicesExactly) {
    const CliResult run =
        Run(segment->namespaceA(), Cli({"--seconds", "3", "--format", "json"}), Options());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;

    const nlohmann::json devices = nlohmann::json::parse(run.out);
    ASSERT_TRUE(devices.is_array());
    ASSERT_EQ(devices.size(), kExpected.size()) << run.out;
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json& device = devices[i];
        ASSERT_TRUE(device.is_object());
        EXPECT_EQ(device.size(), 7U) << device.dump();
        EXPECT_EQ(device.at("interface"), segment->interfaceA());
        EXPECT_EQ(device.at("ip"), kExpected[i].ip);
        EXPECT_EQ(device.at("mac"), kExpected[i].mac);
        EXPECT_EQ(device.at("deviceType"), kExpected[i].deviceType);
        EXPECT_EQ(device.at("osVersion"), kExpected[i].osVersion);
        EXPECT_EQ(device.at("serialNumber"), kExpected[i].serialNumber);
    }
}

TEST_F(CliScanTest, JsonLinesOfAScanGiveEachDeviceOnceWithTheTimeItWasFirstSeen) {
    const CliResult run =
        Run(segment->namespaceA(), Cli({"--seconds", "2", "--format", "jsonl"}), Options());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < run.out.size();) {
        const std::size_t end = run.out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "every line ends";
        lines.push_back(run.out.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), kExpected.size()) << run.out;
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json device = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(device.size(), 8U);
        EXPECT_EQ(device.at("interface"), segment->interfaceA());
        EXPECT_EQ(device.at("ip"), kExpected[i].ip);
        EXPECT_EQ(device.at("deviceType"), kExpected[i].deviceType);
        EXPECT_EQ(device.at("serialNumber"), kExpected[i].serialNumber);
        EXPECT_TRUE(device.at("firstSeen").is_string());
    }
}

TEST_F(CliScanTest, AKeyStoredWithStoreKeyServesAPinnedCsvScan) {
    ChildOptions storing = Options(/*withKey=*/false);
    storing.standardInput = std::string(kKey) + "\n";
    const CliResult stored = Run(segment->namespaceA(), Cli({"--store-key"}), storing);
    ASSERT_EQ(stored.exitStatus, 0) << stored.err;
    struct stat status {};
    ASSERT_EQ(::stat((home.path() / ".config/Quillscan/Quillscan.conf").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);

    const CliResult run =
        Run(segment->namespaceA(),
            Cli({"--seconds", "3", "--format", "csv", "--interface", segment->interfaceA()}),
            Options(/*withKey=*/false));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Each row ends with its note: the pinned interface, and whether the
    // device lies in its subnet.
    EXPECT_TRUE(run.out.starts_with("IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n")) << run.out;
    const std::string note = "," + segment->interfaceA();
    std::size_t at = 0;
    for (const std::string& row :
         {"\r\n10.0.0.7,025100000007,UZ-200,V2.1.0,UZ0000000007" + note,
          "\r\n10.0.0.12,02510000000C,\"Ger\xc3\xa4t, \"\"alt\"\"\",V\xef\xbf\xbd"
          "2.0,\"line1\nline2\"" +
              note,
          "\r\n192.168.100.200,,,," + note}) {
        at = run.out.find(row, at);
        ASSERT_NE(at, std::string::npos) << "in order: " << row << "\n" << run.out;
    }
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\r'), 4);
}

// quillscan-cli --watch against simulators that answer every request.
class CliWatchTest : public CliNetnsTest {
  protected:
    void SetUp() override {
        CliNetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        segment.emplace();
        // Opened before the watch starts: it sees every request.
        requests.emplace(segment->namespaceB(), segment->interfaceB());
        simulator.emplace(StartSimulator(*segment, kKey, {"--devices", "3"}));
    }

    ChildProcess StartWatch(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"--watch", "--interval", "5", "--interface",
                                         segment->interfaceA()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return ChildProcess::StartInNamespace(segment->namespaceA(), Cli(argv), Options());
    }

    // The discovery requests the tap has seen since the last call: frames
    // with "PBX", a zero byte and the message code 00 05.
    std::size_t NewRequests() {
        std::size_t count = 0;
        for (const FrameBytes& frame : requests->Receive(SIZE_MAX, 200ms)) {
            if (frame.size() >= 20 && frame[14] == 'P' && frame[15] == 'B' && frame[16] == 'X' &&
                frame[18] == 0 && frame[19] == 5) {
                ++count;
            }
        }
        return count;
    }

    std::optional<VirtualSegment> segment;
    std::optional<FrameTap> requests;
    std::optional<ChildProcess> simulator;
};

// The prefix of a device's JSON line: its first key.
std::string LineOf(const std::string& ip) {
    return R"({"ip":")" + ip + R"(",)";
}

TEST_F(CliWatchTest, JsonLinesComeAsDevicesAnswerEachOnceAndSigtermEndsTheWatch) {
    ChildProcess watch = StartWatch({"--format", "jsonl"});
    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        ASSERT_TRUE(watch.WaitForLineStartingWith(LineOf(ip), kDeadline)) << watch.StderrText();
    }
    ASSERT_FALSE(watch.WaitForExit(0ms)) << "the devices are printed while the watch runs";

    // A second set of devices, up only from the second round on: the three
    // answer again, and a fourth answers for the first time after them. Its
    // line shows that the second round's replies were read, and that the
    // three repeats among them printed nothing.
    ChildProcess second = StartSimulator(*segment, kKey, {"--devices", "4"});
    ASSERT_TRUE(watch.WaitForLineStartingWith(LineOf("10.0.0.4"), kDeadline)) << watch.StderrText();
    ASSERT_TRUE(simulator->WaitForLine("answered request 2 with 3 frames", kDeadline));
    EXPECT_EQ(NewRequests(), 2U) << "one request at once, one after the interval";

    watch.Signal(SIGTERM);
    EXPECT_EQ(watch.WaitForExit(1s), 0) << "a watch ends on SIGTERM within a second, with 0";
    EXPECT_EQ(watch.StderrText(), "");
    EXPECT_EQ(NewRequests(), 0U) << "no request after the stop";

    const std::vector<std::string> lines = watch.StdoutLines();
    ASSERT_EQ(lines.size(), 4U) << watch.StdoutText();
    const std::regex utcMilliseconds(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    std::set<std::string> ips;
    for (const std::string& line : lines) {
        const nlohmann::ordered_json device = nlohmann::ordered_json::parse(line);
        std::vector<std::string> keys;
        for (const auto& item : device.items()) {
            keys.push_back(item.key());
        }
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"ip", "mac", "deviceType", "osVersion", "serialNumber",
                                            "firstSeen", "interface", "sameSubnet"}));
        EXPECT_TRUE(std::regex_match(device.at("firstSeen").get<std::string>(), utcMilliseconds))
            << line;
        ips.insert(device.at("ip").get<std::string>());
    }
    EXPECT_EQ(ips, (std::set<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
    EXPECT_EQ(lines.back().rfind(LineOf("10.0.0.4"), 0), 0U) << "the new device comes last";
}

TEST_F(CliWatchTest, CsvHasItsHeaderOnceAndSigintEndsTheWatch) {
    ChildProcess watch = StartWatch({"--format", "csv"});
    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        ASSERT_TRUE(watch.WaitForLineStartingWith(std::string(ip) + ",", kDeadline))
            << watch.StderrText();
    }
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.WaitForExit(1s), 0) << "a watch ends on SIGINT within a second, with 0";
    EXPECT_EQ(watch.StderrText(), "");
    const std::vector<std::string> lines = watch.StdoutLines();
    ASSERT_EQ(lines.size(), 4U) << watch.StdoutText();
    EXPECT_EQ(lines[0], "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].ends_with("\r")) << "CRLF line ends";
    }
}

TEST_F(CliWatchTest, SighupEndsTheWatchAsSigtermDoes) {
    ChildProcess watch = StartWatch({"--format", "jsonl"});
    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        ASSERT_TRUE(watch.WaitForLineStartingWith(LineOf(ip), kDeadline)) << watch.StderrText();
    }
    ASSERT_GE(NewRequests(), 1U) << "the first request";
    // The terminal that went away, or a daemon's reload: a stop, never a
    // kill that leaves the capture as it was.
    watch.Signal(SIGHUP);
    EXPECT_EQ(watch.WaitForExit(10s), 0) << "not 129: SIGHUP stops the watch like SIGTERM";
    EXPECT_EQ(watch.StderrText(), "");
    EXPECT_EQ(watch.StdoutLines().size(), 3U) << watch.StdoutText();
    EXPECT_EQ(NewRequests(), 0U) << "no request after the stop";
}

// Ctrl+C during a one-shot scan: what answered until then is printed, in
// the format chosen, and the scan says it was cut short.
TEST_F(CliWatchTest, AScanCutShortPrintsWhatAnsweredInEveryFormat) {
    const std::vector<std::string> formats = {"table", "csv", "json", "jsonl"};
    for (std::size_t i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(formats[i]);
        ChildProcess scan = ChildProcess::StartInNamespace(
            segment->namespaceA(),
            Cli({"--seconds", "600", "--format", formats[i], "--interface", segment->interfaceA()}),
            Options());
        // The three have answered this scan's request; a scan left alone
        // would print them ten minutes later.
        ASSERT_TRUE(simulator->WaitForLine(
            "answered request " + std::to_string(i + 1) + " with 3 frames", kDeadline));
        if (formats[i] == "jsonl") {
            for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
                ASSERT_TRUE(scan.WaitForLineStartingWith(LineOf(ip), kDeadline))
                    << scan.StderrText();
            }
        }
        scan.Signal(i % 2 == 0 ? SIGINT : SIGTERM);
        EXPECT_EQ(scan.WaitForExit(kDeadline), 130) << scan.StderrText();
        EXPECT_EQ(scan.StderrText(),
                  "quillscan-cli: the scan was cut short by a signal; the devices listed "
                  "answered before it.\n");
        const std::string out = scan.StdoutText();
        std::set<std::string> ips;
        if (formats[i] == "json") {
            for (const auto& device : nlohmann::json::parse(out)) {
                ips.insert(device.at("ip").get<std::string>());
            }
        } else if (formats[i] == "jsonl") {
            for (const std::string& line : scan.StdoutLines()) {
                ips.insert(nlohmann::json::parse(line).at("ip").get<std::string>());
            }
        } else {
            const std::vector<std::string> lines = scan.StdoutLines();
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(lines[0].starts_with(formats[i] == "csv" ? "IP,MAC" : "IP")) << out;
            for (const std::string& line : lines) {
                if (line.starts_with("10.")) {
                    ips.insert(line.substr(0, line.find_first_of(", ")));
                }
            }
        }
        EXPECT_EQ(ips, (std::set<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"})) << out;
    }
}

// A watch whose devices are printed nowhere, with the next request a day
// away: nothing it does by itself would show it that it must end.
class CliIdleWatchTest : public CliNetnsTest {
  protected:
    void SetUp() override {
        CliNetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        segment.emplace();
    }

    std::vector<std::string> WatchArguments() const {
        return {"--watch",     "--interval",         "86400", "--format", "csv",
                "--interface", segment->interfaceA()};
    }

    std::optional<VirtualSegment> segment;
};

TEST_F(CliIdleWatchTest, AReaderThatGoesAwayEndsTheWatchWithOne) {
    // head takes part of the header and leaves; the watch writes nothing
    // more, as no device answers. The shell exits with the watch's status.
    std::vector<std::string> argv = {
        "bash", "-c", R"("$0" "$@" | head -c 10 >/dev/null; exit "${PIPESTATUS[0]}")"};
    for (std::string& argument : Cli(WatchArguments())) {
        argv.push_back(std::move(argument));
    }
    ChildProcess pipeline = ChildProcess::StartInNamespace(segment->namespaceA(), argv, Options());
    EXPECT_EQ(pipeline.WaitForExit(kDeadline), 1) << "the watch ends, as a failed write ends it";
    EXPECT_EQ(pipeline.StderrText(), "") << "a reader that went away needs no telling";
}

TEST_F(CliIdleWatchTest, ALostInterfaceEndsTheWatchAtOnceWithOne) {
    ChildProcess watch =
        ChildProcess::StartInNamespace(segment->namespaceA(), Cli(WatchArguments()), Options());
    // The header comes once the capture runs.
    ASSERT_TRUE(watch.WaitForLine("IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r", kDeadline))
        << watch.StderrText();

    RunChecked({IpCommand().string(), "-n", segment->namespaceA(), "link", "delete",
                segment->interfaceA()});
    EXPECT_EQ(watch.WaitForExit(kDeadline), 1) << "not at the next request, a day away";
    EXPECT_THAT(watch.StderrText(), HasSubstr("the capture ended"));
}

TEST_F(CliNetnsTest, AWatchThatCannotStartGivesOneAndTheScansExplanation) {
    const NetworkNamespace bare;  // loopback only
    const CliResult run = Run(bare.name(), Cli({"--watch", "--format", "jsonl"}), Options());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_THAT(run.err, HasSubstr("no Ethernet adapter"));
    EXPECT_THAT(run.err, HasSubstr("--interface"));
}

}  // namespace
}  // namespace quillscan::netns
