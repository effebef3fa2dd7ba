// A scan without a pinned adapter, in a namespace that holds every kind of
// interface the adapter rule sorts: an adapter to a segment of devices, one
// to an empty segment, a bridge with a port, a veth without an address and
// an interface that is down. Each interface's far end sits in a namespace of
// its own, where a tap counts the requests that arrive.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "netns/fixture.h"
#include "quillscan/capture_helper_backend.h"
#include "quillscan/capture_link.h"
#include "test_support/poll_until.h"
#include "uzsim/device_list.h"
#include "uzsim/reply_frames.h"

namespace quillscan {
namespace {

using namespace std::chrono_literals;
using netns::ChildProcess;
using netns::FrameTap;
using netns::MacAddress;
using netns::NetworkNamespace;

constexpr const char* kKey = "QSTESTK";
constexpr auto kDeadline = 20s;

// One interface of the scan namespace and its far end.
struct Link {
    std::string name;     // in the scan namespace
    std::string peer;     // in a namespace of its own
    MacAddress address;   // of `name`
    std::string ipv4;     // of `name` (or of the bridge above it); empty for none
    bool usable = false;  // whether a scan that is not pinned sends on it
};

const Link kDevices{"dev0", "dev0p", {0x02, 0x10, 0, 0, 0, 0x01}, "192.168.50.1/24", true};
const Link kEmpty{"empty0", "empty0p", {0x02, 0x10, 0, 0, 0, 0x02}, "192.168.60.1/24", true};
// The port of br0: the request goes out on it as the bridge's, never as its own.
const Link kBridgePort{"port0", "port0p", {0x02, 0x10, 0, 0, 0, 0x03}, "", false};
const Link kNoAddress{"noaddr0", "noaddr0p", {0x02, 0x10, 0, 0, 0, 0x04}, "", false};
const Link kDown{"down0", "down0p", {0x02, 0x10, 0, 0, 0, 0x05}, "192.168.80.1/24", false};
const MacAddress kBridgeAddress{0x02, 0x10, 0, 0, 0, 0x06};
constexpr const char* kBridgeIpv4 = "192.168.70.1/24";

// The devices of the segment behind dev0: two inside its /24, one outside;
// and one behind the bridge.
constexpr const char* kDevicesFile = R"([
  {"ip": "192.168.50.10", "mac": "02A000000010", "deviceType": "UZ-1", "osVersion": "V1", "serialNumber": "UZ10"},
  {"ip": "192.168.50.11", "mac": "02A000000011", "deviceType": "UZ-1", "osVersion": "V1", "serialNumber": "UZ11"},
  {"ip": "172.31.9.9", "mac": "02A000000099", "deviceType": "UZ-2", "osVersion": "V2", "serialNumber": "UZ99"}
])";
constexpr const char* kBridgeDevicesFile = R"([
  {"ip": "192.168.70.20", "mac": "02A000000020", "deviceType": "UZ-3", "osVersion": "V3", "serialNumber": "UZ20"}
])";

enum class BackendKind { InProcess, Helper };

std::unique_ptr<CaptureBackend> MakeBackend(BackendKind kind) {
    if (kind == BackendKind::InProcess) {
        return MakeLibpcapBackend();
    }
    return MakeCaptureHelperBackend(QUILLSCAN_CAPTURE_HELPER);
}

std::filesystem::path WriteFile(const std::string& stem, const char* text) {
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                       (stem + "-" + std::to_string(getpid()) + ".json");
    std::ofstream(path) << text;
    return path;
}

