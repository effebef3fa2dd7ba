// quillscan-cli's recordings on a virtual segment of their own: a scan saved
// with --save-capture while tcpdump records the same segment, both files
// listed again with --read-capture and read by tshark with the shipped
// dissector. Every frame stays inside namespaces that the tests make and
// remove.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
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

constexpr const char* kKey = "QSCAPKY";
constexpr auto kDeadline = 60s;

// The ips of a JSON list of devices, in its order.
std::vector<std::string> IpsOf(const nlohmann::json& devices) {
    std::vector<std::string> ips;
    for (const nlohmann::json& device : devices) {
        ips.push_back(device.at("ip").get<std::string>());
    }
    return ips;
}

class CliCaptureTest : public NetnsTest {
  protected:
    void SetUp() override {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const char* tool : {"tcpdump", "tshark"}) {
            if (!OnPath(tool)) {
                if (NetnsTestsMustRun()) {
                    FAIL() << tool << " is missing (scripts/install-deps.sh installs it)";
                }
                GTEST_SKIP() << tool << " is missing";
            }
        }
        segment.emplace();
        // Every answer twice: a device is still listed once.
        simulator.emplace(StartSimulator(*segment, kKey, {"--devices", "3", "--repeat", "2"}));
    }

    ChildOptions Options(const char* key = kKey) const {
        return CliChildOptions(directory.path(), key);
    }

    static CliResult Finish(ChildProcess& child) { return FinishCli(child, kDeadline); }

    // A scan in namespace A, on its end of the segment.
    CliResult Scan(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {QUILLSCAN_CLI_PATH, "--interface", segment->interfaceA()});
        ChildProcess child =
            ChildProcess::StartInNamespace(segment->namespaceA(), arguments, Options());
        return Finish(child);
    }

    // A recording read where the test runs: it opens no capture and sends
    // nothing, so it needs no namespace.
    CliResult Read(const std::filesystem::path& file, const std::string& format,
                   const char* key = kKey) {
        ChildProcess child = ChildProcess::Start(
            {QUILLSCAN_CLI_PATH, "--read-capture", file.string(), "--format", format},
            Options(key));
        return Finish(child);
    }

    // The ips that tshark with the dissector and the key reads from the
    // replies in `file`, each once, in the order of their first reply.
    static std::vector<std::string> TsharkIps(const std::filesystem::path& file) {
        ChildProcess tshark = ChildProcess::Start({"tshark", "-n", "-r", file.string(), "-X",
                                                   "lua_script:" QUILLSCAN_UZDISC_LUA, "-o",
                                                   std::string("uzdisc.key:") + kKey, "-Y",
                                                   "uzdisc.ip", "-T", "fields", "-e", "uzdisc.ip"});
        const std::optional<int> status = tshark.WaitForExit(kDeadline);
        EXPECT_EQ(status, 0) << tshark.StderrText();
        EXPECT_EQ(tshark.StderrText().find("Lua"), std::string::npos) << tshark.StderrText();
        std::vector<std::string> ips;
        for (const std::string& ip : tshark.StdoutLines()) {
            if (std::find(ips.begin(), ips.end(), ip) == ips.end()) {
                ips.push_back(ip);
            }
        }
        return ips;
    }

    const test::TempDirectory directory{"qs-cli-capture-"};
    std::optional<VirtualSegment> segment;
    std::optional<ChildProcess> simulator;
};

