// The discovery request byte for byte, the acceptance test of replies, and
// the decoding of a reply body into a DeviceRecord.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "engine_test_support.h"
#include "quillscan/frames.h"

namespace quillscan {
namespace {

using test::Block;
using test::KeyMaterial;

// ---------------------------------------------------------------------------
// Discovery request

struct RequestCase {
    const char* name;
    std::optional<HardwareAddress> localHardwareAddress;
    Frame expected;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class DiscoveryRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(DiscoveryRequest, IsTheLiteralFrame) {
    const Frame request = BuildDiscoveryRequest(GetParam().localHardwareAddress);
    static_assert(std::tuple_size_v<Frame> == 256);
    EXPECT_EQ(request, GetParam().expected);
    for (std::size_t i = 20; i < request.size(); ++i) {
        ASSERT_EQ(request[i], 0) << "byte " << i;
    }
}

TEST_P(DiscoveryRequest, IsNotTakenForAReply) {
    // The adapter also captures its own broadcast.
    EXPECT_FALSE(IsDiscoveryReply(BuildDiscoveryRequest(GetParam().localHardwareAddress)));
}

// The remaining 236 bytes of each literal are zero by aggregate initialisation.
INSTANTIATE_TEST_SUITE_P(
    Frames, DiscoveryRequest,
    ::testing::Values(
        RequestCase{"AddressPresent", HardwareAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
                    Frame{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x11, 0x22, 0x33,
                          0x44, 0x55, 0x88, 0x88, 0x50, 0x42, 0x58, 0x54, 0x00, 0x05}},
        RequestCase{"AddressAbsent", std::nullopt,
                    Frame{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x02, 0x02, 0x02,
                          0x02, 0x02, 0x88, 0x88, 0x50, 0x42, 0x58, 0x46, 0x00, 0x05}},
        // Present is present even when the address bytes are all zero.
        RequestCase{"AddressPresentAllZero", HardwareAddress{},
                    Frame{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x88, 0x88, 0x50, 0x42, 0x58, 0x54, 0x00, 0x05}},
        // An address that looks like the placeholder is still flagged "T".
        RequestCase{"AddressPresentLikePlaceholder",
                    HardwareAddress{0x02, 0x02, 0x02, 0x02, 0x02, 0x02},
                    Frame{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x02, 0x02, 0x02,
                          0x02, 0x02, 0x88, 0x88, 0x50, 0x42, 0x58, 0x54, 0x00, 0x05}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Acceptance test

struct CodeCase {
    std::uint8_t byte18;
    std::uint8_t byte19;
    bool accepted;
};

std::string CodeName(const ::testing::TestParamInfo<CodeCase>& info) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name = info.param.accepted ? "Accepts" : "Rejects";
    for (const std::uint8_t byte : {info.param.byte18, info.param.byte19}) {
        name += '_';
        name += kHex[byte >> 4];
        name += kHex[byte & 0xF];
    }
    return name;
}

void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << static_cast<int>(c.byte18) << "+" << static_cast<int>(c.byte19);
}

class MessageCode : public ::testing::TestWithParam<CodeCase> {};

// Only bytes 18 and 19 count: the same pair gives the same answer whatever
// the addresses, the EtherType, bytes 14..17 or the body hold.
TEST_P(MessageCode, DecidesAloneWhateverTheRestHolds) {
    Frame zeros{};
    Frame ones{};
    ones.fill(0xFF);
    Frame request = BuildDiscoveryRequest(HardwareAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    Frame pattern = test::PatternFrame();
    std::mt19937 random(1234);
    Frame noise{};
    for (auto& byte : noise) {
        byte = static_cast<std::uint8_t>(random());
    }
    for (Frame* frame : {&zeros, &ones, &request, &pattern, &noise}) {
        (*frame)[18] = GetParam().byte18;
        (*frame)[19] = GetParam().byte19;
        EXPECT_EQ(IsDiscoveryReply(*frame), GetParam().accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MessageCode,
    ::testing::Values(
        // Every pair that adds up to 6.
        CodeCase{0x00, 0x06, true}, CodeCase{0x01, 0x05, true}, CodeCase{0x02, 0x04, true},
        CodeCase{0x03, 0x03, true}, CodeCase{0x04, 0x02, true}, CodeCase{0x05, 0x01, true},
        CodeCase{0x06, 0x00, true},
        // The request's own code, near misses and an empty frame.
        CodeCase{0x00, 0x05, false}, CodeCase{0x00, 0x07, false}, CodeCase{0x00, 0x00, false},
        CodeCase{0x03, 0x04, false}, CodeCase{0x07, 0x00, false}, CodeCase{0x06, 0x06, false},
        // Sums of 262: 6 once cut to 8 bits, and 6 if FF were read as -1.
        CodeCase{0xFF, 0x07, false}, CodeCase{0x07, 0xFF, false}, CodeCase{0x83, 0x83, false},
        CodeCase{0x80, 0x86, false}, CodeCase{0xFE, 0x08, false},
        // A code of 6 in either byte alone, with the other one set.
        CodeCase{0x06, 0xFF, false}, CodeCase{0xFF, 0xFF, false}),
    CodeName);

// ---------------------------------------------------------------------------
// Decoding

// The key text of the devices is seven capital letters.
constexpr std::string_view kDeviceKeyText = "QUILLSC";
constexpr KeyMaterial kDeviceKeyMaterial = {'Q', 'U', 'I', 'L', 'L', 'S', 'C'};

struct ReplyTexts {
    const char* name;
    std::string_view ip;
    std::string_view mac;
    std::string_view deviceType;
    std::string_view osVersion;
    std::string_view serialNumber;
};

using PlainBlocks = std::array<std::uint8_t, 176>;

PlainBlocks LayOut(const ReplyTexts& texts) {
    PlainBlocks plain{};
    const auto put = [&plain](std::size_t frameOffset, std::size_t length, std::string_view text) {
        ASSERT_LE(text.size(), length);
        std::copy(text.begin(), text.end(), plain.begin() + (frameOffset - kReplyBodyOffset));
    };
    put(20, 16, texts.ip);
    put(36, 16, texts.mac);
    put(52, 32, texts.deviceType);
    put(84, 32, texts.osVersion);
    put(116, 30, texts.serialNumber);
    return plain;
}

// A reply as a device would send it: bytes 20..195 encrypted block by block
// under `key`, straight through EVP; the last ten body bytes are whatever the
// device left there.
Frame DeviceReply(const KeyMaterial& key, const PlainBlocks& plain, std::uint8_t pattern = 0) {
    Frame frame = test::PatternFrame(pattern);
    frame[18] = 0x00;
    frame[19] = 0x06;
    for (std::size_t block = 0; block < plain.size() / 16; ++block) {
        Block in{};
        std::memcpy(in.data(), plain.data() + block * 16, 16);
        const Block out = test::ReferenceEncrypt(key, in);
        std::memcpy(frame.data() + kReplyBodyOffset + block * 16, out.data(), 16);
    }
    return frame;
}

void PrintTo(const ReplyTexts& c, std::ostream* os) {
    *os << c.name;
}

class ReplyDecoding : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(PrepareReplyKey(schedule_, kDeviceKeyText), 0); }

    ReplyKeySchedule schedule_;
};

class EncryptedReply : public ReplyDecoding, public ::testing::WithParamInterface<ReplyTexts> {};

TEST_P(EncryptedReply, DecodesToExactlyItsTexts) {
    const ReplyTexts& texts = GetParam();
    const Frame captured = DeviceReply(kDeviceKeyMaterial, LayOut(texts));
    ASSERT_TRUE(IsDiscoveryReply(captured));

    Frame workingCopy = captured;
    const DeviceRecord record = DecodeDiscoveryReply(schedule_, workingCopy);

    EXPECT_EQ(FieldText(record.ip), texts.ip);
    EXPECT_EQ(FieldText(record.mac), texts.mac);
    EXPECT_EQ(FieldText(record.deviceType), texts.deviceType);
    EXPECT_EQ(FieldText(record.osVersion), texts.osVersion);
    EXPECT_EQ(FieldText(record.serialNumber), texts.serialNumber);
    // Every other byte of the record is zero.
    EXPECT_EQ(record, test::MakeRecord(texts.ip, texts.mac, texts.deviceType, texts.osVersion,
                                       texts.serialNumber));
    // The body was decrypted in place on the way.
    EXPECT_EQ(workingCopy, test::ReferenceDecryptBody(kDeviceKeyMaterial, captured));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, EncryptedReply,
    ::testing::Values(ReplyTexts{"Typical", "192.168.1.20", "001A2B3C4D5E", "UZ-2400",
                                 "4.2.1 build 77", "SN0012345678"},
                      // Each text as long as its range: no zero byte inside the body.
                      ReplyTexts{"FullRanges", "fe80::1234:5678a", "00-1A-2B-3C-4D-5",
                                 "UZ-7000 RACK MOUNT DUAL PSU ED.2",
                                 "Firmware 12.04.0007 (2026-11-30)",
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
                      // Bytes above 127 are stored as they come.
                      ReplyTexts{"EightBit", "10.0.0.1", "\xC3\xA9\xFF\x80", "UZ-\xE4\xF6\xFC",
                                 "\x7F\x81", "\xFE\xFD\xFC"},
                      ReplyTexts{"Empty", "", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes after the first zero byte of a range are copied too: the record holds
// each range byte for byte, and only the record's own tail supplies the zero.
TEST_F(ReplyDecoding, FieldsHoldTheirRangesByteForByte) {
    PlainBlocks plain{};
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // No zero byte anywhere; bytes above 127 included.
        plain[i] = static_cast<std::uint8_t>(1 + (i * 53) % 255);
    }
    PlainBlocks withZeros = plain;
    for (const std::size_t offset : {20 + 8, 36 + 0, 52 + 31, 84 + 5, 116 + 29}) {
        withZeros[offset - kReplyBodyOffset] = 0;
    }

    for (const PlainBlocks* body : {&plain, &withZeros}) {
        Frame workingCopy = DeviceReply(kDeviceKeyMaterial, *body);
        const DeviceRecord record = DecodeDiscoveryReply(schedule_, workingCopy);
        const auto check = [body](const auto& field, std::size_t offset, std::size_t length) {
            for (std::size_t i = 0; i < field.size(); ++i) {
                const std::uint8_t expected =
                    i < length ? (*body)[offset - kReplyBodyOffset + i] : std::uint8_t{0};
                ASSERT_EQ(static_cast<std::uint8_t>(field[i]), expected)
                    << "range at " << offset << ", byte " << i;
            }
        };
        check(record.ip, 20, 16);
        check(record.mac, 36, 16);
        check(record.deviceType, 52, 32);
        check(record.osVersion, 84, 32);
        check(record.serialNumber, 116, 30);
    }
    Frame workingCopy = DeviceReply(kDeviceKeyMaterial, plain);
    const DeviceRecord record = DecodeDiscoveryReply(schedule_, workingCopy);
    EXPECT_EQ(FieldText(record.ip).size(), 16u);
    EXPECT_EQ(FieldText(record.mac).size(), 16u);
    EXPECT_EQ(FieldText(record.deviceType).size(), 32u);
    EXPECT_EQ(FieldText(record.osVersion).size(), 32u);
    EXPECT_EQ(FieldText(record.serialNumber).size(), 30u);
}

// Bytes 146..205 of the decrypted body belong to no field: two replies that
// differ only there decode to the same record.
TEST_F(ReplyDecoding, BytesAfterTheSerialNumberReachNoField) {
    const ReplyTexts texts{"",      "10.1.2.3", "AABBCCDDEEFF",
                           "UZ-10", "1.0",      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"};
    PlainBlocks first = LayOut(texts);
    PlainBlocks second = first;
    for (std::size_t offset = 146; offset < 196; ++offset) {
        first[offset - kReplyBodyOffset] = static_cast<std::uint8_t>(offset);
        second[offset - kReplyBodyOffset] = static_cast<std::uint8_t>(~offset);
    }
    // Different patterns also change the ciphertext of the last chunk, 196..205.
    Frame firstCopy = DeviceReply(kDeviceKeyMaterial, first, 0);
    Frame secondCopy = DeviceReply(kDeviceKeyMaterial, second, 99);
    ASSERT_NE(std::vector(firstCopy.begin() + 196, firstCopy.begin() + 206),
              std::vector(secondCopy.begin() + 196, secondCopy.begin() + 206));

    const DeviceRecord firstRecord = DecodeDiscoveryReply(schedule_, firstCopy);
    const DeviceRecord secondRecord = DecodeDiscoveryReply(schedule_, secondCopy);
    EXPECT_EQ(firstRecord, secondRecord);
    EXPECT_EQ(firstRecord, test::MakeRecord(texts.ip, texts.mac, texts.deviceType, texts.osVersion,
                                            texts.serialNumber));
}

// A reply under another key decrypts to arbitrary bytes; its record is still
// terminated within every field, and the tail of serialNumber stays zero.
TEST_F(ReplyDecoding, ArbitraryRepliesStayTerminated) {
    std::mt19937 random(20261216);
    for (int round = 0; round < 200; ++round) {
        Frame workingCopy{};
        for (auto& byte : workingCopy) {
            byte = static_cast<std::uint8_t>(random());
        }
        const DeviceRecord record = DecodeDiscoveryReply(schedule_, workingCopy);
        EXPECT_EQ(record.ip[16], '\0');
        EXPECT_EQ(record.mac[16], '\0');
        EXPECT_EQ(record.deviceType[32], '\0');
        EXPECT_EQ(record.osVersion[32], '\0');
        for (std::size_t i = 30; i < record.serialNumber.size(); ++i) {
            ASSERT_EQ(record.serialNumber[i], '\0') << "round " << round << ", byte " << i;
        }
    }
}

}  // namespace
}  // namespace quillscan
