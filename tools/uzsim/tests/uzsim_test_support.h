// Helpers shared by the simulator's tests: slices of frames and the engine's
// own decoding of what the simulator builds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "quillscan/frames.h"
#include "uzsim/reply_frames.h"

namespace quillscan::uzsim::test {

// Cuts byte ranges out of frames and decodes frames with the engine, for tests that compare bytes
// or texts. Slice does not check its bounds, so offset plus length must lie within the frame.
// ToFrame fills a short frame with zeros, which lets truncated replies be decoded too.
inline Bytes Slice(std::span<const std::uint8_t> frame, std::size_t offset, std::size_t length) {
    return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(offset),
                 frame.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

inline Frame ToFrame(std::span<const std::uint8_t> bytes) {
    Frame frame{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
    return frame;
}

inline DeviceRecord DecodeWithEngine(std::span<const std::uint8_t> frame,
                                     std::string_view keyText) {
    ReplyKeySchedule schedule;
    EXPECT_EQ(PrepareReplyKey(schedule, keyText), 0);
    // Decoding works on a copy, so the caller's frame stays unchanged.
    Frame workingCopy = ToFrame(frame);
    return DecodeDiscoveryReply(schedule, workingCopy);
}

// The two addresses differ only in the last byte, enough to show a swapped destination and source.
inline constexpr HardwareAddress kRequester = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr HardwareAddress kInterface = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

}  // namespace quillscan::uzsim::test
