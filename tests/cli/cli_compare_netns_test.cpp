// quillscan-cli --compare on a virtual segment of its own: the simulator
// answers as a site whose inventory lists one device it leaves out and one
// whose address it changed. The states and the exit status of a scan, in
// JSON and as a table, and of --read-capture on the scan's recording. Every
// frame stays inside namespaces that the test makes and removes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_child.h"
#include "netns/fixture.h"
#include "test_support/programs.h"
#include "test_support/temp_directory.h"

namespace quillscan::netns {
namespace {

using namespace std::chrono_literals;
using test::OnPath;
using ::testing::HasSubstr;

constexpr const char* kKey = "QSCMPKY";
constexpr auto kDeadline = 60s;

// What the simulator answers as: the first device as the inventory has it,
// the second at another address, and one the inventory does not know. The
// third inventory device is not there.
constexpr const char* kAnswering = R"([
    {"ip": "10.0.0.1", "mac": "025100000001", "deviceType": "UZ-200",
     "osVersion": "V3.0.1", "serialNumber": "UZ0000000001"},
    {"ip": "10.0.0.22", "mac": "025100000002", "deviceType": "UZ-300 Pro",
     "osVersion": "V4.0.2", "serialNumber": "UZ0000000002"},
    {"ip": "10.0.0.4", "mac": "025100000004", "deviceType": "UZ-200",
     "osVersion": "V3.0.1", "serialNumber": "UZ0000000004"}
])";

// The site's inventory, as a spreadsheet saves it: semicolons, CRLF, a
// byte-order mark and a label in Chinese.
constexpr const char* kInventory =
    "\xef\xbb\xbfSN;MAC;IP;UZ-TYPE;OS-VER;LABEL\r\n"
    "UZ0000000001;02:51:00:00:00:01;10.0.0.1;UZ-200;V3.0.1;Front door\r\n"
    "UZ0000000002;02:51:00:00:00:02;10.0.0.2;UZ-300 Pro;V4.0.2;\xe5\xa4\xa7\xe9\x97\xa8\r\n"
    "UZ0000000003;02:51:00:00:00:03;10.0.0.3;UZ-200;V3.0.1;Yard\r\n";

// Each listed device's "inventory" value, by its IP.
std::map<std::string, nlohmann::json> InventoryByIp(const std::string& json) {
    std::map<std::string, nlohmann::json> states;
    for (const nlohmann::json& device : nlohmann::json::parse(json)) {
        states[device.at("ip").get<std::string>()] = device.at("inventory");
    }
    return states;
}

class CliCompareTest : public NetnsTest {
  protected:
    void SetUp() override {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Write(directory.path() / "devices.json", kAnswering);
        Write(inventory, kInventory);
        segment.emplace();
        simulator.emplace(
            StartSimulator(*segment, kKey,
                           {"--device-file", (directory.path() / "devices.json").string(),
                            "--record-request", request.string()}));
    }

    static void Write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream file(path, std::ios::binary);
        file << text;
    }

    ChildOptions Options() const { return CliChildOptions(directory.path(), kKey); }

    static CliResult Finish(ChildProcess& child) { return FinishCli(child, kDeadline); }

    // A scan in namespace A, on its end of the segment.
    CliResult Scan(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {QUILLSCAN_CLI_PATH, "--interface",
                                             segment->interfaceA(), "--seconds", "2"});
        ChildProcess child =
            ChildProcess::StartInNamespace(segment->namespaceA(), arguments, Options());
        return Finish(child);
    }

    // A recording, read where the test runs: nothing is captured or sent.
    CliResult Read(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), QUILLSCAN_CLI_PATH);
        ChildProcess child = ChildProcess::Start(arguments, Options());
        return Finish(child);
    }

    const test::TempDirectory directory{"qs-compare-"};
    const std::filesystem::path inventory = directory.path() / "site.csv";
    // Where the simulator writes the first request it hears.
    const std::filesystem::path request = directory.path() / "request.bin";
    std::optional<VirtualSegment> segment;
    std::optional<ChildProcess> simulator;
};