TEST_F(CliCaptureTest, ASavedScanAndTcpdumpsRecordingListTheScansDevices) {
    const std::filesystem::path saved = directory.path() / "scan.pcapng";
    const std::filesystem::path dumped = directory.path() / "tcpdump.pcap";
    // tcpdump on the scan's side of the segment, every frame, each written
    // at once; "listening on" comes once its capture is open.
    ChildProcess tcpdump = ChildProcess::StartInNamespace(
        segment->namespaceA(), {"sh", "-c", "exec tcpdump -Z root -U -n -i \"$1\" -w \"$2\" 2>&1",
                                "sh", segment->interfaceA(), dumped.string()});
    ASSERT_TRUE(tcpdump.WaitForLineStartingWith("tcpdump: listening on", kDeadline))
        << tcpdump.StdoutText();

    const CliResult live =
        Scan({"--seconds", "3", "--format", "json", "--save-capture", saved.string()});
    ASSERT_EQ(live.exitStatus, 0) << live.err;
    EXPECT_TRUE(live.err.empty()) << live.err;
    tcpdump.Signal(SIGINT);
    ASSERT_EQ(tcpdump.WaitForExit(kDeadline), 0) << tcpdump.StdoutText();

    const nlohmann::json scanned = nlohmann::json::parse(live.out);
    const std::vector<std::string> ips = IpsOf(scanned);
    ASSERT_EQ(ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"})) << live.out;
    for (const nlohmann::json& device : scanned) {
        EXPECT_TRUE(device.at("sameSubnet").is_boolean()) << device.dump();
    }

    // The recording names its adapter; tcpdump's classic file names none.
    for (const auto& [file, namesAdapter] : {std::pair{saved, true}, std::pair{dumped, false}}) {
        SCOPED_TRACE(file.filename().string());
        const CliResult read = Read(file, "json");
        ASSERT_EQ(read.exitStatus, 0) << read.err;
        EXPECT_TRUE(read.err.empty()) << read.err;
        const nlohmann::json listed = nlohmann::json::parse(read.out);
        ASSERT_EQ(listed.size(), scanned.size()) << read.out;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            nlohmann::json expected = scanned[i];
            expected["sameSubnet"] = nullptr;  // no adapter of this machine took part
            if (!namesAdapter) {
                expected["interface"] = nullptr;
            }
            EXPECT_EQ(listed[i], expected);
        }
        if (namesAdapter) {
            // Apart from sameSubnet, the very bytes of the scan's list.
            std::string expectedText = live.out;
            for (std::size_t at;
                 (at = expectedText.find("\"sameSubnet\": true")) != std::string::npos;) {
                expectedText.replace(at, 18, "\"sameSubnet\": null");
            }
            EXPECT_EQ(read.out, expectedText);
        }
        EXPECT_EQ(TsharkIps(file), ips);
    }

    // The other formats list the same devices with the recording's adapter.
    const CliResult csv = Read(saved, "csv");
    ASSERT_EQ(csv.exitStatus, 0) << csv.err;
    EXPECT_EQ(
        csv.out, "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n" + [&] {
            std::string rows;
            for (const nlohmann::json& device : scanned) {
                rows += device.at("ip").get<std::string>() + "," +
                        device.at("mac").get<std::string>() + "," +
                        device.at("deviceType").get<std::string>() + "," +
                        device.at("osVersion").get<std::string>() + "," +
                        device.at("serialNumber").get<std::string>() + "," + segment->interfaceA() +
                        "\r\n";
            }
            return rows;
        }());
    const CliResult lines = Read(saved, "jsonl");
    ASSERT_EQ(lines.exitStatus, 0) << lines.err;
    std::vector<std::string> lineIps;
    std::istringstream lineStream(lines.out);
    for (std::string line; std::getline(lineStream, line);) {
        lineIps.push_back(nlohmann::json::parse(line).at("ip").get<std::string>());
    }
    EXPECT_EQ(lineIps, ips);
    const CliResult table = Read(saved, "table");
    ASSERT_EQ(table.exitStatus, 0) << table.err;
    for (const std::string& ip : ips) {
        EXPECT_THAT(table.out, HasSubstr(ip));
    }

    // Under another key every reply is unreadable, as in a scan.
    const CliResult wrong = Read(saved, "csv", "WRONGKY");
    EXPECT_EQ(wrong.exitStatus, 3) << wrong.err;
    EXPECT_THAT(wrong.out,
                HasSubstr(segment->interfaceA() + " (unreadable: wrong discovery key?)"));
    EXPECT_THAT(wrong.err, HasSubstr("3 of 3 replies could not be read"));
}

// Ctrl+C ends the scan early; its frames until then are saved all the same.
TEST_F(CliCaptureTest, AScanCutShortSavesWhatItRecorded) {
    const std::filesystem::path saved = directory.path() / "cut.pcapng";
    ChildProcess scan = ChildProcess::StartInNamespace(
        segment->namespaceA(),
        {QUILLSCAN_CLI_PATH, "--interface", segment->interfaceA(), "--seconds", "600", "--format",
         "json", "--save-capture", saved.string()},
        Options());
    ASSERT_TRUE(simulator->WaitForLineStartingWith("answered request 1 with", kDeadline));
    EXPECT_FALSE(std::filesystem::exists(saved)) << "the file is written at the end";
    scan.Signal(SIGINT);
    const CliResult cut = Finish(scan);
    EXPECT_EQ(cut.exitStatus, 130) << cut.err;
    const CliResult read = Read(saved, "json");
    ASSERT_EQ(read.exitStatus, 0) << read.err;
    EXPECT_EQ(IpsOf(nlohmann::json::parse(read.out)), IpsOf(nlohmann::json::parse(cut.out)));
}

