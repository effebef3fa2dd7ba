// The capture link over a real virtual Ethernet segment: the system under
// test in namespace A, quillscan-uzsim in namespace B, and nothing else on
// the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "netns/fixture.h"
#include "quillscan/capture_helper_backend.h"
#include "quillscan/capture_helper_protocol.h"
#include "quillscan/capture_link.h"
#include "quillscan/helper_monitor.h"
#include "quillscan/unique_fd.h"
#include "test_support/poll_until.h"
#include "uzsim/device_list.h"
#include "uzsim/reply_frames.h"

namespace quillscan {
namespace {

using namespace std::chrono_literals;
using netns::ChildProcess;
using netns::VirtualSegment;
using ::testing::ElementsAreArray;

constexpr const char* kKey = "QSTESTK";
constexpr auto kDeadline = 20s;

std::vector<std::string> Ips(const std::vector<DeviceRecord>& records) {
    std::vector<std::string> ips;
    for (const DeviceRecord& record : records) {
        ips.emplace_back(FieldText(record.ip));
    }
    return ips;
}

std::vector<std::string> Ips(const std::vector<uzsim::SimulatedDevice>& devices) {
    std::vector<std::string> ips;
    for (const uzsim::SimulatedDevice& device : devices) {
        ips.push_back(device.ip);
    }
    return ips;
}

bool Contains(const std::vector<DeviceRecord>& records, const std::string& ip) {
    for (const DeviceRecord& record : records) {
        if (FieldText(record.ip) == ip) {
            return true;
        }
    }
    return false;
}

// Every case runs with the capture opened in this process, and through
// quillscan-capture, as the front ends capture; the link's own cases also
// through the helpers that a monitor starts (helper_monitor.h), as
// quillscan-cli captures under a service.
enum class BackendKind { InProcess, Helper, Monitor };

std::string BackendName(BackendKind kind) {
    switch (kind) {
        case BackendKind::InProcess:
            return "InProcess";
        case BackendKind::Helper:
            return "Helper";
        case BackendKind::Monitor:
            return "Monitor";
    }
    return "";
}

// The monitor's backend is made in the namespace, at the start.
std::unique_ptr<CaptureBackend> MakeBackend(BackendKind kind) {
    switch (kind) {
        case BackendKind::InProcess:
            return MakeLibpcapBackend();
        case BackendKind::Helper:
            return MakeCaptureHelperBackend(QUILLSCAN_CAPTURE_HELPER);
        case BackendKind::Monitor:
            break;
    }
    return nullptr;
}

// The capture link of namespace A, started on its own thread there so that
// its capture handle and worker (and the helper) live in A, on a table the
// test reads.
class SegmentFixture : public netns::NetnsTest {
  protected:
    explicit SegmentFixture(BackendKind kind) : kind_(kind), backend_(MakeBackend(kind)) {}

    void SetUp() override {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        segment_.emplace();
    }

    int Start(const std::string& namespaceName, CaptureLinkOptions options = {}) {
        if (!backend_) {
            // The monitor's thread starts in the namespace (a thread keeps
            // its creator's), and so do the helpers it starts.
            std::array<int, 2> ends{};
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()), 0);
            netns::RunInNamespace(namespaceName, [this, monitorEnd = ends[0]] {
                monitor_ = std::jthread([monitorEnd] {
                    ServeHelperRequests(UniqueFd(monitorEnd), QUILLSCAN_CAPTURE_HELPER);
                });
            });
            backend_ = MakeCaptureHelperBackend(MakeMonitorLauncher(UniqueFd(ends[1])));
        }
        link_.emplace(*backend_, table_, std::move(options));
        const int started = netns::RunInNamespace(namespaceName, [this] {
            lastStart_ = link_->StartDiscovery(kKey);
            return lastStart_.code;
        });
        // The request has gone out by now.
        sentAt_ = std::chrono::steady_clock::now();
        return started;
    }

    // The request again. A helper sends one a second at most: through it,
    // the resend waits until the second since the first request is over.
    int Resend() {
        if (kind_ != BackendKind::InProcess) {
            std::this_thread::sleep_until(sentAt_ + capture_helper::kSendInterval);
        }
        return link_->ResendRequest();
    }

    ChildProcess Simulate(const std::vector<std::string>& arguments) {
        return netns::StartSimulator(*segment_, kKey, arguments);
    }

    // Waits until the table holds `ip` (true) or the deadline passes.
    bool WaitForIp(const std::string& ip) {
        return test::PollUntil([&] { return Contains(table_.Snapshot(), ip); }, kDeadline);
    }