class ManyAdapters : public netns::NetnsTest, public ::testing::WithParamInterface<BackendKind> {
  protected:
    void SetUp() override {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const std::string ip = netns::IpCommand().string();
        const std::string& scan = scan_.emplace().name();
        for (const Link* link : {&kDevices, &kEmpty, &kBridgePort, &kNoAddress, &kDown}) {
            const std::string& far = peers_[link->name].name();
            netns::RunChecked({ip, "link", "add", link->name, "netns", scan, "address",
                               netns::FormatMacAddress(link->address), "type", "veth", "peer",
                               "name", link->peer, "netns", far});
            netns::RunChecked({ip, "-n", far, "link", "set", link->peer, "up"});
            if (!link->ipv4.empty()) {
                netns::RunChecked(
                    {ip, "-n", scan, "address", "add", link->ipv4, "dev", link->name});
            }
            if (link != &kDown) {
                netns::RunChecked({ip, "-n", scan, "link", "set", link->name, "up"});
            }
        }
        netns::RunChecked({ip, "-n", scan, "link", "add", "br0", "address",
                           netns::FormatMacAddress(kBridgeAddress), "type", "bridge"});
        netns::RunChecked({ip, "-n", scan, "link", "set", kBridgePort.name, "master", "br0"});
        netns::RunChecked({ip, "-n", scan, "address", "add", kBridgeIpv4, "dev", "br0"});
        netns::RunChecked({ip, "-n", scan, "link", "set", "br0", "up"});

        for (const Link* link : {&kDevices, &kEmpty, &kBridgePort, &kNoAddress, &kDown}) {
            taps_.emplace(link->name, FrameTap(peers_[link->name].name(), link->peer));
        }
        devicesFile_ = WriteFile("devices", kDevicesFile);
        bridgeDevicesFile_ = WriteFile("bridge-devices", kBridgeDevicesFile);
        simulators_.push_back(netns::StartSimulator(peers_[kDevices.name].name(), kDevices.peer,
                                                    kKey,
                                                    {"--device-file", devicesFile_.string()}));
        simulators_.push_back(
            netns::StartSimulator(peers_[kBridgePort.name].name(), kBridgePort.peer, kKey,
                                  {"--device-file", bridgeDevicesFile_.string()}));
        backend_ = MakeBackend(GetParam());
        // The kernel tells of a carrier a moment after the link is up; the
        // scan must not judge the adapters before it has.
        WaitUntilUp({kDevices.name, kEmpty.name, kBridgePort.name, kNoAddress.name, "br0"});
    }

    void TearDown() override {
        if (link_) {
            link_->StopDiscovery();
        }
        simulators_.clear();
        std::filesystem::remove(devicesFile_);
        std::filesystem::remove(bridgeDevicesFile_);
    }

    void WaitUntilUp(const std::vector<std::string>& names) {
        const std::string ip = netns::IpCommand().string();
        for (const std::string& name : names) {
            ASSERT_TRUE(test::PollUntil(
                [&] {
                    return netns::RunCommand({ip, "-n", scan_->name(), "-o", "link", "show", name})
                               .output.find("state UP") != std::string::npos;
                },
                kDeadline, 20ms))
                << name << " has no carrier";
        }
    }

    int Start(std::vector<std::string> pinned = {}) {
        CaptureLinkOptions options;
        options.interfaceNames = std::move(pinned);
        options.requestPause = 200ms;
        link_.emplace(*backend_, table_, std::move(options));
        return netns::RunInNamespace(scan_->name(),
                                     [this] { return link_->StartDiscovery(kKey).code; });
    }

    // The entries once `count` are in (or what is there at the deadline),
    // without the sentinels: a reply sent after them from the far end of
    // each link in `heard` (the links whose devices the scan hears), so
    // that a reply that came twice on a link is in the table by then.
    std::vector<DeviceEntry> WaitForEntries(std::size_t count,
                                            const std::vector<const Link*>& heard) {
        (void)table_.WaitForMoreThan(count - 1, kDeadline, {});
        const uzsim::BodyCipher cipher(uzsim::KeyMaterialFromText(kKey));
        std::vector<std::string> sentinels;
        for (const Link* link : heard) {
            const std::string ip = "10.255.255." + std::to_string(sentinels.size() + 1);
            uzsim::ReplyHeader header;
            // The bridge receives for its port.
            header.destination = link == &kBridgePort ? kBridgeAddress : link->address;
            header.source = {0x02, 0x5e, 0x00, 0x00, 0x00, 0x01};
            const Frame frame =
                uzsim::BuildReplyFrame(cipher, {ip, "sentinel", "t", "o", "s"}, header);
            EXPECT_TRUE(taps_.at(link->name).Send(frame)) << link->name;
            sentinels.push_back(ip);
        }
        std::vector<DeviceEntry> entries;
        const bool sentinelsIn = test::PollUntil([&] {
            entries = table_.EntriesFrom(0);
            return std::all_of(sentinels.begin(), sentinels.end(), [&](const std::string& ip) {
                return std::any_of(entries.begin(), entries.end(), [&](const DeviceEntry& entry) {
                    return FieldText(entry.record.ip) == ip;
                });
            });
        });
        EXPECT_TRUE(sentinelsIn) << "a sentinel reply never reached the table";
        std::erase_if(entries, [&](const DeviceEntry& entry) {
            return std::find(sentinels.begin(), sentinels.end(), FieldText(entry.record.ip)) !=
                   sentinels.end();
        });
        return entries;
    }

    // The discovery requests that arrived at the far end of `link`, by
    // their source address.
    std::vector<MacAddress> RequestsAt(const Link& link) {
        std::vector<MacAddress> sources;
        for (const netns::FrameBytes& frame : taps_.at(link.name).Receive(SIZE_MAX, 300ms)) {
            // Requests carry message code 00 05; replies of the simulator
            // never come back to its own tap.
            if (frame.size() >= 20 && frame[18] == 0x00 && frame[19] == 0x05) {
                MacAddress source{};
                std::copy_n(frame.begin() + 6, 6, source.begin());
                sources.push_back(source);
            }
        }
        return sources;
    }

