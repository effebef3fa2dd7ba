// Telling a device's own texts from a body decrypted under another key.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "engine_test_support.h"
#include "quillscan/device_record.h"
#include "quillscan/frames.h"

namespace quillscan {
namespace {

using test::Block;
using test::KeyMaterial;
using test::MakeRecord;

struct ReadabilityCase {
    const char* name;
    DeviceRecord record;
    bool readable;
};

void PrintTo(const ReadabilityCase& c, std::ostream* os) {
    *os << c.name;
}

class Readability : public ::testing::TestWithParam<ReadabilityCase> {};

TEST_P(Readability, FollowsTheAddressTextsAndControlBytes) {
    EXPECT_EQ(IsReadable(GetParam().record), GetParam().readable);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Records, Readability,
    ::testing::Values(
        ReadabilityCase{"TypicalDevice",
                        MakeRecord("192.168.1.64", "00:11:22:33:44:55", "UZ-2CD2142", "V5.4.5",
                                   "UZ-2CD2142-2015101"),
                        true},
        ReadabilityCase{"AddressesFillTheirRanges",
                        MakeRecord("255.255.255.255x", "0011-2233-4455-6"), true},
        ReadabilityCase{"NoMacText", MakeRecord("10.0.0.1"), true},
        ReadabilityCase{"BlankAndTildeArePrintable", MakeRecord(" ~", "~ "), true},
        // The other texts may be in any encoding a device uses.
        ReadabilityCase{"NonAsciiTypeAndSerial",
                        MakeRecord("10.0.0.2", "aa:bb:cc:dd:ee:ff", "\xe6\x91\x84\xe5\x83\x8f",
                                   "\xc4\xe3\xba\xc3", "\xff\xfe"),
                        true},
        ReadabilityCase{"LineBreaksAndTabsInTexts",
                        MakeRecord("10.0.0.2", "aa", "UZ\t1", "line 1\r\nline 2", "S\n"), true},
        ReadabilityCase{"TypeWithControlByte", MakeRecord("10.0.0.2", "aa", "UZ\x01"), false},
        ReadabilityCase{"OsVersionWithEscape", MakeRecord("10.0.0.2", "aa", "UZ", "V\x1b[2J"),
                        false},
        ReadabilityCase{"SerialWithDelete", MakeRecord("10.0.0.2", "aa", "UZ", "V1", "S\x7f"),
                        false},
        ReadabilityCase{"EmptyIp", MakeRecord("", "00:11:22:33:44:55"), false},
        ReadabilityCase{"IpWithControlByte", MakeRecord("10.0.0.\x01"), false},
        ReadabilityCase{"IpWithDelete", MakeRecord("10.0.0.\x7f"), false},
        ReadabilityCase{"IpWithHighByte", MakeRecord("10.0.0.\xff"), false},
        ReadabilityCase{"IpWithUtf8", MakeRecord("10.0.0.\xc3\xa9"), false},
        ReadabilityCase{"MacWithHighByte", MakeRecord("10.0.0.3", "00:11:22:33:44:\x80"), false},
        ReadabilityCase{"MacWithTab", MakeRecord("10.0.0.3", "00:11\t22"), false}));

// The body of a genuine reply, encrypted under `key` block by block as a
// device does (the last ten bytes are never read as a text).
Frame EncryptedReply(const KeyMaterial& key, const DeviceRecord& texts) {
    Frame frame{};
    frame[19] = 6;  // message code 00 06
    std::memcpy(frame.data() + 20, texts.ip.data(), 16);
    std::memcpy(frame.data() + 36, texts.mac.data(), 16);
    std::memcpy(frame.data() + 52, texts.deviceType.data(), 32);
    std::memcpy(frame.data() + 84, texts.osVersion.data(), 32);
    std::memcpy(frame.data() + 116, texts.serialNumber.data(), 30);
    for (std::size_t block = 20; block + 16 <= 196; block += 16) {
        Block plain{};
        std::memcpy(plain.data(), frame.data() + block, 16);
        const Block cipher = test::ReferenceEncrypt(key, plain);
        std::memcpy(frame.data() + block, cipher.data(), 16);
    }
    return frame;
}

TEST(ReadabilityUnderKeys, GenuineRepliesReadAndWrongKeysAlmostNever) {
    const KeyMaterial deviceKey = {'Q', 'W', 'E', 'R', 'T', 'Y', 'U'};
    const DeviceRecord texts =
        MakeRecord("172.16.5.20", "a0b1-c2d3-e4f5", "UZ-7604", "V3.1.9 build 2201", "SN0042");
    const Frame reply = EncryptedReply(deviceKey, texts);

    ReplyKeySchedule schedule;
    ASSERT_EQ(PrepareReplyKey(schedule, std::string_view("QWERTYU")), 0);
    Frame copy = reply;
    const DeviceRecord decoded = DecodeDiscoveryReply(schedule, copy);
    ASSERT_EQ(FieldText(decoded.ip), "172.16.5.20");
    EXPECT_TRUE(IsReadable(decoded));

    // Under random keys the texts are random bytes. A record passes with a
    // probability of about 2e-9, so that 100,000 wrong keys let none through;
    // the address texts alone would let one or two through, the other texts
    // alone about fifteen. The generator is fixed, so the count is too.
    std::mt19937_64 random(20261216);
    constexpr int kTrials = 100'000;
    int misses = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        std::string key(16, '\0');
        for (char& c : key) {
            c = static_cast<char>(random() & 0xFF);
        }
        ASSERT_EQ(PrepareReplyKey(schedule, std::string_view(key)), 0);
        copy = reply;
        misses += IsReadable(DecodeDiscoveryReply(schedule, copy)) ? 1 : 0;
    }
    RecordProperty("misses", misses);
    EXPECT_EQ(misses, 0) << "of " << kTrials;
}

}  // namespace
}  // namespace quillscan