    // A valid reply from a device that no simulator knows, sent from side B
    // after everything else: once it is in the table, every frame before it
    // has been handled.
    void SendSentinel(const std::string& ip = kSentinelIp) {
        netns::FrameTap tap(segment_->namespaceB(), segment_->interfaceB());
        const uzsim::BodyCipher cipher(uzsim::KeyMaterialFromText(kKey));
        uzsim::ReplyHeader header;
        header.destination = segment_->addressA();
        header.source = {0x02, 0x5e, 0x00, 0x00, 0x00, 0x01};
        const uzsim::SimulatedDevice sentinel{ip, "sentinel", "t", "o", "s"};
        const Frame frame = uzsim::BuildReplyFrame(cipher, sentinel, header);
        ASSERT_TRUE(tap.Send(frame));
        ASSERT_TRUE(WaitForIp(ip)) << "the sentinel reply never reached the table";
    }

    static constexpr const char* kSentinelIp = "10.255.255.254";

    BackendKind kind_;
    std::chrono::steady_clock::time_point sentAt_;
    // Joined after the backend, whose end of the socket ends its service.
    std::jthread monitor_;
    std::unique_ptr<CaptureBackend> backend_;
    DeviceTable table_;
    std::optional<VirtualSegment> segment_;
    // Declared last: stopped and destroyed before the segment goes away.
    std::optional<CaptureLink> link_;
    StartOutcome lastStart_;
};

class CaptureLinkOnSegment : public SegmentFixture,
                             public ::testing::WithParamInterface<BackendKind> {
  protected:
    CaptureLinkOnSegment() : SegmentFixture(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Backends, CaptureLinkOnSegment,
                         ::testing::Values(BackendKind::InProcess, BackendKind::Helper,
                                           BackendKind::Monitor),
                         [](const auto& info) { return BackendName(info.param); });

TEST_P(CaptureLinkOnSegment, ListsTheDevicesExactlyInArrivalOrder) {
    ChildProcess simulator = Simulate({"--devices", "6", "--exit-after-requests", "1"});
    ASSERT_EQ(Start(segment_->namespaceA()), kDiscoveryStarted);
    ASSERT_EQ(link_->scannedAdapters().size(), 1U);
    EXPECT_EQ(link_->scannedAdapters().front().name, segment_->interfaceA());

    const std::vector<uzsim::SimulatedDevice> expected = uzsim::GenerateDevices(6);
    ASSERT_TRUE(WaitForIp(expected.back().ip));
    link_->StopDiscovery();

    const std::vector<DeviceRecord> records = table_.Snapshot();
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].ip);
        EXPECT_EQ(FieldText(records[i].ip), expected[i].ip);
        EXPECT_EQ(FieldText(records[i].mac), expected[i].mac);
        EXPECT_EQ(FieldText(records[i].deviceType), expected[i].deviceType);
        EXPECT_EQ(FieldText(records[i].osVersion), expected[i].osVersion);
        EXPECT_EQ(FieldText(records[i].serialNumber), expected[i].serialNumber);
    }
}

TEST_P(CaptureLinkOnSegment, RequestOnTheWireCarriesTheAdaptersAddress) {
    const std::filesystem::path recorded = std::filesystem::path(::testing::TempDir()) /
                                           ("request-" + std::to_string(getpid()) + ".bin");
    ChildProcess simulator = Simulate(
        {"--devices", "1", "--exit-after-requests", "1", "--record-request", recorded.string()});
    ASSERT_EQ(Start(segment_->namespaceA()), kDiscoveryStarted);
    // The reply comes back through the handle that sent the request, while
    // the worker loops on it.
    ASSERT_TRUE(WaitForIp(uzsim::GeneratedDevice(1).ip));
    ASSERT_EQ(simulator.WaitForExit(kDeadline), 0) << simulator.StderrText();

    std::ifstream file(recorded, std::ios::binary);
    const std::vector<std::uint8_t> request{std::istreambuf_iterator<char>(file), {}};
    std::filesystem::remove(recorded);

    ASSERT_TRUE(link_->localHardwareAddress().has_value());
    EXPECT_THAT(*link_->localHardwareAddress(), ElementsAreArray(segment_->addressA()));
    const Frame expected = BuildDiscoveryRequest(segment_->addressA());
    EXPECT_THAT(request, ElementsAreArray(expected));
    ASSERT_EQ(request.size(), 256u);
    EXPECT_EQ(request[17], 'T');
}

