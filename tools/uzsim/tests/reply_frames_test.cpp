// The simulator's reply frames: their encryption against published AES
// vectors, their layout, and that the engine's own decoding recovers every
// text from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillscan/frames.h"
#include "uzsim/device_list.h"
#include "uzsim/reply_frames.h"

namespace quillscan::uzsim {
namespace {

Bytes FromHex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

std::string TextFromHex(std::string_view hex) {
    const Bytes bytes = FromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

Bytes Slice(std::span<const std::uint8_t> frame, std::size_t offset, std::size_t length) {
    return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(offset),
                 frame.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

template <std::size_t N>
std::array<char, N> Padded(const std::string& text) {
    std::array<char, N> field{};
    std::copy(text.begin(), text.end(), field.begin());
    return field;
}

Frame ToFrame(std::span<const std::uint8_t> bytes) {
    Frame frame{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
    return frame;
}

DeviceRecord DecodeWithEngine(std::span<const std::uint8_t> frame, std::string_view keyText) {
    ReplyKeySchedule schedule;
    EXPECT_EQ(PrepareReplyKey(schedule, keyText), 0);
    Frame workingCopy = ToFrame(frame);
    return DecodeDiscoveryReply(schedule, workingCopy);
}

constexpr HardwareAddress kRequester = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr HardwareAddress kInterface = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// ---------------------------------------------------------------------------
// Encryption: NIST SP 800-38A, F.1.1 ECB-AES128.Encrypt. Its key has no zero
// byte, so it can be given as a key text; its four plaintext blocks are laid
// out as the ip, mac and deviceType texts (16 + 16 + 32 bytes).

TEST(ReplyEncryption, MatchesTheNistEcbVectors) {
    const std::string key = TextFromHex("2b7e151628aed2a6abf7158809cf4f3c");
    SimulatedDevice device;
    device.ip = TextFromHex("6bc1bee22e409f96e93d7e117393172a");
    device.mac = TextFromHex("ae2d8a571e03ac9c9eb76fac45af8e51");
    device.deviceType = TextFromHex(
        "30c81c46a35ce411e5fbc1191a0a52ef"
        "f69f2445df4f9b17ad2b417be66c3710");

    const Frame frame = BuildReplyFrame(BodyCipher(KeyMaterialFromText(key)), device,
                                        ReplyHeader{kRequester, kInterface, kReplyCodePair});

    EXPECT_EQ(Slice(frame, 20, 64), FromHex("3ad77bb40d7a3660a89ecaf32466ef97"
                                            "f5d3d58503b9699de785895a96fdbaaf"
                                            "43b1cd7f598ece23881b00e3ed030688"
                                            "7b0c785e27e8ad3f8223207104725dd4"));
}

TEST(ReplyEncryption, KeyMaterialIsTheFirstSixteenBytesZeroFilled) {
    EXPECT_EQ(KeyMaterialFromText("ABCDEFG"),
              (KeyMaterial{'A', 'B', 'C', 'D', 'E', 'F', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(KeyMaterialFromText("0123456789abcdefXYZW"),
              (KeyMaterial{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd',
                           'e', 'f'}));
    EXPECT_EQ(KeyMaterialFromText(""), KeyMaterial{});
    const KeyMaterial material = KeyMaterialFromText("ABCDEFG");
    const KeyMaterial other = OtherKeyMaterial(material);
    for (std::size_t i = 0; i < material.size(); ++i) {
        EXPECT_NE(material[i], other[i]) << "byte " << i;
    }
}

// ---------------------------------------------------------------------------
// Layout outside the encrypted blocks

TEST(ReplyLayout, HeaderAndTailAreAsSent) {
    for (const CodePair code : {CodePair{0x00, 0x06}, CodePair{0x03, 0x03}, CodePair{0xFF, 0x07}}) {
        const Frame frame =
            BuildReplyFrame(BodyCipher(KeyMaterialFromText("ABCDEFG")), GeneratedDevice(7),
                            ReplyHeader{kRequester, kInterface, code});
        const Bytes expectedHeader = {0x02, 0x00, 0x00, 0x00, 0x00,    0x01,   0x02,
                                      0x00, 0x00, 0x00, 0x00, 0x02,    0x88,   0x88,
                                      'P',  'B',  'X',  0x00, code[0], code[1]};
        EXPECT_EQ(Slice(frame, 0, 20), expectedHeader);
        EXPECT_EQ(Slice(frame, 196, 60), Bytes(60, 0)) << "bytes 196..255";
    }
}

TEST(ReplyLayout, TextsLieZeroPaddedInTheirRanges) {
    SimulatedDevice device{"10.1.2.3", "025100000001", "UZ-200", "V2.0.1", "UZ0000000001"};
    const Frame frame = LayOutReply(device, ReplyHeader{});
    EXPECT_EQ(Slice(frame, 20, 16),
              Bytes({'1', '0', '.', '1', '.', '2', '.', '3', 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Slice(frame, 36, 12), Bytes(device.mac.begin(), device.mac.end()));
    EXPECT_EQ(Slice(frame, 52, 6), Bytes(device.deviceType.begin(), device.deviceType.end()));
    EXPECT_EQ(Slice(frame, 84, 6), Bytes(device.osVersion.begin(), device.osVersion.end()));
    EXPECT_EQ(Slice(frame, 116, 12), Bytes(device.serialNumber.begin(), device.serialNumber.end()));
    EXPECT_EQ(Slice(frame, 128, 128), Bytes(128, 0));
}

struct TooLongCase {
    const char* name;
    SimulatedDevice device;
};

class ReplyTooLong : public ::testing::TestWithParam<TooLongCase> {};

TEST_P(ReplyTooLong, IsRefused) {
    EXPECT_THROW((void)LayOutReply(GetParam().device, ReplyHeader{}), std::length_error);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReplyTooLong,
    ::testing::Values(TooLongCase{"Ip", {std::string(17, '1'), "", "", "", ""}},
                      TooLongCase{"Mac", {"", "02:51:00:00:00:01", "", "", ""}},
                      TooLongCase{"DeviceType", {"", "", std::string(33, 'T'), "", ""}},
                      TooLongCase{"OsVersion", {"", "", "", std::string(33, 'V'), ""}},
                      TooLongCase{"SerialNumber", {"", "", "", "", std::string(31, 'S')}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The engine decodes what the simulator builds

struct RoundTripCase {
    const char* name;
    SimulatedDevice device;
};

const char* const kKeyTexts[] = {"ABCDEFG", "a key text of 20 byt", ""};

class ReplyRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ReplyRoundTrip, EngineDecodesTheTexts) {
    const SimulatedDevice& device = GetParam().device;
    for (const char* keyText : kKeyTexts) {
        SCOPED_TRACE(keyText);
        const Frame frame = BuildReplyFrame(BodyCipher(KeyMaterialFromText(keyText)), device,
                                            ReplyHeader{kRequester, kInterface, kReplyCodePair});
        ASSERT_TRUE(IsDiscoveryReply(frame));
        const DeviceRecord record = DecodeWithEngine(frame, keyText);
        // Whole fields: bytes after an embedded zero must arrive as well.
        EXPECT_EQ(record.ip, Padded<17>(device.ip));
        EXPECT_EQ(record.mac, Padded<17>(device.mac));
        EXPECT_EQ(record.deviceType, Padded<33>(device.deviceType));
        EXPECT_EQ(record.osVersion, Padded<33>(device.osVersion));
        EXPECT_EQ(record.serialNumber, Padded<93>(device.serialNumber));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ReplyRoundTrip,
    ::testing::Values(RoundTripCase{"Generated", GeneratedDevice(1)}, RoundTripCase{"Empty", {}},
                      RoundTripCase{"FullWidth",
                                    {"192.168.100.2000", "0123456789ABCDEF", std::string(32, 'T'),
                                     std::string(32, 'V'), std::string(30, 'S')}},
                      RoundTripCase{
                          "HighAndZeroBytes",
                          {std::string("10.0.0.1\0tail", 13), "\xff\xfe\x80",
                           "\xe4\xb8\xad\xe6\x96\x87", std::string("\0\x01\x02", 3), "SN\xa9"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyRoundTrip, WrongKeyDoesNotDecodeToTheTexts) {
    const SimulatedDevice device = GeneratedDevice(1);
    const KeyMaterial right = KeyMaterialFromText("ABCDEFG");
    const Frame frame = BuildReplyFrame(BodyCipher(OtherKeyMaterial(right)), device,
                                        ReplyHeader{kRequester, kInterface, kReplyCodePair});
    const DeviceRecord record = DecodeWithEngine(frame, "ABCDEFG");
    EXPECT_NE(record.ip, Padded<17>(device.ip));
    EXPECT_NE(record.serialNumber, Padded<93>(device.serialNumber));
}

// ---------------------------------------------------------------------------
// Requests

TEST(DiscoveryRequestRecognition, AcceptsTheEnginesRequest) {
    for (const auto& address :
         {std::optional<HardwareAddress>(kRequester), std::optional<HardwareAddress>()}) {
        const Frame request = BuildDiscoveryRequest(address);
        EXPECT_TRUE(IsDiscoveryRequest(request));
        EXPECT_EQ(RequestSource(request), address.value_or(HardwareAddress{2, 2, 2, 2, 2, 2}));
        // The mark and code are all that is needed; the zero tail is not.
        EXPECT_TRUE(IsDiscoveryRequest(std::span(request).first(20)));
    }
}

TEST(DiscoveryRequestRecognition, RejectsAnyOtherFrame) {
    const Frame request = BuildDiscoveryRequest(kRequester);
    for (const std::size_t offset : {12, 13, 14, 15, 16, 18, 19}) {
        Frame changed = request;
        changed[offset] ^= 0x01;
        EXPECT_FALSE(IsDiscoveryRequest(changed)) << "byte " << offset;
    }
    EXPECT_FALSE(IsDiscoveryRequest(std::span(request).first(19)));
    EXPECT_FALSE(IsDiscoveryRequest({}));
    // A reply is not a request, whatever its header says.
    EXPECT_FALSE(IsDiscoveryRequest(LayOutReply(GeneratedDevice(1), ReplyHeader{})));
}

// ---------------------------------------------------------------------------
// Parsing of addresses and code pairs

TEST(ParseHardwareAddress, ReadsTheThreeForms) {
    const HardwareAddress expected = {0x02, 0x51, 0x00, 0xAB, 0xcd, 0x0F};
    for (const char* text : {"02:51:00:ab:CD:0f", "02-51-00-AB-cd-0F", "025100abcd0f"}) {
        EXPECT_EQ(ParseHardwareAddress(text), expected) << text;
    }
    for (const char* text :
         {"", "02:51:00:ab:cd", "02:51:00:ab:cd:0g", "02:51-00:ab:cd:0f", "025100abcd0",
          "025100abcd0f0", "02.51.00.ab.cd.0f", "10.0.0.1", "0251 0abcd0f"}) {
        EXPECT_EQ(ParseHardwareAddress(text), std::nullopt) << text;
    }
}

TEST(ParseCodePair, ReadsTwoHexBytes) {
    EXPECT_EQ(ParseCodePair("00,06"), (CodePair{0x00, 0x06}));
    EXPECT_EQ(ParseCodePair("ff,07"), (CodePair{0xFF, 0x07}));
    EXPECT_EQ(ParseCodePair("0A,Fc"), (CodePair{0x0A, 0xFC}));
    for (const char* text :
         {"", "0006", "00,6", "00,006", "00;06", "0x0,06", "gg,00", ",", "00,"}) {
        EXPECT_EQ(ParseCodePair(text), std::nullopt) << text;
    }
}

// ---------------------------------------------------------------------------
// The answer to one request

class Answer : public ::testing::Test {
  protected:
    static constexpr const char* kKey = "ABCDEFG";
    const Frame request_ = BuildDiscoveryRequest(kRequester);
    const std::vector<SimulatedDevice> devices_ = GenerateDevices(3);

    [[nodiscard]] std::vector<Bytes> Build(const AnswerPlan& plan) const {
        return BuildAnswer(plan, devices_, KeyMaterialFromText(kKey), kInterface, request_);
    }

    static std::string DecodedIp(const Bytes& frame) {
        return std::string(FieldText(DecodeWithEngine(frame, kKey).ip));
    }
};

TEST_F(Answer, OneReplyPerDeviceToTheRequester) {
    const std::vector<Bytes> answer = Build(AnswerPlan{});
    ASSERT_EQ(answer.size(), devices_.size());
    for (std::size_t i = 0; i < answer.size(); ++i) {
        ASSERT_EQ(answer[i].size(), kFrameSize);
        EXPECT_EQ(Slice(answer[i], 0, 6), Bytes(kRequester.begin(), kRequester.end()));
        // The generated mac text names the frame's source.
        const HardwareAddress source = *ParseHardwareAddress(devices_[i].mac);
        EXPECT_EQ(Slice(answer[i], 6, 6), Bytes(source.begin(), source.end()));
        EXPECT_EQ(DecodedIp(answer[i]), devices_[i].ip);
    }
}

TEST_F(Answer, SourceFallsBackToTheInterface) {
    AnswerPlan plan;
    plan.sourceFromInterface = true;
    for (const Bytes& frame : Build(plan)) {
        EXPECT_EQ(Slice(frame, 6, 6), Bytes(kInterface.begin(), kInterface.end()));
    }
    // A mac text that is no address cannot be the source.
    const std::vector<Bytes> answer =
        BuildAnswer(AnswerPlan{}, {SimulatedDevice{"10.9.9.9", "not an address", "", "", ""}},
                    KeyMaterialFromText(kKey), kInterface, request_);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(Slice(answer[0], 6, 6), Bytes(kInterface.begin(), kInterface.end()));
}

TEST_F(Answer, RepeatSendsWholeRoundsInOrder) {
    AnswerPlan plan;
    plan.repeat = 3;
    plan.nonReplies = 1;
    const std::vector<Bytes> answer = Build(plan);
    ASSERT_EQ(answer.size(), 3 * (devices_.size() + 1));
    const std::size_t round = devices_.size() + 1;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        EXPECT_EQ(answer[i], answer[i % round]) << "frame " << i;
    }
}

TEST_F(Answer, CodePairOfTheReplies) {
    AnswerPlan plan;
    plan.codePair = {0x02, 0x04};
    for (const Bytes& frame : Build(plan)) {
        EXPECT_EQ(frame[18], 0x02);
        EXPECT_EQ(frame[19], 0x04);
    }
}

TEST_F(Answer, ExtraFramesFollowTheRepliesInTheirOwnRanges) {
    AnswerPlan plan;
    plan.wrongKeyReplies = 2;
    plan.truncateTo = 100;
    plan.truncatedReplies = 2;
    plan.nonReplies = 6;
    const std::vector<Bytes> answer = Build(plan);
    ASSERT_EQ(answer.size(), 3u + 2 + 2 + 6);

    std::set<std::string> wrongKeyIps;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(answer[i].size(), kFrameSize);
        EXPECT_EQ(DecodedIp(answer[i]), devices_[i].ip);
    }
    for (std::size_t i = 3; i < 5; ++i) {
        EXPECT_EQ(answer[i].size(), kFrameSize);
        EXPECT_TRUE(IsDiscoveryReply(ToFrame(answer[i])));
        const DeviceRecord garbled = DecodeWithEngine(answer[i], kKey);
        EXPECT_NE(FieldText(garbled.ip), ExtraDevice(ExtraKind::WrongKey, i - 3).ip);
        wrongKeyIps.insert(std::string(garbled.ip.data(), 16));
    }
    EXPECT_EQ(wrongKeyIps.size(), 2u) << "two wrong-key replies decode to one ip";
    for (std::size_t i = 5; i < 7; ++i) {
        EXPECT_EQ(answer[i].size(), 100u);
        // 100 bytes hold the ip, the mac and the device type whole.
        const DeviceRecord record = DecodeWithEngine(answer[i], kKey);
        const SimulatedDevice expected = ExtraDevice(ExtraKind::Truncated, i - 5);
        EXPECT_EQ(FieldText(record.ip), expected.ip);
        EXPECT_EQ(FieldText(record.deviceType), expected.deviceType);
    }
    for (std::size_t i = 7; i < answer.size(); ++i) {
        EXPECT_EQ(answer[i].size(), kFrameSize);
        EXPECT_NE(unsigned{answer[i][18]} + unsigned{answer[i][19]}, 6u) << "frame " << i;
        EXPECT_EQ(DecodedIp(answer[i]), ExtraDevice(ExtraKind::NonReply, i - 7).ip);
    }
}

TEST_F(Answer, TruncateAloneCutsEveryFrame) {
    AnswerPlan plan;
    plan.truncateTo = 14;
    plan.wrongKeyReplies = 1;
    plan.nonReplies = 1;
    const std::vector<Bytes> answer = Build(plan);
    ASSERT_EQ(answer.size(), 5u);
    for (const Bytes& frame : answer) {
        EXPECT_EQ(frame.size(), 14u);
        EXPECT_EQ(Slice(frame, 0, 6), Bytes(kRequester.begin(), kRequester.end()));
    }
}

TEST_F(Answer, RefusesLengthsThatCannotBeSent) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{13}, std::size_t{257}}) {
        AnswerPlan plan;
        plan.truncateTo = length;
        EXPECT_THROW((void)Build(plan), std::invalid_argument) << length;
    }
}

TEST(ExtraDevices, EachKindHasItsOwnRange) {
    EXPECT_EQ(ExtraDevice(ExtraKind::NonReply, 0).ip, "10.208.0.1");
    EXPECT_EQ(ExtraDevice(ExtraKind::Truncated, 0).ip, "10.224.0.1");
    EXPECT_EQ(ExtraDevice(ExtraKind::WrongKey, 0).ip, "10.240.0.1");
    EXPECT_EQ(ExtraDevice(ExtraKind::WrongKey, 256).ip, "10.240.1.1");
    for (const std::size_t n : {std::size_t{0}, std::size_t{50'000}}) {
        const SimulatedDevice device = ExtraDevice(ExtraKind::NonReply, n);
        EXPECT_NE(device.ip, GeneratedDevice(n + 1).ip);
    }
}

}  // namespace
}  // namespace quillscan::uzsim
