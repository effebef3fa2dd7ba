// The answer to one request: the devices' replies, the faulty extra frames
// in their order, rounds, sources, code pairs and cut lengths.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "quillscan/frames.h"
#include "uzsim/answer_plan.h"
#include "uzsim_test_support.h"

namespace quillscan::uzsim {
namespace {

using test::DecodeWithEngine;
using test::kInterface;
using test::kRequester;
using test::Slice;
using test::ToFrame;

// Checks the list of frames that BuildAnswer returns for one request. The fixture holds an
// engine-built request, a key text and three generated devices, and Build adds the test's plan to
// them. Tests then pick frames by position: within a round the device replies come first, then
// wrong-key replies, truncated replies and non-replies. Texts are read back with the engine's own
// decoding, so a frame counts as right when the engine can read it.
class Answer : public ::testing::Test {
  protected:
    static constexpr const char* kKey = "ABCDEFG";
    const Frame request_ = BuildDiscoveryRequest(kRequester);
    const std::vector<SimulatedDevice> devices_ = GenerateDevices(3);

    [[nodiscard]] std::vector<Bytes> Build(const AnswerPlan& plan) const {
        return BuildAnswer(plan, devices_, KeyMaterialFromText(kKey), kInterface, request_);
    }

    // The decoded record is a temporary that ends with the statement, so the text is copied into a
    // string of its own.
    static std::string DecodedIp(const Bytes& frame) {
        return std::string(FieldText(DecodeWithEngine(frame, kKey).ip));
    }
};

TEST_F(Answer, OneReplyPerDeviceToTheRequester) {
    const std::vector<Bytes> answer = Build(AnswerPlan{});
    // Asserted, not just expected, because the loop indexes devices_ by frame position.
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
    // The generated macs would all parse as addresses, so only this flag can make the interface
    // the source here.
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
    // A round is three replies and one non-reply, so three rounds give 12 frames. Frame 9, for
    // example, must equal frame 9 % 4 = 1, extra frames included.
    ASSERT_EQ(answer.size(), 3 * (devices_.size() + 1));
    const std::size_t round = devices_.size() + 1;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        EXPECT_EQ(answer[i], answer[i % round]) << "frame " << i;
    }
}

TEST_F(Answer, CodePairOfTheReplies) {
    AnswerPlan plan;
    // The pair adds up to 6, the sum that the non-replies must miss, and lands in bytes 18 and 19.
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
    // The 13 frames split into replies at 0 to 2, wrong-key replies at 3 and 4, truncated ones at
    // 5 and 6, and non-replies at 7 to 12. The loops below rely on these positions.
    ASSERT_EQ(answer.size(), 3u + 2 + 2 + 6);

    std::set<std::string> wrongKeyIps;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(answer[i].size(), kFrameSize);
        EXPECT_EQ(DecodedIp(answer[i]), devices_[i].ip);
    }
    for (std::size_t i = 3; i < 5; ++i) {
        EXPECT_EQ(answer[i].size(), kFrameSize);
        // The header still marks a reply, so the wrong key shows only in the decoded texts.
        EXPECT_TRUE(IsDiscoveryReply(ToFrame(answer[i])));
        const DeviceRecord garbled = DecodeWithEngine(answer[i], kKey);
        EXPECT_NE(FieldText(garbled.ip), ExtraDevice(ExtraKind::WrongKey, i - 3).ip);
        // Taken by length, since garbled bytes may include a zero that would end the text early.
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
        // The sum is wider than a byte, so 0xFF and 0x07 would give 262 and not wrap to 6.
        EXPECT_NE(unsigned{answer[i][18]} + unsigned{answer[i][19]}, 6u) << "frame " << i;
        EXPECT_EQ(DecodedIp(answer[i]), ExtraDevice(ExtraKind::NonReply, i - 7).ip);
    }
}

TEST_F(Answer, TruncateAloneCutsEveryFrame) {
    AnswerPlan plan;
    // With truncatedReplies left unset, the cut applies to all 3 + 1 + 1 frames. Fourteen bytes
    // are a bare Ethernet header: two addresses of six bytes and a two-byte type.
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
    // 13 is one byte short of an Ethernet header and 257 is one byte more than a whole frame.
    for (const std::size_t length : {std::size_t{0}, std::size_t{13}, std::size_t{257}}) {
        AnswerPlan plan;
        plan.truncateTo = length;
        EXPECT_THROW((void)Build(plan), std::invalid_argument) << length;
    }
}

}  // namespace
}  // namespace quillscan::uzsim
