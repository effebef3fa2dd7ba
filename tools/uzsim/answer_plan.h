// What a simulated set of devices answers one discovery request with: a
// reply per device and, on demand, the faulty frames that a receiver must
// cope with (wrong key, cut short, wrong message code), repeated in rounds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uzsim/device_list.h"
#include "uzsim/reply_frames.h"

namespace quillscan::uzsim {

// What one request is answered with. Every frame goes to the request's source.
struct AnswerPlan {
    CodePair codePair = kReplyCodePair;
    // Each round sends the whole answer once more, in the same order.
    unsigned repeat = 1;
    // Replies of extra devices encrypted under OtherKeyMaterial.
    std::size_t wrongKeyReplies = 0;
    // Frames of extra devices whose message code does not add up to 6.
    std::size_t nonReplies = 0;
    // With truncatedReplies > 0: that many extra replies cut to truncateTo
    // bytes. With truncatedReplies == 0: every frame cut to truncateTo bytes.
    std::optional<std::size_t> truncateTo;
    std::size_t truncatedReplies = 0;
    // Always use this as the source address, instead of the address in each
    // device's mac text.
    bool sourceFromInterface = false;
};

// Message codes of the non-replies, used in turn: none adds up to 6, and the
// first is the request's own.
inline constexpr std::array<CodePair, 5> kNonReplyCodePairs = {
    kRequestMessageCode, CodePair{0x00, 0x07}, CodePair{0xFF, 0x07}, CodePair{0x00, 0x00},
    CodePair{0x03, 0x04}};

// Builds every frame of the answer to `request`, in sending order: per round,
// the devices' replies, then the wrong-key replies, the truncated replies and
// the non-replies. The frame source is the device's mac text read as a
// hardware address, or `interfaceAddress` when that text is none or the plan
// says so. The extra frames carry generated devices (ExtraDevice).
[[nodiscard]] std::vector<Bytes> BuildAnswer(const AnswerPlan& plan,
                                             const std::vector<SimulatedDevice>& devices,
                                             const KeyMaterial& key,
                                             const HardwareAddress& interfaceAddress,
                                             std::span<const std::uint8_t> request);

}  // namespace quillscan::uzsim
