/*
 * Turns messages into bytes and back for the pipes between the front end and the capture helper. A
 * message is a type byte, a two-byte big-endian length and the payload. AppendMessage writes one;
 * MessageReader collects bytes across reads of any size, and checks the type and length against
 * its channel before it takes in any payload. EncodeOpened and DecodeOpened handle the payload of
 * the reply to the helper's start.
 */
#include "quillscan/capture_helper_protocol.h"

#include <algorithm>

namespace quillscan::capture_helper {

namespace {

// The kernel's limit: IFNAMSIZ (16) with the terminating zero.
constexpr std::size_t kLongestInterfaceName = 15;

// Both bounds are inclusive, so equal ones demand an exact length.
struct LengthRange {
    std::size_t least;
    std::size_t most;
};

// The payload lengths that `type` may have on `channel`; nullopt when the
// channel does not carry the type at all.
std::optional<LengthRange> LengthsOf(Channel channel, std::uint8_t type) {
    switch (channel) {
        case Channel::Commands:
            if (type == static_cast<std::uint8_t>(MessageType::Send)) {
                return LengthRange{kFrameSize, kFrameSize};
            }
            if (type == static_cast<std::uint8_t>(MessageType::Stop)) {
                return LengthRange{0, 0};
            }
            break;
        case Channel::Frames:
            if (type == static_cast<std::uint8_t>(MessageType::Frame)) {
                return LengthRange{kEthernetHeaderLength, kFrameSize};
            }
            if (type == static_cast<std::uint8_t>(MessageType::Ended)) {
                return LengthRange{0, 0};
            }
            break;
        case Channel::Replies:
            if (type == static_cast<std::uint8_t>(MessageType::Opened)) {
                return LengthRange{kOpenedLength, kOpenedLength};
            }
            if (type == static_cast<std::uint8_t>(MessageType::SendResult)) {
                return LengthRange{1, 1};
            }
            break;
    }
    // Reached when the type belongs to another channel or to none: a Send arriving on Replies ends
    // here.
    return std::nullopt;
}

}  // namespace

// Layout: status, filter flag, address flag, then the address from byte 3. Without an address
// those bytes stay zero.
std::array<std::uint8_t, kOpenedLength> EncodeOpened(const OpenedReply& reply) {
    std::array<std::uint8_t, kOpenedLength> payload{};
    payload[0] = static_cast<std::uint8_t>(reply.status);
    payload[1] = reply.filterInstalled ? 1 : 0;
    payload[2] = reply.hardwareAddress ? 1 : 0;
    if (reply.hardwareAddress) {
        std::copy(reply.hardwareAddress->begin(), reply.hardwareAddress->end(),
                  payload.begin() + 3);
    }
    return payload;
}

std::optional<OpenedReply> DecodeOpened(std::span<const std::uint8_t> payload) {
    // The size is tested first, so the indexing after it stays in bounds. Flags other than 0 and 1
    // are refused.
    if (payload.size() != kOpenedLength || payload[0] > 3 || payload[1] > 1 || payload[2] > 1) {
        return std::nullopt;
    }
    OpenedReply reply;
    reply.status = static_cast<OpenStatus>(payload[0]);
    reply.filterInstalled = payload[1] == 1;
    if (payload[2] == 1) {
        HardwareAddress address{};
        std::copy_n(payload.begin() + 3, address.size(), address.begin());
        reply.hardwareAddress = address;
    }
    return reply;
}

// Adds to whatever `out` already holds. The length has two bytes, so a payload must not exceed
// 65535; 300 is written as 0x01, 0x2C.
void AppendMessage(std::vector<std::uint8_t>& out, MessageType type,
                   std::span<const std::uint8_t> payload) {
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    out.insert(out.end(), payload.begin(), payload.end());
}

// Runs once the three header bytes are in. On success it raises needed_ from the header's length
// to the whole message's; otherwise it records a fault, which makes later Next calls return
// nothing.
bool MessageReader::HeaderAllowed() {
    const std::optional<LengthRange> lengths = LengthsOf(channel_, buffer_[0]);
    if (!lengths) {
        fault_ = Fault::UnknownType;
        return false;
    }
    const std::size_t length = (std::size_t{buffer_[1]} << 8) | buffer_[2];
    if (length < lengths->least || length > lengths->most) {
        fault_ = Fault::BadLength;
        return false;
    }
    needed_ = kHeaderLength + length;
    return true;
}

// Moves `offset` past what it consumed, so the caller repeats the call with the same bytes until
// it gets nullopt. That means either that more input is needed or that fault() is set.
std::optional<Message> MessageReader::Next(std::span<const std::uint8_t> bytes,
                                           std::size_t* offset) {
    while (fault_ == Fault::None && *offset < bytes.size()) {
        // Never takes more than the current header or message lacks. A one-byte payload takes two
        // passes: 3 bytes, then needed_ becomes 4 and 1 more is copied.
        const std::size_t take = std::min(needed_ - filled_, bytes.size() - *offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(*offset), take,
                    buffer_.begin() + static_cast<std::ptrdiff_t>(filled_));
        filled_ += take;
        *offset += take;
        if (filled_ < needed_) {
            continue;
        }
        if (filled_ == kHeaderLength && !HeaderAllowed()) {
            return std::nullopt;
        }
        // An empty payload leaves needed_ at the header's length, so such a message completes in
        // the same pass as its header.
        if (filled_ == needed_) {
            // The whole message is in: hand it out and start the next.
            const std::size_t length = needed_ - kHeaderLength;
            // The payload is a view into buffer_, and the next call may overwrite it: use or copy
            // it before then.
            const Message message{
                static_cast<MessageType>(buffer_[0]),
                std::span<const std::uint8_t>(buffer_).subspan(kHeaderLength, length)};
            filled_ = 0;
            needed_ = kHeaderLength;
            return message;
        }
    }
    return std::nullopt;
}

const char* FaultText(MessageReader::Fault fault) {
    switch (fault) {
        case MessageReader::Fault::None:
            return "no fault";
        case MessageReader::Fault::UnknownType:
            return "unknown message type";
        case MessageReader::Fault::BadLength:
            return "message length out of range";
    }
    return "unknown fault";
}

// Refusing '/', "." and ".." keeps the name a single path component. "eth0" passes; "eth0:1" fails
// on the colon.
bool IsInterfaceName(std::string_view name) {
    if (name.empty() || name.size() > kLongestInterfaceName || name == "." || name == "..") {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c > ' ' && c < 0x7F && c != '/' && c != ':'; });
}

}  // namespace quillscan::capture_helper
