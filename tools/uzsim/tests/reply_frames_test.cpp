// The simulator's reply frames: their encryption against published AES
// vectors, their layout (checked byte by byte against literal offsets), and
// that the engine's own decoding recovers every text from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillscan/frames.h"
#include "test_support/hex.h"
#include "uzsim/device_list.h"
#include "uzsim/reply_frames.h"
#include "uzsim_test_support.h"

namespace quillscan::uzsim {
namespace {

using quillscan::test::FromHex;

// Checks reply frames from building to decoding. Device texts are laid out at fixed offsets,
// encrypted with material made from a key text, and decoded again by the engine. The encryption
// and layout tests compare with literal bytes, so a mistake shared by builder and decoder would
// still show, and the round trips then check that both sides agree. The remaining tests cover
// which frames count as requests and how address and code pair texts are parsed.
std::string TextFromHex(std::string_view hex) {
    const Bytes bytes = FromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

// Builds the value a decoded record field should hold: the text followed by zeros up to N. The
// copy has no bounds check, so the text must not be longer than N.
template <std::size_t N>
std::array<char, N> Padded(const std::string& text) {
    std::array<char, N> field{};
    std::copy(text.begin(), text.end(), field.begin());
    return field;
}

using test::DecodeWithEngine;
using test::kInterface;
using test::kRequester;
using test::Slice;

// ---------------------------------------------------------------------------
// Encryption: NIST SP 800-38A, F.1.1 ECB-AES128.Encrypt. Its key has no zero
// byte, so it can be given as a key text; its four plaintext blocks are laid
// out as the ip, mac and deviceType texts (16 + 16 + 32 bytes).

TEST(ReplyEncryption, MatchesTheNistEcbVectors) {
    const std::string key = TextFromHex("2b7e151628aed2a6abf7158809cf4f3c");
    SimulatedDevice device;
    device.ip = TextFromHex("6bc1bee22e409f96e93d7e117393172a");
    device.mac = TextFromHex("ae2d8a571e03ac9c9eb76fac45af8e51");
    // This text takes two AES blocks. ECB encrypts each 16-byte block by itself, so the vectors
    // match only while the ranges start on block boundaries: 20, 36 and 52 are each 20 plus a
    // multiple of 16.
    device.deviceType = TextFromHex(
        "30c81c46a35ce411e5fbc1191a0a52ef"
        "f69f2445df4f9b17ad2b417be66c3710");

    const Frame frame = BuildReplyFrame(BodyCipher(KeyMaterialFromText(key)), device,
                                        ReplyHeader{kRequester, kInterface, kReplyCodePair});

    // The 64 bytes from offset 20 are the four encrypted blocks in order: one for the ip, one for
    // the mac and two for the device type.
    EXPECT_EQ(Slice(frame, 20, 64), FromHex("3ad77bb40d7a3660a89ecaf32466ef97"
                                            "f5d3d58503b9699de785895a96fdbaaf"
                                            "43b1cd7f598ece23881b00e3ed030688"
                                            "7b0c785e27e8ad3f8223207104725dd4"));
}

TEST(ReplyEncryption, KeyMaterialIsTheFirstSixteenBytesZeroFilled) {
    EXPECT_EQ(KeyMaterialFromText("ABCDEFG"),
              (KeyMaterial{'A', 'B', 'C', 'D', 'E', 'F', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The text has 20 characters, and the last four, XYZW, must have no effect on the material.
    EXPECT_EQ(KeyMaterialFromText("0123456789abcdefXYZW"),
              (KeyMaterial{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd',
                           'e', 'f'}));
    EXPECT_EQ(KeyMaterialFromText(""), KeyMaterial{});
    const KeyMaterial material = KeyMaterialFromText("ABCDEFG");
    const KeyMaterial other = OtherKeyMaterial(material);
    for (std::size_t i = 0; i < material.size(); ++i) {
        // Each byte must differ, which is stricter than the two keys merely being unequal.
        EXPECT_NE(material[i], other[i]) << "byte " << i;
    }
}

// ---------------------------------------------------------------------------
// Layout outside the encrypted blocks

TEST(ReplyLayout, HeaderAndTailAreAsSent) {
    // The first two pairs add up to 6, while 0xFF and 0x07 give 262, which is 6 only when cut to
    // one byte. All three must be written unchanged.
    for (const CodePair code : {CodePair{0x00, 0x06}, CodePair{0x03, 0x03}, CodePair{0xFF, 0x07}}) {
        const Frame frame =
            BuildReplyFrame(BodyCipher(KeyMaterialFromText("ABCDEFG")), GeneratedDevice(7),
                            ReplyHeader{kRequester, kInterface, code});
        // In order: six bytes of destination, six of source, the type 0x8888, the mark PBX, a
        // zero, and the code pair at offsets 18 and 19.
        const Bytes expectedHeader = {0x02, 0x00, 0x00, 0x00, 0x00,    0x01,   0x02,
                                      0x00, 0x00, 0x00, 0x00, 0x02,    0x88,   0x88,
                                      'P',  'B',  'X',  0x00, code[0], code[1]};
        EXPECT_EQ(Slice(frame, 0, 20), expectedHeader);
        // Offsets 20 to 195 are 176 bytes, or eleven whole AES blocks. The tail after them stays
        // plain zeros, which encrypted bytes would not.
        EXPECT_EQ(Slice(frame, 196, 60), Bytes(60, 0)) << "bytes 196..255";
    }
}

TEST(ReplyLayout, TextsLieZeroPaddedInTheirRanges) {
    SimulatedDevice device{"10.1.2.3", "025100000001", "UZ-200", "V2.0.1", "UZ0000000001"};
    // LayOutReply takes no cipher, so the texts can be read directly in the frame.
    const Frame frame = LayOutReply(device, ReplyHeader{});
    EXPECT_EQ(Slice(frame, 20, 16),
              Bytes({'1', '0', '.', '1', '.', '2', '.', '3', 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Slice(frame, 36, 12), Bytes(device.mac.begin(), device.mac.end()));
    EXPECT_EQ(Slice(frame, 52, 6), Bytes(device.deviceType.begin(), device.deviceType.end()));
    EXPECT_EQ(Slice(frame, 84, 6), Bytes(device.osVersion.begin(), device.osVersion.end()));
    EXPECT_EQ(Slice(frame, 116, 12), Bytes(device.serialNumber.begin(), device.serialNumber.end()));
    // The serial number starts at 116 and has 12 characters, so the check from 128 covers the rest
    // of its range and everything up to the end of the frame at 256.
    EXPECT_EQ(Slice(frame, 128, 128), Bytes(128, 0));
}

struct TooLongCase {
    const char* name;
    SimulatedDevice device;
};

class ReplyTooLong : public ::testing::TestWithParam<TooLongCase> {};

// A text too long for its range must throw. Cutting it silently would send a device other than the
// one asked for.
TEST_P(ReplyTooLong, IsRefused) {
    EXPECT_THROW((void)LayOutReply(GetParam().device, ReplyHeader{}), std::length_error);
}

// Each text is one byte over its range: 17 for 16, 33 for 32 and 31 for 30. The other texts stay
// empty so that only the named one can cause the refusal.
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

// The first key text is shorter than the 16 bytes of key material and the second longer, so the
// simulator and the engine must agree on both filling and cutting.
const char* const kKeyTexts[] = {"ABCDEFG", "a key text of 20 byt", ""};

class ReplyRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ReplyRoundTrip, EngineDecodesTheTexts) {
    const SimulatedDevice& device = GetParam().device;
    for (const char* keyText : kKeyTexts) {
        SCOPED_TRACE(keyText);
        const Frame frame = BuildReplyFrame(BodyCipher(KeyMaterialFromText(keyText)), device,
                                            ReplyHeader{kRequester, kInterface, kReplyCodePair});
        // Asserted first, since decoding a frame that the engine would not take for a reply proves
        // nothing.
        ASSERT_TRUE(IsDiscoveryReply(frame));
        const DeviceRecord record = DecodeWithEngine(frame, keyText);
        // Whole fields: bytes after an embedded zero must arrive as well.
        EXPECT_EQ(record.ip, Padded<17>(device.ip));
        EXPECT_EQ(record.mac, Padded<17>(device.mac));
        EXPECT_EQ(record.deviceType, Padded<33>(device.deviceType));
        EXPECT_EQ(record.osVersion, Padded<33>(device.osVersion));
        // The record's field is much wider than the 30 bytes a frame can carry, and the comparison
        // also requires the rest of it to be zero.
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

// Decryption with a wrong key reports no error; it only yields other bytes. The test can therefore
// only check that the texts differ.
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
        // Built without an address, the engine's request has six bytes of 0x02 as its source, and
        // RequestSource must return them as they stand.
        EXPECT_EQ(RequestSource(request), address.value_or(HardwareAddress{2, 2, 2, 2, 2, 2}));
        // The mark and code are all that is needed; the zero tail is not.
        EXPECT_TRUE(IsDiscoveryRequest(std::span(request).first(20)));
    }
}

TEST(DiscoveryRequestRecognition, RejectsAnyOtherFrame) {
    const Frame request = BuildDiscoveryRequest(kRequester);
    // Offsets 12 and 13 are the frame type, 14 to 16 the mark, and 18 and 19 the code. Flipping
    // one bit in any of them must be enough for a refusal.
    for (const std::size_t offset : {12, 13, 14, 15, 16, 18, 19}) {
        Frame changed = request;
        changed[offset] ^= 0x01;
        EXPECT_FALSE(IsDiscoveryRequest(changed)) << "byte " << offset;
    }
    // The second code byte is at offset 19, so 19 bytes are one too few, while the 20 accepted
    // above are just enough.
    EXPECT_FALSE(IsDiscoveryRequest(std::span(request).first(19)));
    EXPECT_FALSE(IsDiscoveryRequest({}));
    // A reply is not a request, whatever its header says.
    EXPECT_FALSE(IsDiscoveryRequest(LayOutReply(GeneratedDevice(1), ReplyHeader{})));
}

// ---------------------------------------------------------------------------
// Parsing of addresses and code pairs

TEST(ParseHardwareAddress, ReadsTheThreeForms) {
    const HardwareAddress expected = {0x02, 0x51, 0x00, 0xAB, 0xcd, 0x0F};
    // Colons, dashes or no separator, with hex digits in either case, must all give the same six
    // bytes.
    for (const char* text : {"02:51:00:ab:CD:0f", "02-51-00-AB-cd-0F", "025100abcd0f"}) {
        EXPECT_EQ(ParseHardwareAddress(text), expected) << text;
    }
    // Refused are mixed or unknown separators, a missing byte, a bad digit, and 11 or 13 digits in
    // the plain form. The result is an empty optional, which lets BuildAnswer fall back to the
    // interface's address.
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
    // The form is strict: two hex digits, a comma, two hex digits. A single digit, a third digit
    // or a 0x prefix is refused, not read as a number.
    for (const char* text :
         {"", "0006", "00,6", "00,006", "00;06", "0x0,06", "gg,00", ",", "00,"}) {
        EXPECT_EQ(ParseCodePair(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace quillscan::uzsim
