// quillscan-uzsim on side B of a segment, driven with raw frames from side A:
// it answers exactly as configured, records the request, and goes away with
// the fixture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "netns/fixture.h"
#include "quillscan/frames.h"
#include "uzsim/device_list.h"
#include "uzsim/reply_frames.h"

namespace quillscan::netns {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Given both to the simulator and to Decode; the decoded texts match only while the two use the
// same key.
constexpr const char* kKey = "QSTESTK";
constexpr auto kDeadline = 30s;
// After the simulator reports an answer as sent, anything more would be
// in flight for well under this.
constexpr auto kStragglerWindow = 300ms;

std::vector<std::uint8_t> Bytes(const Frame& frame) {
    return {frame.begin(), frame.end()};
}

DeviceRecord Decode(const FrameBytes& bytes) {
    ReplyKeySchedule schedule;
    EXPECT_EQ(PrepareReplyKey(schedule, kKey), 0);
    Frame workingCopy{};
    // Copies at most one whole frame. A 60-byte reply fills the first 60 bytes and leaves the rest
    // zero, so a truncated frame can go through the same decoder. The received bytes stay
    // unchanged for later checks.
    std::copy_n(bytes.begin(), std::min(bytes.size(), workingCopy.size()), workingCopy.begin());
    return DecodeDiscoveryReply(schedule, workingCopy);
}

std::string DecodedIp(const FrameBytes& bytes) {
    // The text is copied into a string before the temporary record ends with this statement.
    return std::string(FieldText(Decode(bytes).ip));
}

bool PassesAcceptance(const FrameBytes& bytes) {
    // The size test comes first because index 19 needs at least 20 bytes. Both 00,06 and 03,03 add
    // up to 6 and pass. The sum is wider than a byte, so FF,07 gives 262 and is refused instead of
    // wrapping round to 6.
    return bytes.size() >= 20 && unsigned{bytes[18]} + unsigned{bytes[19]} == 6;
}

std::vector<std::uint8_t> Slice(const FrameBytes& bytes, std::size_t offset, std::size_t length) {
    // The caller must make sure that offset + length does not pass the end of the frame, as the
    // iterators are not checked.
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

std::vector<std::uint8_t> AddressBytes(const MacAddress& address) {
    return {address.begin(), address.end()};
}

// A file in the test's temporary directory, removed with the object.
class TempFile {
  public:
    // Only forms the path and creates no file. The pid keeps test processes running side by side
    // apart, but two objects with the same stem in one process would share a path.
    explicit TempFile(const std::string& stem)
        : path_(std::filesystem::path(::testing::TempDir()) /
                (stem + "-" + std::to_string(getpid()))) {}
    ~TempFile() {
        std::error_code ignored;
        // The overload with an error code does not throw, as a destructor requires, and a file
        // that was never written is not an error.
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Gives each test a fresh segment and a tap on side A. The helpers build a request from A's
// address, send it and collect the answer; each test starts its own simulator, because the options
// differ.
class SimulatorOnSegment : public NetnsTest {
  protected:
    void SetUp() override {
        NetnsTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be looked for here. The optionals then stay empty, which is fine because the test body
        // does not run.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        segment_.emplace();
        tap_.emplace(segment_->namespaceA(), segment_->interfaceA());
    }

    [[nodiscard]] Frame RequestFromA() const {
        return BuildDiscoveryRequest(HardwareAddress(segment_->addressA()));
    }

    // A failing ASSERT leaves only this helper; the test goes on and fails again when no answer
    // arrives.
    void SendRequest(const Frame& request) { ASSERT_TRUE(tap_->Send(request)); }

    // The frames of one answer of `count` frames: all of them, then nothing
    // more once the simulator has reported the answer as sent.
    std::vector<FrameBytes> ReceiveAnswer(ChildProcess& simulator, std::size_t number,
                                          std::size_t count) {
        // Frames are read first, then the simulator's own report is awaited, and only then does
        // the short straggler window start. Starting it earlier could end it while the simulator
        // was still sending.
        std::vector<FrameBytes> frames = tap_->Receive(count, kDeadline);
        EXPECT_TRUE(simulator.WaitForLine("answered request " + std::to_string(number) + " with " +
                                              std::to_string(count) + " frames",
                                          kDeadline))
            << simulator.StderrText();
        // With no practical limit on the count, the time window ends this read. Surplus frames are
        // appended to the result, so the caller's size check catches them.
        const std::vector<FrameBytes> more =
            tap_->Receive(std::numeric_limits<std::size_t>::max(), kStragglerWindow);
        frames.insert(frames.end(), more.begin(), more.end());
        return frames;
    }

    // Declared first: torn down last, after the simulator and the tap.
    std::optional<VirtualSegment> segment_;
    // Optional so that SetUp can leave it empty and a test can replace it with a tap that has
    // other options.
    std::optional<FrameTap> tap_;
};

TEST_F(SimulatorOnSegment, AnswersWithExactlyTheConfiguredDevices) {
    ChildProcess simulator = StartSimulator(*segment_, kKey, {"--devices", "3"});
    SendRequest(RequestFromA());
    const std::vector<FrameBytes> frames = ReceiveAnswer(simulator, 1, 3);
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // Generated devices count from 1, so the frame at index 2 must carry device 3 and the
        // source address 02:51:00:00:00:03. This also fixes the order in which the frames arrive.
        const uzsim::SimulatedDevice expected = uzsim::GeneratedDevice(i + 1);
        // Fatal, because the slices below rely on a full frame.
        ASSERT_EQ(frames[i].size(), kFrameSize);
        EXPECT_EQ(Slice(frames[i], 0, 6), AddressBytes(segment_->addressA()));
        EXPECT_EQ(Slice(frames[i], 6, 6),
                  (std::vector<std::uint8_t>{0x02, 0x51, 0x00, 0x00, 0x00,
                                             static_cast<std::uint8_t>(i + 1)}));
        // Bytes 12 and 13 are the EtherType, 14 to 16 the mark "PBX", 17 a zero, and 18 and 19 the
        // code pair 00,06.
        EXPECT_EQ(Slice(frames[i], 12, 8),
                  (std::vector<std::uint8_t>{0x88, 0x88, 'P', 'B', 'X', 0x00, 0x00, 0x06}));
        const DeviceRecord record = Decode(frames[i]);
        EXPECT_EQ(FieldText(record.ip), expected.ip);
        EXPECT_EQ(FieldText(record.mac), expected.mac);
        EXPECT_EQ(FieldText(record.deviceType), expected.deviceType);
        EXPECT_EQ(FieldText(record.osVersion), expected.osVersion);
        EXPECT_EQ(FieldText(record.serialNumber), expected.serialNumber);
    }
}

TEST_F(SimulatorOnSegment, SendsTheTextsOfADeviceFileByteForByte) {
    TempFile devices("uzsim-devices.json");
    {
        std::ofstream file(devices.path());
        file << R"([{"ip": "10.1.1.1", "mac": "0251AABBCCDD", "deviceType": "UZ-X",
                     "osVersion": {"hex": "ff00fe"}, "serialNumber": "\u00e9"},
                    {"ip": "192.168.100.200X", "serialNumber": "SN-2"}])";
    }
    ChildProcess simulator = StartSimulator(
        *segment_, kKey, {"--device-file", devices.path().string(), "--code-pair", "03,03"});
    SendRequest(RequestFromA());
    const std::vector<FrameBytes> frames = ReceiveAnswer(simulator, 1, 2);
    ASSERT_EQ(frames.size(), 2u);

