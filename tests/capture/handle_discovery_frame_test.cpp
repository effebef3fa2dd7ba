// The path of one captured frame, whatever its captured length: the working
// copy takes at most 256 bytes and is zero beyond what was captured, frames
// too short for a message code are dropped, and nothing past the captured
// length is read. Every frame lives in a heap buffer of exactly its size, so
// AddressSanitizer reports any read past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "discovery_replies.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"
#include "quillscan/frames.h"

namespace quillscan {
namespace {

using test::DeviceTexts;

// What a frame must decode to, worked out with the reference cipher: the
// captured bytes (at most 256) followed by zero bytes, the body decrypted
// chunk by chunk, and the five ranges copied into a zeroed record.
DeviceRecord ReferenceRecord(std::span<const std::uint8_t> frame) {
    Frame workingCopy{};
    std::memcpy(workingCopy.data(), frame.data(), std::min(frame.size(), workingCopy.size()));
    const Frame plain = test::ReferenceDecryptBody(test::kDeviceKey, workingCopy);
    DeviceRecord record{};
    std::memcpy(record.ip.data(), plain.data() + 20, 16);
    std::memcpy(record.mac.data(), plain.data() + 36, 16);
    std::memcpy(record.deviceType.data(), plain.data() + 52, 32);
    std::memcpy(record.osVersion.data(), plain.data() + 84, 32);
    std::memcpy(record.serialNumber.data(), plain.data() + 116, 30);
    return record;
}

class FramePath : public ::testing::Test {
  protected:
    FramePath() { EXPECT_EQ(PrepareReplyKey(schedule_, std::string(test::kDeviceKeyText)), 0); }

    void Handle(const std::vector<std::uint8_t>& frame) {
        HandleDiscoveryFrame(table_, schedule_, std::span<const std::uint8_t>(frame));
    }

    ReplyKeySchedule schedule_;
    DeviceTable table_;
};

// ---------------------------------------------------------------------------
// Captured length

struct LengthCase {
    const char* name;
    std::size_t length;
    test::MessageCode code;
    bool accepted;
};

void PrintTo(const LengthCase& c, std::ostream* out) {
    *out << c.name;
}

// The last text ends at byte 145 but lies in the block 132..147; from 148
// captured bytes on, every text decrypts whole.
constexpr std::size_t kTextsCaptured = 148;

class CapturedLength : public FramePath, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(CapturedLength, WorkingCopyHoldsTheCapturedBytesAndZeros) {
    // A whole reply of another device goes first: a working copy that is not
    // zeroed would carry its bytes into the tail of the short frame.
    const DeviceTexts primer{.ip = "10.9.9.9",
                             .mac = "FFFFFFFFFFFF",
                             .deviceType = "PRIMER-TYPE-0123456789ABCDEF",
                             .osVersion = "PRIMER-OS-0123456789ABCDEF",
                             .serialNumber = "PRIMER-SERIAL-0123456789ABCD"};
    Handle(test::ReplyFrame(primer));

    const DeviceTexts device{.ip = "192.168.7.21"};
    const std::vector<std::uint8_t> frame =
        test::ReplyFrame(device, GetParam().code, GetParam().length);
    ASSERT_EQ(frame.size(), GetParam().length);
    Handle(frame);

    std::vector<DeviceRecord> expected{test::RecordOf(primer)};
    if (GetParam().accepted) {
        expected.push_back(ReferenceRecord(frame));
    }
    EXPECT_EQ(table_.Snapshot(), expected);
    if (GetParam().accepted && GetParam().length >= kTextsCaptured) {
        EXPECT_EQ(expected.back(), test::RecordOf(device)) << "every text decrypts whole";
    }
}

// Byte 18 is 06 wherever the frame reaches it, so a frame cut before byte 19
// would pass the acceptance test if its missing byte were taken as zero.
constexpr test::MessageCode kSixThenZero{0x06, 0x00};

INSTANTIATE_TEST_SUITE_P(
    HandleDiscoveryFrame, CapturedLength,
    ::testing::Values(LengthCase{"Empty", 0, kSixThenZero, false},
                      LengthCase{"OneByte", 1, kSixThenZero, false},
                      LengthCase{"CutBeforeByte19", 19, kSixThenZero, false},
                      LengthCase{"JustTheMessageCode", 20, kSixThenZero, true},
                      LengthCase{"CutInsideTheTexts", 100, test::kReplyCode, true},
                      LengthCase{"CutInsideTheLastTextBlock", 147, test::kReplyCode, true},
                      LengthCase{"LastTextBlockWhole", 148, test::kReplyCode, true},
                      LengthCase{"OneShortOfAWorkingCopy", 255, test::kReplyCode, true},
                      LengthCase{"ExactlyAWorkingCopy", 256, test::kReplyCode, true},
                      LengthCase{"OneMore", 257, test::kReplyCode, true},
                      LengthCase{"FullEthernetFrame", 1514, test::kReplyCode, true},
                      LengthCase{"RequestCodeAtFullLength", 256, {0x00, 0x05}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A schedule with no key

struct UnpreparedCase {
    const char* name;
    // Leaves `schedule` not ready, in its own way.
    void (*unprepare)(ReplyKeySchedule& schedule);
};

void PrintTo(const UnpreparedCase& c, std::ostream* out) {
    *out << c.name;
}

class UnpreparedSchedule : public ::testing::TestWithParam<UnpreparedCase> {};

// Nothing can be decrypted without a key, so no reply, however well formed,
// becomes an entry; and nothing is read through a missing cipher context.
TEST_P(UnpreparedSchedule, AddsNothing) {
    ReplyKeySchedule schedule;
    GetParam().unprepare(schedule);
    ASSERT_FALSE(schedule.ready());
    DeviceTable table;

    for (const std::size_t length : {std::size_t{20}, std::size_t{148}, kFrameSize}) {
        const std::vector<std::uint8_t> frame =
            test::ReplyFrame({.ip = "192.168.7.21"}, test::kReplyCode, length);
        HandleDiscoveryFrame(table, schedule, std::span<const std::uint8_t>(frame));
    }
    EXPECT_EQ(table.Size(), 0U);

    // The same schedule, prepared again, lets the same reply in.
    ASSERT_EQ(PrepareReplyKey(schedule, std::string(test::kDeviceKeyText)), 0);
    const DeviceTexts device{.ip = "192.168.7.21"};
    const std::vector<std::uint8_t> frame = test::ReplyFrame(device);
    HandleDiscoveryFrame(table, schedule, std::span<const std::uint8_t>(frame));
    EXPECT_EQ(table.Snapshot(), std::vector{test::RecordOf(device)});
}

INSTANTIATE_TEST_SUITE_P(
    HandleDiscoveryFrame, UnpreparedSchedule,
    ::testing::Values(UnpreparedCase{"NeverPrepared", [](ReplyKeySchedule&) {}},
                      UnpreparedCase{"KeyRefused",
                                     [](ReplyKeySchedule& schedule) {
                                         EXPECT_EQ(PrepareReplyKey(schedule, "QWERTYU"), 0);
                                         EXPECT_NE(PrepareReplyKey(schedule, std::nullopt), 0);
                                     }},
                      UnpreparedCase{"MovedFrom",
                                     [](ReplyKeySchedule& schedule) {
                                         EXPECT_EQ(PrepareReplyKey(schedule, "QWERTYU"), 0);
                                         const ReplyKeySchedule taken = std::move(schedule);
                                         EXPECT_TRUE(taken.ready());
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillscan
