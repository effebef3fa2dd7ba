// Where everything lies in the two frames of the discovery protocol, the
// request and the reply: raw Ethernet II frames of EtherType 0x8888, 256
// bytes as sent and as read. Offsets count from the first byte of the
// Ethernet header (the destination address); multi-byte values are in wire
// order. The engine builds and reads its frames with these, and so does the
// device simulator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillscan {

// A run of bytes in a frame.
struct FrameRange {
    std::size_t offset;
    std::size_t length;

    // The offset just past the run.
    [[nodiscard]] constexpr std::size_t end() const { return offset + length; }
};

inline constexpr std::uint16_t kDiscoveryEtherType = 0x8888;
inline constexpr std::size_t kFrameSize = 256;

// A whole discovery request, or the working copy of a captured frame: its
// first 256 bytes.
using Frame = std::array<std::uint8_t, kFrameSize>;
using HardwareAddress = std::array<std::uint8_t, 6>;

// The Ethernet header.
inline constexpr FrameRange kDestinationRange{0, 6};
inline constexpr FrameRange kSourceRange{6, 6};
inline constexpr FrameRange kEtherTypeRange{12, 2};
// The EtherType as it stands in bytes 12 and 13.
inline constexpr std::array<std::uint8_t, 2> kEtherTypeBytes = {
    static_cast<std::uint8_t>(kDiscoveryEtherType >> 8),
    static_cast<std::uint8_t>(kDiscoveryEtherType & 0xFF)};

// The protocol mark "PBX".
inline constexpr FrameRange kProtocolMarkRange{14, 3};
inline constexpr std::array<std::uint8_t, 3> kProtocolMark = {'P', 'B', 'X'};

// The request's address flag: "T" when the source is the adapter's own
// address, "F" when it is the placeholder address. A reply's byte 17 is
// read by nothing.
inline constexpr std::size_t kAddressFlagOffset = 17;
inline constexpr std::uint8_t kAddressFlagLocal = 'T';
inline constexpr std::uint8_t kAddressFlagPlaceholder = 'F';
// The request's source when the adapter has no hardware address.
inline constexpr HardwareAddress kPlaceholderAddress = {0x02, 0x02, 0x02, 0x02, 0x02, 0x02};

// The message code: 00 05 in a request; in a reply the two bytes, each taken
// as an unsigned number, add up to 6.
inline constexpr FrameRange kMessageCodeRange{18, 2};
inline constexpr std::array<std::uint8_t, 2> kRequestMessageCode = {0x00, 0x05};
inline constexpr unsigned kReplyMessageCodeSum = 6;

// The reply's encrypted body, bytes 20..205, worked through in blocks of 16
// bytes: eleven whole blocks (20..195) and a last chunk of ten bytes.
inline constexpr FrameRange kReplyBodyRange{20, 186};
inline constexpr std::size_t kReplyBodyOffset = kReplyBodyRange.offset;
inline constexpr std::size_t kReplyBodyLength = kReplyBodyRange.length;
inline constexpr std::size_t kReplyBlockSize = 16;
inline constexpr std::size_t kReplyWholeBlocksLength =
    kReplyBodyLength / kReplyBlockSize * kReplyBlockSize;

// The texts of the decrypted body. A text ends at its first zero byte, or
// fills its range.
inline constexpr FrameRange kIpTextRange{20, 16};
inline constexpr FrameRange kMacTextRange{36, 16};
inline constexpr FrameRange kDeviceTypeTextRange{52, 32};
inline constexpr FrameRange kOsVersionTextRange{84, 32};
inline constexpr FrameRange kSerialNumberTextRange{116, 30};

// The header's fields follow one another without a gap, and the body after them.
static_assert(kDestinationRange.end() == kSourceRange.offset &&
              kSourceRange.end() == kEtherTypeRange.offset &&
              kEtherTypeRange.end() == kProtocolMarkRange.offset &&
              kProtocolMarkRange.end() == kAddressFlagOffset &&
              kAddressFlagOffset + 1 == kMessageCodeRange.offset &&
              kMessageCodeRange.end() == kReplyBodyRange.offset &&
              kReplyBodyRange.end() <= kFrameSize);
// The texts follow one another from the start of the body, all within its
// whole blocks.
static_assert(kIpTextRange.offset == kReplyBodyRange.offset &&
              kIpTextRange.end() == kMacTextRange.offset &&
              kMacTextRange.end() == kDeviceTypeTextRange.offset &&
              kDeviceTypeTextRange.end() == kOsVersionTextRange.offset &&
              kOsVersionTextRange.end() == kSerialNumberTextRange.offset &&
              kSerialNumberTextRange.end() <= kReplyWholeBlocksLength + kReplyBodyOffset);
// Every fixed value fills its range.
static_assert(kDestinationRange.length == HardwareAddress{}.size() &&
              kSourceRange.length == HardwareAddress{}.size() &&
              kEtherTypeRange.length == kEtherTypeBytes.size() &&
              kProtocolMarkRange.length == kProtocolMark.size() &&
              kMessageCodeRange.length == kRequestMessageCode.size());

}  // namespace quillscan