    const DeviceRecord first = Decode(frames[0]);
    EXPECT_EQ(FieldText(first.ip), "10.1.1.1");
    // The source address is taken from the mac text, so 0251AABBCCDD becomes 02:51:AA:BB:CC:DD.
    EXPECT_EQ(Slice(frames[0], 6, 6),
              (std::vector<std::uint8_t>{0x02, 0x51, 0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(FieldText(first.deviceType), "UZ-X");
    // The text has a zero byte inside, so four raw bytes are compared: the three given and the
    // zero after them. The explicit length is needed on the right as well, since a string built
    // from the bare literal would end at its first zero.
    EXPECT_EQ(std::string(first.osVersion.data(), 4), std::string("\xff\0\xfe\0", 4));
    EXPECT_EQ(FieldText(first.serialNumber), "\xc3\xa9");
    EXPECT_EQ(frames[0][18], 0x03);
    EXPECT_EQ(frames[0][19], 0x03);

    // Sixteen characters, no zero byte in the range; no address in the mac
    // text, so the frame comes from the interface.
    const DeviceRecord second = Decode(frames[1]);
    EXPECT_EQ(FieldText(second.ip), "192.168.100.200X");
    EXPECT_EQ(Slice(frames[1], 6, 6), AddressBytes(segment_->addressB()));
    EXPECT_EQ(FieldText(second.serialNumber), "SN-2");
}

TEST_F(SimulatorOnSegment, RecordsTheRequestByteForByteAndExits) {
    TempFile record("uzsim-request.bin");
    ChildProcess simulator =
        StartSimulator(*segment_, kKey,
                       {"--record-request", record.path().string(), "--exit-after-requests", "1"});
    // The engine's request with a hardware address, so every byte is known.
    const Frame request = RequestFromA();
    SendRequest(request);
    // The record is read only after the process has ended, when its writing is finished.
    ASSERT_EQ(simulator.WaitForExit(kDeadline), 0) << simulator.StderrText();

    std::ifstream file(record.path(), std::ios::binary);
    const std::vector<std::uint8_t> recorded{std::istreambuf_iterator<char>(file),
                                             std::istreambuf_iterator<char>()};
    EXPECT_EQ(recorded, Bytes(request));
    // Exiting after one request must not cost the answer: the frame still has to reach side A
    // although its sender is gone.
    EXPECT_EQ(tap_->Receive(1, kDeadline).size(), 1u);
}

TEST_F(SimulatorOnSegment, IgnoresFramesThatAreNotRequests) {
    ChildProcess simulator = StartSimulator(*segment_, kKey, {"--devices", "1"});
    // Each of the three frames is a good request with a single byte changed: the mark becomes
    // "PBY", the code's second byte takes the value a reply carries, or the EtherType's low byte
    // becomes 0x89.
    Frame wrongMark = RequestFromA();
    wrongMark[16] = 'Y';
    Frame reply = RequestFromA();
    reply[19] = 0x06;
    Frame otherEtherType = RequestFromA();
    otherEtherType[13] = 0x89;
    for (const Frame& frame : {wrongMark, reply, otherEtherType}) {
        SendRequest(frame);
    }
    // Handled in order: when the real request is answered as the first,
    // the others were seen and passed over.
    SendRequest(RequestFromA());
    EXPECT_EQ(ReceiveAnswer(simulator, 1, 1).size(), 1u);
    // Comparing the complete output shows that no ignored frame produced a line of its own.
    EXPECT_EQ(simulator.StdoutLines(),
              (std::vector<std::string>{"ready", "answered request 1 with 1 frames"}));
}

TEST_F(SimulatorOnSegment, AnswersEachRequestToItsSource) {
    ChildProcess simulator = StartSimulator(*segment_, kKey, {"--devices", "2"});
    SendRequest(RequestFromA());
    EXPECT_EQ(ReceiveAnswer(simulator, 1, 2).size(), 2u);

    // Without a hardware address the engine sends from the placeholder.
    SendRequest(BuildDiscoveryRequest(std::nullopt));
    const std::vector<FrameBytes> frames = ReceiveAnswer(simulator, 2, 2);
    ASSERT_EQ(frames.size(), 2u);
    for (const FrameBytes& frame : frames) {
        // Parentheses make six bytes of 0x02, the placeholder address. The second answer must
        // follow the source in its own request, not the address remembered from the first.
        EXPECT_EQ(Slice(frame, 0, 6), (std::vector<std::uint8_t>(6, 0x02)));
    }
}

TEST_F(SimulatorOnSegment, SendsTheConfiguredFaultyFrames) {
    ChildProcess simulator =
        StartSimulator(*segment_, kKey,
                       {"--devices", "2", "--wrong-key-replies", "1", "--truncate-to", "60",
                        "--truncated-replies", "2", "--non-replies", "2", "--repeat", "2"});
    SendRequest(RequestFromA());
    // Each round has 2 devices, 1 wrong-key reply, 2 truncated replies and 2 non-replies, which is
    // 7 frames; two rounds make 14.
    const std::vector<FrameBytes> frames = ReceiveAnswer(simulator, 1, 14);
    ASSERT_EQ(frames.size(), 14u);

    // A multiset keeps repeats, so the counts below show that each device came once in each of the
    // two rounds.
    std::multiset<std::string> decodedIps;
    std::size_t truncated = 0;
    std::size_t rejected = 0;
    for (const FrameBytes& frame : frames) {
        if (frame.size() == 60) {
            ++truncated;
        } else {
            EXPECT_EQ(frame.size(), kFrameSize);
        }
        if (!PassesAcceptance(frame)) {
            ++rejected;
            EXPECT_THAT(DecodedIp(frame), HasSubstr("10.208."));
        }
        decodedIps.insert(DecodedIp(frame));
    }
    EXPECT_EQ(truncated, 4u);  // two per round; a veth does not pad short frames
    EXPECT_EQ(rejected, 4u);
    EXPECT_EQ(decodedIps.count("10.0.0.1"), 2u);
    EXPECT_EQ(decodedIps.count("10.0.0.2"), 2u);
    // The ip of a truncated reply arrives whole within its first 60 bytes.
    EXPECT_EQ(decodedIps.count("10.224.0.1"), 2u);
    EXPECT_EQ(decodedIps.count("10.240.0.1"), 0u);  // under the wrong key it is garbled
}

TEST_F(SimulatorOnSegment, BurstOfFiftyThousandRepliesArrivesWhole) {
    constexpr std::size_t kCount = 50'000;
    // Room for the whole burst, however slowly this process reads.
    tap_.emplace(segment_->namespaceA(), segment_->interfaceA(),
                 FrameTapOptions{.bufferBytes = 160 * 1024 * 1024});
    ChildProcess simulator =
        StartSimulator(*segment_, kKey, {"--devices", std::to_string(kCount), "--burst"});
    SendRequest(RequestFromA());
    const std::vector<FrameBytes> frames = ReceiveAnswer(simulator, 1, kCount);
    // Checked before the count, so that a shortage caused by the tap's own buffer can be told from
    // frames that were not sent.
    EXPECT_EQ(tap_->DroppedFrames(), 0u);
    ASSERT_EQ(frames.size(), kCount);
    // ECB: distinct ip texts give distinct first blocks.
    std::set<std::vector<std::uint8_t>> firstBlocks;
    for (const FrameBytes& frame : frames) {
        firstBlocks.insert(Slice(frame, 20, 16));
    }
    EXPECT_EQ(firstBlocks.size(), kCount);
}

TEST_F(SimulatorOnSegment, EndsCleanlyOnSigterm) {
    ChildProcess simulator = StartSimulator(*segment_, kKey, {});
    // Zero means that the simulator handled the signal and exited by itself; dying from SIGTERM
    // would be reported as 128 + 15 = 143.
    EXPECT_EQ(simulator.Terminate(), 0);
}

TEST_F(SimulatorOnSegment, FailsToStartOnAMissingInterface) {
    try {
        (void)StartSimulator(segment_->namespaceB(), "no-such-if", kKey, {});
        // FAIL returns from the test without throwing, so the handler below does not catch it.
        FAIL() << "started";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("no-such-if"));
    }
}

using SimulatorLifetime = NetnsTest;

TEST_F(SimulatorLifetime, FixtureLeavesNoNamespaceOrProcessBehind) {
    pid_t pid = 0;
    std::vector<std::string> made;
    {
        const VirtualSegment segment;
        // Declared after the segment and therefore destroyed first: the process has ended before
        // its namespaces are removed.
        ChildProcess simulator = StartSimulator(segment, kKey, {"--devices", "1"});
        pid = simulator.pid();
        made = {segment.namespaceA(), segment.namespaceB()};
        EXPECT_THAT(OwnNamespaces(), Contains(made[1]));
    }
    // Signal 0 sends nothing and only asks whether the pid exists. A zombie would still be found,
    // so ESRCH shows that the child was reaped as well as ended.
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH);
    for (const std::string& name : made) {
        EXPECT_THAT(ListNamespaces(), Not(Contains(name)));
    }
}

}  // namespace
}  // namespace quillscan::netns
