// How the helper fuzzer reads an input, shared with the regression test that
// replays saved inputs in every build.
//
// The first byte chooses what is fed: its low two bits a pipe channel of
// quillscan-capture (commands, frames, replies) or, with 3, its command
// line; the other six bits the size of the pieces in which the rest arrives
// (1 to 64 bytes), as a pipe may deliver it. For the command line the rest
// is split into arguments at each zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "helper_arguments.h"
#include "quillscan/capture_helper_protocol.h"

namespace quillscan::fuzz {

// nullopt when every invariant held; otherwise what broke.
inline std::optional<std::string> RunHelperCommandInput(std::span<const std::uint8_t> input) {
    using namespace capture_helper;
    if (input.empty()) {
        return std::nullopt;
    }
    const unsigned selector = input[0] & 3U;
    const std::size_t piece = (input[0] >> 2U) + 1U;
    const std::span<const std::uint8_t> rest = input.subspan(1);

    if (selector == 3) {
        std::vector<std::string_view> arguments;
        const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('\0', start), text.size());
            arguments.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        const HelperArguments parsed = ParseHelperArguments(arguments);
        if (parsed.action == HelperArguments::Action::Capture &&
            !IsInterfaceName(parsed.interfaceName)) {
            return "an interface name that is not one was accepted";
        }
        if ((parsed.action == HelperArguments::Action::UsageError) == parsed.error.empty()) {
            return "a usage error without its reason, or a reason without an error";
        }
        return std::nullopt;
    }

    const Channel channel = selector == 0   ? Channel::Commands
                            : selector == 1 ? Channel::Frames
                                            : Channel::Replies;
    MessageReader reader(channel);
    std::size_t bytesInMessages = 0;
    for (std::size_t start = 0; start < rest.size(); start += piece) {
        const std::span<const std::uint8_t> part =
            rest.subspan(start, std::min(piece, rest.size() - start));
        std::size_t offset = 0;
        while (const std::optional<Message> message = reader.Next(part, &offset)) {
            if (message->payload.size() > kMaxPayload) {
                return "a payload longer than any message may have";
            }
            if (channel == Channel::Commands && message->type == MessageType::Send &&
                message->payload.size() != kFrameSize) {
                return "a Send that is not a whole frame";
            }
            if (channel == Channel::Frames && message->type == MessageType::Frame &&
                message->payload.size() < kEthernetHeaderLength) {
                return "a frame shorter than an Ethernet header";
            }
            if (channel == Channel::Replies && message->type == MessageType::Opened) {
                (void)DecodeOpened(message->payload);
            }
            bytesInMessages += kHeaderLength + message->payload.size();
        }
        if (offset > part.size()) {
            return "read past the bytes it was given";
        }
        if (reader.fault() != MessageReader::Fault::None) {
            std::size_t after = 0;
            if (reader.Next(part, &after).has_value() || after != 0) {
                return "took bytes after a fault";
            }
            return std::nullopt;
        }
    }
    if (bytesInMessages > rest.size()) {
        return "handed out more bytes than came in";
    }
    return std::nullopt;
}

}  // namespace quillscan::fuzz
