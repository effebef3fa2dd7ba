// quillscan-cli on virtual Ethernet segments of its own: the exit codes that
// need a capture, and whole scans against the simulated devices. Every frame
// stays inside namespaces that the tests make and remove.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "netns/fixture.h"

namespace quillscan::netns {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kKey = "QSCLIKY";
constexpr auto kDeadline = 60s;

// A private temporary directory, removed with everything in it.
class TempDirectory {
  public:
    TempDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qs-cli-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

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

    TempDirectory home;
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

TEST_F(CliNetnsTest, APinnedInterfaceThatDoesNotExistGivesOne) {
    const VirtualSegment segment;
    // Pinned by the option and by the environment: the same outcome.
    const CliResult byOption =
        Run(segment.namespaceA(), Cli({"--seconds", "1", "--interface", "qs-none0"}), Options());
    EXPECT_EQ(byOption.exitStatus, 1);
    EXPECT_THAT(byOption.err, HasSubstr("'qs-none0'"));

    ChildOptions pinned = Options();
    pinned.unsetEnvironment.clear();
    pinned.environment.emplace_back("QUILLSCAN_INTERFACE", "qs-none1");
    const CliResult byEnvironment = Run(segment.namespaceA(), Cli({"--seconds", "1"}), pinned);
    EXPECT_EQ(byEnvironment.exitStatus, 1);
    EXPECT_THAT(byEnvironment.err, HasSubstr("'qs-none1'"));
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
    EXPECT_THAT(run.err, HasSubstr("sudo setcap cap_net_raw+p " QUILLSCAN_CLI_PATH));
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
    EXPECT_EQ(csv.out, "IP,MAC,UZ-TYPE,OS-VER,SN\r\n");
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
        EXPECT_EQ(device.size(), 5U) << device.dump();
        EXPECT_EQ(device.at("ip"), kExpected[i].ip);
        EXPECT_EQ(device.at("mac"), kExpected[i].mac);
        EXPECT_EQ(device.at("deviceType"), kExpected[i].deviceType);
        EXPECT_EQ(device.at("osVersion"), kExpected[i].osVersion);
        EXPECT_EQ(device.at("serialNumber"), kExpected[i].serialNumber);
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
    EXPECT_EQ(run.out,
              "IP,MAC,UZ-TYPE,OS-VER,SN\r\n"
              "10.0.0.7,025100000007,UZ-200,V2.1.0,UZ0000000007\r\n"
              "10.0.0.12,02510000000C,\"Ger\xc3\xa4t, \"\"alt\"\"\",V\xef\xbf\xbd"
              "2.0,\"line1\nline2\"\r\n"
              "192.168.100.200,,,,\r\n");
}

}  // namespace
}  // namespace quillscan::netns
