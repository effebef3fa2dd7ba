/*
 * Builds one round of frames in memory and then copies it out as often as the plan repeats. One
 * header helper addresses every frame to the request's source, and one add helper decides between
 * whole and cut frames. Two ciphers, one on the given key and one on a key derived from it,
 * separate the wrong-key replies from the rest.
 */
#include "uzsim/answer_plan.h"

#include <stdexcept>
#include <string>

namespace quillscan::uzsim {

namespace {

// The length must not exceed the frame's size, or the end iterator runs past it; BuildAnswer
// checks the range first.
Bytes Truncated(const Frame& frame, std::size_t length) {
    return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

std::vector<Bytes> BuildAnswer(const AnswerPlan& plan, const std::vector<SimulatedDevice>& devices,
                               const KeyMaterial& key, const HardwareAddress& interfaceAddress,
                               std::span<const std::uint8_t> request) {
    if (plan.truncateTo &&
        (*plan.truncateTo < kEthernetHeaderSize || *plan.truncateTo > kFrameSize)) {
        throw std::invalid_argument("a frame can be cut to " + std::to_string(kEthernetHeaderSize) +
                                    ".." + std::to_string(kFrameSize) + " bytes only");
    }
    const BodyCipher cipher(key);
    const BodyCipher wrongCipher(OtherKeyMaterial(key));
    const HardwareAddress destination = RequestSource(request);
    // With truncateTo 60 and truncatedReplies 0 every frame is cut to 60 bytes; with
    // truncatedReplies 2 only those two extras are.
    const bool truncateAll = plan.truncateTo && plan.truncatedReplies == 0;

    auto header = [&](const SimulatedDevice& device, CodePair codePair) {
        ReplyHeader result{destination, interfaceAddress, codePair};
        if (!plan.sourceFromInterface) {
            result.source = ParseHardwareAddress(device.mac).value_or(interfaceAddress);
        }
        return result;
    };

    std::vector<Bytes> round;
    auto add = [&](const Frame& frame, bool truncate) {
        round.push_back(truncate ? Truncated(frame, *plan.truncateTo)
                                 : Bytes(frame.begin(), frame.end()));
    };
    for (const SimulatedDevice& device : devices) {
        add(BuildReplyFrame(cipher, device, header(device, plan.codePair)), truncateAll);
    }
    for (std::size_t i = 0; i < plan.wrongKeyReplies; ++i) {
        const SimulatedDevice device = ExtraDevice(ExtraKind::WrongKey, i);
        add(BuildReplyFrame(wrongCipher, device, header(device, plan.codePair)), truncateAll);
    }
    // Without truncateTo, truncatedReplies has no effect.
    if (plan.truncateTo) {
        for (std::size_t i = 0; i < plan.truncatedReplies; ++i) {
            const SimulatedDevice device = ExtraDevice(ExtraKind::Truncated, i);
            add(BuildReplyFrame(cipher, device, header(device, plan.codePair)), true);
        }
    }
    for (std::size_t i = 0; i < plan.nonReplies; ++i) {
        const SimulatedDevice device = ExtraDevice(ExtraKind::NonReply, i);
        // The index wraps, so the seventh non-reply (i = 6) takes entry 1 again.
        const CodePair code = kNonReplyCodePairs[i % kNonReplyCodePairs.size()];
        add(BuildReplyFrame(cipher, device, header(device, code)), truncateAll);
    }

    std::vector<Bytes> answer;
    answer.reserve(round.size() * plan.repeat);
    // Rounds are byte-identical copies, as nothing is rebuilt; a repeat of 0 gives an empty
    // answer.
    for (unsigned r = 0; r < plan.repeat; ++r) {
        answer.insert(answer.end(), round.begin(), round.end());
    }
    return answer;
}

}  // namespace quillscan::uzsim