TEST_F(CliCompareTest, ScanAndItsRecordingGiveTheStatesAndStatusFour) {
    const std::filesystem::path recording = directory.path() / "scan.pcapng";
    const CliResult scan = Scan({"--format", "json", "--compare", inventory.string(),
                                 "--save-capture", recording.string()});
    EXPECT_EQ(scan.exitStatus, 4) << scan.err;
    EXPECT_THAT(scan.err, HasSubstr("compared with the inventory: 1 present, 1 changed, "
                                    "1 missing, 1 new."));
    const std::map<std::string, nlohmann::json> states = InventoryByIp(scan.out);
    const nlohmann::json expected = {
        {"10.0.0.1",
         {{"state", "present"}, {"label", "Front door"}, {"was", nlohmann::json::object()}}},
        {"10.0.0.22",
         {{"state", "changed"},
          {"label", "\xe5\xa4\xa7\xe9\x97\xa8"},
          {"was", {{"ip", "10.0.0.2"}}}}},
        {"10.0.0.4", {{"state", "new"}, {"label", nullptr}, {"was", nlohmann::json::object()}}},
        {"10.0.0.3", {{"state", "missing"}, {"label", "Yard"}, {"was", nlohmann::json::object()}}},
    };
    EXPECT_EQ(nlohmann::json(states), expected) << scan.out;
    // The missing device is last, with the inventory's texts and no place.
    const nlohmann::json list = nlohmann::json::parse(scan.out);
    ASSERT_EQ(list.size(), 4U);
    EXPECT_EQ(list[3].at("mac"), "02:51:00:00:00:03");
    EXPECT_EQ(list[3].at("interface"), nullptr);
    EXPECT_EQ(list[0].at("interface"), segment->interfaceA());

    // What a script reads with jq, where jq is installed.
    if (OnPath("jq")) {
        const std::filesystem::path saved = directory.path() / "scan.json";
        Write(saved, scan.out);
        ChildProcess jq = ChildProcess::Start(
            {"jq", "-r", R"jq(.[] | "\(.ip) \(.inventory.state) \(.inventory.was.ip // "-")")jq",
             saved.string()});
        const CliResult read = Finish(jq);
        EXPECT_EQ(read.exitStatus, 0) << read.err;
        EXPECT_EQ(read.out,
                  "10.0.0.1 present -\n10.0.0.22 changed 10.0.0.2\n10.0.0.4 new -\n"
                  "10.0.0.3 missing -\n");
    }

    // The recording of that scan compares alike; only the place differs.
    const CliResult read = Read({"--read-capture", recording.string(), "--format", "json",
                                 "--compare", inventory.string()});
    EXPECT_EQ(read.exitStatus, 4) << read.err;
    EXPECT_EQ(nlohmann::json(InventoryByIp(read.out)), expected) << read.out;
}

TEST_F(CliCompareTest, TheTableSortedByIpEndsWithLabelAndState) {
    const CliResult scan = Scan({"--compare", inventory.string(), "--sort", "ip"});
    EXPECT_EQ(scan.exitStatus, 4) << scan.err;
    std::vector<std::string> lines;
    std::string line;
    for (std::istringstream in(scan.out); std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 5U) << scan.out;
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("IP +MAC +UZ-TYPE +OS-VER +SN +NOTE +LABEL +"
                                                  "INVENTORY"));
    EXPECT_THAT(lines[1], ::testing::MatchesRegex("10\\.0\\.0\\.1 .* Front door +present"));
    EXPECT_THAT(lines[2], ::testing::MatchesRegex("10\\.0\\.0\\.3 .* Yard +missing"));
    EXPECT_THAT(lines[3], ::testing::MatchesRegex("10\\.0\\.0\\.4 .* +new"));
    EXPECT_THAT(lines[4], ::testing::StartsWith("10.0.0.22 "));
    EXPECT_THAT(lines[4], ::testing::EndsWith("   changed: IP was 10.0.0.2"));
}

// A scan cut short lists what it heard, compared, and exits 130: the
// devices that had no time to answer are no news.
TEST_F(CliCompareTest, AScanCutShortExitsWith130NotFour) {
    ChildProcess scan = ChildProcess::StartInNamespace(
        segment->namespaceA(),
        {QUILLSCAN_CLI_PATH, "--interface", segment->interfaceA(), "--seconds", "600", "--format",
         "json", "--compare", inventory.string()},
        Options());
    ASSERT_TRUE(simulator->WaitForLineStartingWith("answered request 1 with", kDeadline));
    scan.Signal(SIGINT);
    const CliResult cut = Finish(scan);
    EXPECT_EQ(cut.exitStatus, 130) << cut.err;
    const std::map<std::string, nlohmann::json> states = InventoryByIp(cut.out);
    ASSERT_TRUE(states.contains("10.0.0.3")) << cut.out;
    EXPECT_EQ(states.at("10.0.0.3").at("state"), "missing");
    EXPECT_THAT(cut.err, HasSubstr("compared with the inventory: "));
    EXPECT_THAT(cut.err, HasSubstr("cut short"));
}

// An inventory that the site answers in full: status 0, a new device
// notwithstanding.
TEST_F(CliCompareTest, EveryInventoryDeviceUnchangedGivesZero) {
    const std::filesystem::path answered = directory.path() / "answered.csv";
    Write(answered, "SN,LABEL\nUZ0000000001,Front door\nUZ0000000002,Gate\n");
    const CliResult scan = Scan({"--format", "csv", "--compare", answered.string()});
    EXPECT_EQ(scan.exitStatus, 0) << scan.err;
    EXPECT_THAT(scan.err, HasSubstr("2 present, 0 changed, 0 missing, 1 new"));
    EXPECT_THAT(scan.out, HasSubstr(",Gate,present\r\n"));
    // The mark that the refused file below must not leave.
    EXPECT_TRUE(std::filesystem::exists(request));
}

// A file that is no inventory is refused before anything is sent.
TEST_F(CliCompareTest, ABadInventoryIsRefusedBeforeTheScan) {
    const std::filesystem::path bad = directory.path() / "bad.csv";
    Write(bad, "SN,IP\nUZ0000000001,10.0.0.1\nUZ0000000001,10.0.0.9\n");
    const CliResult scan = Scan({"--compare", bad.string()});
    EXPECT_EQ(scan.exitStatus, 2);
    EXPECT_EQ(scan.out, "");
    EXPECT_THAT(scan.err, HasSubstr("--compare " + bad.string() + ": line 3:"));
    EXPECT_THAT(scan.err, HasSubstr("lines 2 and 3 both have the serial number"));
    // The simulator heard no request.
    simulator->Signal(SIGTERM);
    simulator->WaitForExit(kDeadline);
    EXPECT_FALSE(std::filesystem::exists(request));
}

}  // namespace
}  // namespace quillscan::netns