// A watch with --save-capture: started on the segment, left for its first
// rounds, then stopped.
class CliWatchCaptureTest : public CliCaptureTest {
  protected:
    ChildProcess StartWatch(const std::filesystem::path& file) {
        return ChildProcess::StartInNamespace(
            segment->namespaceA(),
            {QUILLSCAN_CLI_PATH, "--interface", segment->interfaceA(), "--watch", "--interval", "5",
             "--format", "jsonl", "--save-capture", file.string()},
            Options());
    }
    // The ips of a JSON-lines output, in its order.
    static std::vector<std::string> LineIps(const std::vector<std::string>& lines) {
        std::vector<std::string> ips;
        for (const std::string& line : lines) {
            ips.push_back(nlohmann::json::parse(line).at("ip").get<std::string>());
        }
        return ips;
    }
};

// Stopped as a service is stopped: the file holds every round's frames, and
// --read-capture, tshark and capinfos read it.
TEST_F(CliWatchCaptureTest, AWatchStoppedBySigtermLeavesItsRecording) {
    const std::filesystem::path saved = directory.path() / "watch.pcapng";
    ChildProcess watch = StartWatch(saved);
    ASSERT_TRUE(simulator->WaitForLineStartingWith("answered request 2 with", kDeadline));
    watch.Signal(SIGTERM);
    const CliResult stopped = Finish(watch);
    ASSERT_EQ(stopped.exitStatus, 0) << stopped.err;
    EXPECT_EQ(stopped.err, "");
    const std::vector<std::string> ips = LineIps(watch.StdoutLines());
    ASSERT_EQ(ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));

    const CliResult read = Read(saved, "json");
    ASSERT_EQ(read.exitStatus, 0) << read.err;
    EXPECT_EQ(IpsOf(nlohmann::json::parse(read.out)), ips);
    EXPECT_EQ(TsharkIps(saved), ips);

    // Both requests went out and were recorded, each on the watch's adapter.
    ChildProcess requests = ChildProcess::Start({"tshark", "-n", "-r", saved.string(), "-Y",
                                                 "eth.type == 0x8888 && eth.dst == "
                                                 "ff:ff:ff:ff:ff:ff",
                                                 "-T", "fields", "-e", "frame.interface_name"});
    ASSERT_EQ(requests.WaitForExit(kDeadline), 0) << requests.StderrText();
    EXPECT_GE(requests.StdoutLines().size(), 2U);
    for (const std::string& name : requests.StdoutLines()) {
        EXPECT_EQ(name, segment->interfaceA());
    }
    ChildProcess capinfos = ChildProcess::Start({"capinfos", saved.string()});
    ASSERT_EQ(capinfos.WaitForExit(kDeadline), 0) << capinfos.StderrText();
    EXPECT_THAT(capinfos.StdoutText(), HasSubstr("pcapng"));
    EXPECT_THAT(capinfos.StdoutText(), HasSubstr("Number of interfaces in file: 1"));
    EXPECT_THAT(capinfos.StdoutText(), HasSubstr("Name = " + segment->interfaceA()));
}

// A watch killed outright reaches no end steps: the file written after its
// last round holds the devices that had answered before it.
TEST_F(CliWatchCaptureTest, AKilledWatchLeavesTheFileOfItsLastRound) {
    const std::filesystem::path saved = directory.path() / "killed.pcapng";
    ChildProcess watch = StartWatch(saved);
    // The file written after the second request holds the first one's
    // replies; the third request goes out only after that write.
    ASSERT_TRUE(simulator->WaitForLineStartingWith("answered request 3 with", kDeadline));
    watch.Signal(SIGKILL);
    static_cast<void>(watch.WaitForExit(kDeadline));
    const CliResult read = Read(saved, "json");
    ASSERT_EQ(read.exitStatus, 0) << read.err;
    EXPECT_EQ(IpsOf(nlohmann::json::parse(read.out)),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

// A file that cannot be saved is told, with status 1, after the list.
TEST_F(CliCaptureTest, AFileThatCannotBeSavedGivesOne) {
    // A directory stands where the file should go: the rename fails.
    const std::filesystem::path taken = directory.path() / "taken.pcapng";
    std::filesystem::create_directory(taken);
    const CliResult run =
        Scan({"--seconds", "2", "--format", "json", "--save-capture", taken.string()});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(IpsOf(nlohmann::json::parse(run.out)),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    EXPECT_THAT(run.err, HasSubstr(taken.string()));
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    // No temporary file is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(directory.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1U);
}

}  // namespace
}  // namespace quillscan::netns
