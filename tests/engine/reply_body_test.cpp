// The reply key and the decryption of a reply body: published AES-128
// known answers through the block path, the zero-padded last chunk, and the
// key material that each key text gives.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_test_support.h"
#include "quillscan/frames.h"

namespace quillscan {
namespace {

using test::Block;
using test::BlockFromHex;
using test::FromHex;
using test::KeyMaterial;

constexpr std::size_t kWholeBlocks = 11;
constexpr std::size_t kLastChunkOffset = 196;
constexpr std::size_t kBodyEnd = 206;

// NIST SP 800-38A, F.1.2 ECB-AES128.Decrypt.
const std::string kSp80038aKey = test::KeyText(FromHex("2b7e151628aed2a6abf7158809cf4f3c"));
const std::array<Block, 4> kSp80038aCiphertext = {BlockFromHex("3ad77bb40d7a3660a89ecaf32466ef97"),
                                                  BlockFromHex("f5d3d58503b9699de785895a96fdbaaf"),
                                                  BlockFromHex("43b1cd7f598ece23881b00e3ed030688"),
                                                  BlockFromHex("7b0c785e27e8ad3f8223207104725dd4")};
const std::array<Block, 4> kSp80038aPlaintext = {BlockFromHex("6bc1bee22e409f96e93d7e117393172a"),
                                                 BlockFromHex("ae2d8a571e03ac9c9eb76fac45af8e51"),
                                                 BlockFromHex("30c81c46a35ce411e5fbc1191a0a52ef"),
                                                 BlockFromHex("f69f2445df4f9b17ad2b417be66c3710")};

// FIPS-197 Appendix B (the cipher example); its key is the same as above.
const Block kFips197BCiphertext = BlockFromHex("3925841d02dc09fbdc118597196a0b32");
const Block kFips197BPlaintext = BlockFromHex("3243f6a8885a308d313198a2e0370734");

// FIPS-197 Appendix C.1. Its key begins with a zero byte, and the discovery
// key is a text that ends at its first zero byte: given as a key text it is
// the empty text, whose key material is 16 zero bytes, not 000102..0f.
const std::string kFips197C1Key = test::KeyText(FromHex("000102030405060708090a0b0c0d0e0f"));
const Block kFips197C1Ciphertext = BlockFromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
const Block kFips197C1Plaintext = BlockFromHex("00112233445566778899aabbccddeeff");

// NIST AESAVS, Appendix B.1 (GFSbox, AES-128): a known answer under the
// all-zero key.
const Block kZeroKeyCiphertext = BlockFromHex("0336763e966d92595a567cc9ce537f5e");
const Block kZeroKeyPlaintext = BlockFromHex("f34481ec3cc627bacd5dc3fb08f273e6");

Block BlockAt(const Frame& frame, std::size_t offset) {
    Block block{};
    std::memcpy(block.data(), frame.data() + offset, block.size());
    return block;
}

void PutBlock(Frame& frame, std::size_t offset, const Block& block) {
    std::memcpy(frame.data() + offset, block.data(), block.size());
}

std::size_t BlockOffset(std::size_t block) {
    return kReplyBodyOffset + block * 16;
}

Frame RandomFrame(std::uint32_t start) {
    std::mt19937 random(start);
    Frame frame{};
    for (auto& byte : frame) {
        byte = static_cast<std::uint8_t>(random());
    }
    return frame;
}

class ReplyBody : public ::testing::Test {
  protected:
    void Prepare(std::string_view keyText) { ASSERT_EQ(PrepareReplyKey(schedule_, keyText), 0); }

    // Bytes outside 20..205 must come through untouched.
    static void ExpectOutsideBodyUnchanged(const Frame& before, const Frame& after) {
        for (std::size_t i = 0; i < kReplyBodyOffset; ++i) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
        for (std::size_t i = kBodyEnd; i < after.size(); ++i) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
    }