TEST_P(CaptureLinkOnSegment, RepeatedRepliesGiveOneEntryAndNonRepliesAreDropped) {
    ChildProcess simulator = Simulate(
        {"--devices", "3", "--repeat", "4", "--non-replies", "5", "--exit-after-requests", "1"});
    ASSERT_EQ(Start(segment_->namespaceA()), kDiscoveryStarted);
    ASSERT_TRUE(simulator.WaitForLineStartingWith("answered request 1", kDeadline));
    SendSentinel();
    link_->StopDiscovery();

    std::vector<std::string> expected = Ips(uzsim::GenerateDevices(3));
    expected.emplace_back(kSentinelIp);
    EXPECT_THAT(Ips(table_.Snapshot()), ElementsAreArray(expected));
}

struct TruncationCase {
    std::size_t length;
    // Table entries that the two truncated replies make.
    std::size_t entries;
};

class TruncatedReplies
    : public SegmentFixture,
      public ::testing::WithParamInterface<std::tuple<BackendKind, TruncationCase>> {
  protected:
    TruncatedReplies() : SegmentFixture(std::get<0>(GetParam())) {}
};

// Too short to hold a message code: dropped. From 20 bytes on the working
// copy is completed with zeros and decoded; two 20-byte replies carry the
// same (missing) body and so the same ip. A reply that holds the whole ip
// range gives the device's own ip.
INSTANTIATE_TEST_SUITE_P(
    Lengths, TruncatedReplies,
    ::testing::Combine(::testing::Values(BackendKind::InProcess, BackendKind::Helper),
                       ::testing::Values(TruncationCase{14, 0}, TruncationCase{19, 0},
                                         TruncationCase{20, 1}, TruncationCase{100, 2})),
    [](const auto& info) {
        return BackendName(std::get<0>(info.param)) + "_" +
               std::to_string(std::get<1>(info.param).length);
    });

TEST_P(TruncatedReplies, AreSurvivedAndHandledByLength) {
    const TruncationCase& param = std::get<1>(GetParam());
    ChildProcess simulator =
        Simulate({"--devices", "2", "--truncate-to", std::to_string(param.length),
                  "--truncated-replies", "2", "--exit-after-requests", "1"});
    ASSERT_EQ(Start(segment_->namespaceA()), kDiscoveryStarted);
    ASSERT_TRUE(simulator.WaitForLineStartingWith("answered request 1", kDeadline));
    SendSentinel();
    link_->StopDiscovery();

    const std::vector<DeviceRecord> records = table_.Snapshot();
    ASSERT_EQ(records.size(), 2 + param.entries + 1);
    EXPECT_EQ(FieldText(records[0].ip), uzsim::GeneratedDevice(1).ip);
    EXPECT_EQ(FieldText(records[1].ip), uzsim::GeneratedDevice(2).ip);
    if (param.length >= 36) {
        EXPECT_EQ(FieldText(records[2].ip), uzsim::ExtraDevice(uzsim::ExtraKind::Truncated, 0).ip);
    }
    EXPECT_EQ(FieldText(records.back().ip), kSentinelIp);
}

TEST_P(CaptureLinkOnSegment, RepliesUnderAnotherKeyAreKeptAsTheyDecrypt) {
    ChildProcess simulator =
        Simulate({"--devices", "2", "--wrong-key-replies", "3", "--exit-after-requests", "1"});
    ASSERT_EQ(Start(segment_->namespaceA()), kDiscoveryStarted);
    ASSERT_TRUE(simulator.WaitForLineStartingWith("answered request 1", kDeadline));
    SendSentinel();
    link_->StopDiscovery();

    // Nothing checks the decrypted texts: each reply is an entry of its own
    // bytes, and none of them is the wrong-key device's real ip.
    const std::vector<DeviceRecord> records = table_.Snapshot();
    ASSERT_EQ(records.size(), 2u + 3u + 1u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(Contains(records, uzsim::ExtraDevice(uzsim::ExtraKind::WrongKey, i).ip));
    }
}

// The request sent again on the open capture is answered, and the answers of
// both rounds meet the same table: one entry per device. A sentinel of its
// own after each round shows that round's replies all handled.
TEST_P(CaptureLinkOnSegment, ResentRequestIsAnsweredAndEachDeviceListedOnce) {
    ChildProcess simulator = Simulate({"--devices", "4", "--exit-after-requests", "2"});
    ASSERT_EQ(Start(segment_->namespaceA()), kDiscoveryStarted);
    ASSERT_TRUE(simulator.WaitForLineStartingWith("answered request 1", kDeadline));
    SendSentinel("10.255.255.1");

    ASSERT_EQ(Resend(), kDiscoveryStarted);
    ASSERT_TRUE(simulator.WaitForLineStartingWith("answered request 2", kDeadline))
        << "the second request never reached the simulator";
    SendSentinel("10.255.255.2");
    EXPECT_EQ(simulator.WaitForExit(kDeadline), 0) << simulator.StderrText();
    link_->StopDiscovery();

    std::vector<std::string> expected = Ips(uzsim::GenerateDevices(4));
    expected.emplace_back("10.255.255.1");
    expected.emplace_back("10.255.255.2");
    EXPECT_THAT(Ips(table_.Snapshot()), ElementsAreArray(expected));
}

// The table is emptied between the rounds while the capture runs: the
// devices come back from the answers to the second request alone.
TEST_P(CaptureLinkOnSegment, AnswersToTheResentRequestAreCaptured) {
    ChildProcess simulator = Simulate({"--devices", "3", "--exit-after-requests", "2"});
    ASSERT_EQ(Start(segment_->namespaceA()), kDiscoveryStarted);
    ASSERT_TRUE(simulator.WaitForLineStartingWith("answered request 1", kDeadline));
    SendSentinel("10.255.255.1");
    table_.Clear();

    ASSERT_EQ(Resend(), kDiscoveryStarted);
    ASSERT_TRUE(simulator.WaitForLineStartingWith("answered request 2", kDeadline));
    SendSentinel("10.255.255.2");
    link_->StopDiscovery();

    std::vector<std::string> expected = Ips(uzsim::GenerateDevices(3));
    expected.emplace_back("10.255.255.2");
    EXPECT_THAT(Ips(table_.Snapshot()), ElementsAreArray(expected));
    EXPECT_EQ(link_->ResendRequest(), kCaptureNotRunning);
}

TEST_P(CaptureLinkOnSegment, PinnedInterfaceIsUsedAndAMissingOneGivesNoAdapter) {
    ChildProcess simulator = Simulate({"--devices", "1"});
    EXPECT_EQ(Start(segment_->namespaceA(), {.interfaceNames = {"veth-nonexistent"}}),
              kNoCaptureAdapter);
    EXPECT_EQ(lastStart_.noAdapter, AdapterFailure::PinnedNotOpened);
    link_->StopDiscovery();

    ASSERT_EQ(Start(segment_->namespaceA(), {.interfaceNames = {segment_->interfaceA()}}),
              kDiscoveryStarted);
    EXPECT_TRUE(WaitForIp(uzsim::GeneratedDevice(1).ip));
}

TEST_P(CaptureLinkOnSegment, NoEthernetDeviceGivesNoAdapter) {
    // A namespace of its own holds only the loopback interface.
    const netns::NetworkNamespace lonely;
    EXPECT_EQ(Start(lonely.name()), kNoCaptureAdapter);
    EXPECT_EQ(lastStart_.noAdapter, AdapterFailure::NoEthernetDevice);
    EXPECT_FALSE(link_->localHardwareAddress().has_value());
    link_->StopDiscovery();
}

TEST_P(CaptureLinkOnSegment, StopEndsCaptureAndLaterRepliesAreNotHandled) {
    ChildProcess simulator = Simulate({"--devices", "1", "--exit-after-requests", "1"});
    ASSERT_EQ(Start(segment_->namespaceA()), kDiscoveryStarted);
    ASSERT_TRUE(WaitForIp(uzsim::GeneratedDevice(1).ip));

    // The loop is blocked waiting for frames; stopping must wake it (a hang
    // here runs into the test's timeout).
    link_->StopDiscovery();
    link_->StopDiscovery();

    // A witness on side A sees the late reply arrive where the worker
    // captured before.
    netns::FrameTap witness(segment_->namespaceA(), segment_->interfaceA());
    netns::FrameTap tap(segment_->namespaceB(), segment_->interfaceB());
    const uzsim::BodyCipher cipher(uzsim::KeyMaterialFromText(kKey));
    uzsim::ReplyHeader header;
    header.destination = segment_->addressA();
    header.source = {0x02, 0x5e, 0x00, 0x00, 0x00, 0x02};
    const uzsim::SimulatedDevice late{"10.1.2.3", "late", "t", "o", "s"};
    ASSERT_TRUE(tap.Send(uzsim::BuildReplyFrame(cipher, late, header)));
    ASSERT_EQ(witness.Receive(1, kDeadline).size(), 1u);

    EXPECT_THAT(Ips(table_.Snapshot()), ElementsAreArray({uzsim::GeneratedDevice(1).ip}));
}

}  // namespace
}  // namespace quillscan