    std::optional<NetworkNamespace> scan_;
    std::map<std::string, NetworkNamespace> peers_;
    std::map<std::string, FrameTap> taps_;
    std::vector<ChildProcess> simulators_;
    std::filesystem::path devicesFile_;
    std::filesystem::path bridgeDevicesFile_;
    std::unique_ptr<CaptureBackend> backend_;
    DeviceTable table_;
    // Last: stopped before the table and the backend go.
    std::optional<CaptureLink> link_;
};

INSTANTIATE_TEST_SUITE_P(Backends, ManyAdapters,
                         ::testing::Values(BackendKind::InProcess, BackendKind::Helper),
                         [](const auto& info) {
                             return info.param == BackendKind::InProcess ? "InProcess" : "Helper";
                         });

TEST_P(ManyAdapters, OneRequestGoesOutOnEachUsableAdapterAndNoneElsewhere) {
    ASSERT_EQ(Start(), kDiscoveryStarted);
    (void)WaitForEntries(4, {&kDevices, &kBridgePort});

    EXPECT_EQ(RequestsAt(kDevices), std::vector{kDevices.address});
    EXPECT_EQ(RequestsAt(kEmpty), std::vector{kEmpty.address});
    EXPECT_EQ(RequestsAt(kBridgePort), std::vector{kBridgeAddress})
        << "the bridge sends for its port; the port sends nothing of its own";
    EXPECT_TRUE(RequestsAt(kNoAddress).empty());
    EXPECT_TRUE(RequestsAt(kDown).empty());

    std::vector<std::string> scanned;
    for (const Adapter& adapter : link_->scannedAdapters()) {
        scanned.push_back(adapter.name);
    }
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(scanned, (std::vector<std::string>{"br0", "dev0", "empty0"}));
    EXPECT_TRUE(link_->adapterFailures().empty());
}

TEST_P(ManyAdapters, EveryDeviceIsListedOnceWithItsAdapterAndSubnetMark) {
    ASSERT_EQ(Start(), kDiscoveryStarted);
    const std::vector<DeviceEntry> entries = WaitForEntries(4, {&kDevices, &kBridgePort});

    std::map<std::string, std::vector<Ipv4Network>> networks;
    for (const Adapter& adapter : link_->scannedAdapters()) {
        networks[adapter.name] = adapter.networks;
    }
    struct Expected {
        std::string interfaceName;
        bool sameSubnet;
    };
    const std::map<std::string, Expected> expected{
        {"192.168.50.10", {"dev0", true}},
        {"192.168.50.11", {"dev0", true}},
        {"172.31.9.9", {"dev0", false}},
        {"192.168.70.20", {"br0", true}},
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (const DeviceEntry& entry : entries) {
        const std::string ip(FieldText(entry.record.ip));
        SCOPED_TRACE(ip);
        ASSERT_TRUE(expected.contains(ip));
        const std::string heardOn(FieldText(entry.interfaceName));
        EXPECT_EQ(heardOn, expected.at(ip).interfaceName);
        EXPECT_EQ(InSameSubnet(ip, networks[heardOn]), expected.at(ip).sameSubnet);
    }
}

TEST_P(ManyAdapters, PinningOneAdapterScansItAlone) {
    ASSERT_EQ(Start({kDevices.name}), kDiscoveryStarted);
    const std::vector<DeviceEntry> entries = WaitForEntries(3, {&kDevices});

    EXPECT_EQ(RequestsAt(kDevices), std::vector{kDevices.address});
    for (const Link* link : {&kEmpty, &kBridgePort, &kNoAddress, &kDown}) {
        EXPECT_TRUE(RequestsAt(*link).empty()) << link->name;
    }
    EXPECT_EQ(entries.size(), 3U);
    for (const DeviceEntry& entry : entries) {
        EXPECT_EQ(FieldText(entry.interfaceName), kDevices.name);
    }
}

TEST_P(ManyAdapters, APinnedAdapterIsTakenWhateverTheRuleSaysOfIt) {
    // The start has sent the request when it returns; the tap holds it.
    ASSERT_EQ(Start({kNoAddress.name}), kDiscoveryStarted);
    EXPECT_EQ(RequestsAt(kNoAddress), std::vector{kNoAddress.address});
    EXPECT_TRUE(RequestsAt(kDevices).empty());
}

}  // namespace
}  // namespace quillscan