    ReplyKeySchedule schedule_;
};

// The four SP 800-38A blocks, laid in turn at every whole-block position.
TEST_F(ReplyBody, Sp80038aEcbDecryptAtEveryBlockPosition) {
    Prepare(kSp80038aKey);
    const Frame captured = test::PatternFrame();
    Frame workingCopy = captured;
    for (std::size_t block = 0; block < kWholeBlocks; ++block) {
        PutBlock(workingCopy, BlockOffset(block), kSp80038aCiphertext[block % 4]);
    }
    DecryptReplyBody(schedule_, workingCopy);
    for (std::size_t block = 0; block < kWholeBlocks; ++block) {
        EXPECT_EQ(BlockAt(workingCopy, BlockOffset(block)), kSp80038aPlaintext[block % 4])
            << "block at " << BlockOffset(block);
    }
    ExpectOutsideBodyUnchanged(captured, workingCopy);
}

TEST_F(ReplyBody, Fips197AppendixBAtFirstAndLastWholeBlock) {
    Prepare(kSp80038aKey);
    Frame workingCopy = test::PatternFrame();
    PutBlock(workingCopy, BlockOffset(0), kFips197BCiphertext);
    PutBlock(workingCopy, BlockOffset(kWholeBlocks - 1), kFips197BCiphertext);
    DecryptReplyBody(schedule_, workingCopy);
    EXPECT_EQ(BlockAt(workingCopy, 20), kFips197BPlaintext);
    EXPECT_EQ(BlockAt(workingCopy, 180), kFips197BPlaintext);
}

// Only the first 16 bytes of a longer key text count, also past the 127
// bytes that a key text is cut to.
TEST_F(ReplyBody, KeyTextBeyondSixteenBytesIsIgnored) {
    for (const std::string& keyText :
         {kSp80038aKey + "XYZW", kSp80038aKey + std::string(300, 'Q')}) {
        SCOPED_TRACE(keyText.size());
        Prepare(keyText);
        Frame workingCopy = test::PatternFrame();
        PutBlock(workingCopy, BlockOffset(3), kSp80038aCiphertext[1]);
        DecryptReplyBody(schedule_, workingCopy);
        EXPECT_EQ(BlockAt(workingCopy, BlockOffset(3)), kSp80038aPlaintext[1]);
    }
}

// The empty key text, and a key text whose first byte is zero (the FIPS-197
// C.1 key), both give the all-zero key material.
TEST_F(ReplyBody, EmptyKeyTextIsTheAllZeroKey) {
    for (const std::string& keyText : {std::string(), kFips197C1Key}) {
        SCOPED_TRACE(keyText.size());
        Prepare(keyText);
        Frame workingCopy = test::PatternFrame();
        PutBlock(workingCopy, BlockOffset(0), kZeroKeyCiphertext);
        PutBlock(workingCopy, BlockOffset(1), kFips197C1Ciphertext);
        DecryptReplyBody(schedule_, workingCopy);
        EXPECT_EQ(BlockAt(workingCopy, BlockOffset(0)), kZeroKeyPlaintext);
        EXPECT_NE(BlockAt(workingCopy, BlockOffset(1)), kFips197C1Plaintext);
    }
}

// The last ten body bytes are decrypted as a block of those ten bytes and six
// zero bytes; ten bytes of the result are written back and bytes 206.. are
// neither read nor written.
TEST_F(ReplyBody, LastChunkIsDecryptedAsAZeroPaddedBlock) {
    Prepare(kSp80038aKey);
    const KeyMaterial material = test::FixedFromHex<16>("2b7e151628aed2a6abf7158809cf4f3c");
    for (const Frame& captured : {test::PatternFrame(), RandomFrame(7), RandomFrame(8)}) {
        Block padded{};
        std::memcpy(padded.data(), captured.data() + kLastChunkOffset, 10);
        const Block expected = test::ReferenceDecrypt(material, padded);
        // The frame's own bytes 206..211 are not zero, so decrypting 196..211
        // as one block would give another result.
        ASSERT_NE(test::ReferenceDecrypt(material, BlockAt(captured, kLastChunkOffset)), expected);

        Frame workingCopy = captured;
        DecryptReplyBody(schedule_, workingCopy);
        for (std::size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(workingCopy[kLastChunkOffset + i], expected[i]) << "byte " << 196 + i;
        }
        ExpectOutsideBodyUnchanged(captured, workingCopy);
    }
}

// ---------------------------------------------------------------------------
// Key material of each key text, checked against an EVP reference that is
// given the 16 bytes of material directly.

struct KeyCase {
    const char* name;
    std::string keyText;
    KeyMaterial material;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyMaterialOf : public ReplyBody, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyMaterialOf, KeyText) {
    Prepare(GetParam().keyText);
    for (std::uint32_t start = 1; start <= 3; ++start) {
        const Frame captured = RandomFrame(start);
        Frame workingCopy = captured;
        DecryptReplyBody(schedule_, workingCopy);
        EXPECT_EQ(workingCopy, test::ReferenceDecryptBody(GetParam().material, captured));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, KeyMaterialOf,
    ::testing::Values(
        // The devices' key text: seven capital letters and nine zero bytes.
        KeyCase{"SevenLetters", "QUILLSC", {'Q', 'U', 'I', 'L', 'L', 'S', 'C'}},
        KeyCase{"SixteenCharacters",
                "ABCDEFGHIJKLMNOP",
                {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
        KeyCase{"TwentyCharacters",
                "ABCDEFGHIJKLMNOPQRST",
                {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
        KeyCase{"Empty", "", {}},
        KeyCase{"EndsAtZeroByte", std::string("ABC\0DEFGHIJ", 11), {'A', 'B', 'C'}},
        KeyCase{"EightBit", "\xC3\xA9\xFF", {0xC3, 0xA9, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// No key

TEST_F(ReplyBody, AbsentKeyIsRefused) {
    EXPECT_NE(PrepareReplyKey(schedule_, std::nullopt), 0);
    EXPECT_FALSE(schedule_.ready());

    const Frame captured = test::PatternFrame();
    Frame workingCopy = captured;
    DecryptReplyBody(schedule_, workingCopy);
    EXPECT_EQ(workingCopy, captured);
}

// A refused key must not leave the previous scan's key in use.
TEST_F(ReplyBody, AbsentKeyDropsThePreviousKey) {
    Prepare(kSp80038aKey);
    ASSERT_TRUE(schedule_.ready());
    EXPECT_NE(PrepareReplyKey(schedule_, std::nullopt), 0);
    EXPECT_FALSE(schedule_.ready());

    const Frame captured = test::PatternFrame();
    Frame workingCopy = captured;
    DecryptReplyBody(schedule_, workingCopy);
    EXPECT_EQ(workingCopy, captured);
}

// Every scan makes the key anew; the last one counts, also after a move.
TEST_F(ReplyBody, PreparingAgainReplacesTheKey) {
    Prepare("QUILLSC");
    Prepare(kSp80038aKey);
    ReplyKeySchedule moved = std::move(schedule_);
    ASSERT_TRUE(moved.ready());
    Frame workingCopy = test::PatternFrame();
    PutBlock(workingCopy, BlockOffset(5), kSp80038aCiphertext[2]);
    DecryptReplyBody(moved, workingCopy);
    EXPECT_EQ(BlockAt(workingCopy, BlockOffset(5)), kSp80038aPlaintext[2]);
}

// ---------------------------------------------------------------------------
// Moving a schedule: the key goes with the move, and the schedule moved from
// has none (its cipher context went too).

struct MoveCase {
    const char* name;
    // Moves `from` into a schedule of its own and returns that schedule.
    ReplyKeySchedule (*move)(ReplyKeySchedule& from);
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class MovedSchedule : public ReplyBody, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MovedSchedule, KeyGoesWithTheMoveAndTheSourceIsNotReady) {
    Prepare(kSp80038aKey);
    ReplyKeySchedule moved = GetParam().move(schedule_);
    EXPECT_FALSE(schedule_.ready());
    ASSERT_TRUE(moved.ready());

    Frame workingCopy = test::PatternFrame();
    PutBlock(workingCopy, BlockOffset(4), kSp80038aCiphertext[3]);
    const Frame captured = workingCopy;
    DecryptReplyBody(moved, workingCopy);
    EXPECT_EQ(BlockAt(workingCopy, BlockOffset(4)), kSp80038aPlaintext[3]);

    // Without a key the body is left as it came, and decoding copies the
    // texts as they stand.
    workingCopy = captured;
    DecryptReplyBody(schedule_, workingCopy);
    EXPECT_EQ(workingCopy, captured);
    const DeviceRecord record = DecodeDiscoveryReply(schedule_, workingCopy);
    EXPECT_EQ(workingCopy, captured);
    EXPECT_EQ(std::memcmp(record.ip.data(), captured.data() + 20, 16), 0);
    EXPECT_EQ(std::memcmp(record.serialNumber.data(), captured.data() + 116, 30), 0);

    // Prepared again, the schedule moved from decrypts with its new key.
    Prepare(kSp80038aKey);
    DecryptReplyBody(schedule_, workingCopy);
    EXPECT_EQ(BlockAt(workingCopy, BlockOffset(4)), kSp80038aPlaintext[3]);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MovedSchedule,
    ::testing::Values(MoveCase{"Constructed",
                               [](ReplyKeySchedule& from) {
                                   return ReplyKeySchedule(std::move(from));
                               }},
                      MoveCase{"AssignedOverUnprepared",
                               [](ReplyKeySchedule& from) {
                                   ReplyKeySchedule to;
                                   to = std::move(from);
                                   return to;
                               }},
                      // The target's own key must give way to the one moved in.
                      MoveCase{"AssignedOverAnotherKey",
                               [](ReplyKeySchedule& from) {
                                   ReplyKeySchedule to;
                                   EXPECT_EQ(PrepareReplyKey(to, "QUILLSC"), 0);
                                   to = std::move(from);
                                   return to;
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillscan
