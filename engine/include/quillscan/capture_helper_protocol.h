// The pipe protocol between a front end and quillscan-capture, the small
// program that alone may open captures. It is narrow on purpose: the front
// end can ask for the discovery request to be sent and for the capture to
// stop; the helper reports whether its capture opened, whether a request
// went out, and forwards the discovery frames it captures.
//
// Three pipes, each one way, so that no reader ever has to sort messages
// meant for another thread:
//   commands  front end -> helper, the helper's standard input:  Send, Stop
//   frames    helper -> front end, the helper's standard output: Frame, Ended
//   replies   helper -> front end, the helper's descriptor 3:    Opened, SendResult
//
// Every message is a type byte, a payload length of two bytes (most
// significant first) and the payload. Each type has a fixed largest
// payload; a reader refuses a longer length as soon as it has the header,
// and never buffers more than one message.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quillscan/frames.h"

namespace quillscan::capture_helper {

// The helper's descriptors.
inline constexpr int kCommandFd = 0;
inline constexpr int kFrameFd = 1;
inline constexpr int kReplyFd = 3;

// The capture buffer sizes that the helper's --buffer-size accepts; without
// it the helper takes LibpcapSettings' default, the largest.
inline constexpr int kMinHelperBufferBytes = 64 * 1024;
inline constexpr int kMaxHelperBufferBytes = 8 * 1024 * 1024;

enum class MessageType : std::uint8_t {
    // Commands.
    Send = 'S',  // payload: the 256-byte discovery request, exactly as the helper builds it
    Stop = 'Q',  // no payload: close the capture and exit
    // Frames.
    Frame = 'F',  // payload: the first bytes (at most 256) of one captured 0x8888 frame
    Ended = 'E',  // no payload: the capture failed; no more frames come
    // Replies.
    Opened = 'O',      // payload: OpenedReply, kOpenedLength bytes
    SendResult = 'R',  // payload: one byte, a SendOutcome
};

// What became of a Send. A helper sends at most one request a second
// (kSendInterval); one asked sooner sends nothing and says so.
enum class SendOutcome : std::uint8_t {
    Sent = 0,
    Failed = 1,   // the capture library could not send it
    TooSoon = 2,  // less than kSendInterval after the last one; not sent
};
inline constexpr std::chrono::seconds kSendInterval{1};

inline constexpr std::size_t kHeaderLength = 3;
// The longest payload of any message: a frame's working copy.
inline constexpr std::size_t kMaxPayload = kFrameSize;
// The shortest frame worth forwarding: an Ethernet header.
inline constexpr std::size_t kEthernetHeaderLength = 14;

// How the helper's open went.
enum class OpenStatus : std::uint8_t {
    Opened = 0,
    NotFound = 1,          // no such interface, or it cannot be opened
    PermissionDenied = 2,  // the helper holds no capture right
    NotEthernet = 3,       // the interface does not carry Ethernet II frames
};

// The payload of Opened: status, whether the capture filter is installed,
// whether the adapter has a hardware address, and that address.
struct OpenedReply {
    OpenStatus status = OpenStatus::NotFound;
    bool filterInstalled = false;
    std::optional<HardwareAddress> hardwareAddress;
};
inline constexpr std::size_t kOpenedLength = 9;

[[nodiscard]] std::array<std::uint8_t, kOpenedLength> EncodeOpened(const OpenedReply& reply);
// nullopt when the payload is not a well-formed Opened payload.
[[nodiscard]] std::optional<OpenedReply> DecodeOpened(std::span<const std::uint8_t> payload);

// Appends one whole message to `out`. The payload must fit its type.
void AppendMessage(std::vector<std::uint8_t>& out, MessageType type,
                   std::span<const std::uint8_t> payload = {});

// Which messages a reader takes, and the payload lengths of each.
enum class Channel {
    Commands,  // Send (exactly 256 bytes), Stop (none)
    Frames,    // Frame (14 to 256 bytes), Ended (none)
    Replies,   // Opened (exactly kOpenedLength), SendResult (exactly 1)
};

struct Message {
    MessageType type{};
    std::span<const std::uint8_t> payload;  // valid until the next call on the reader
};

// Takes a channel's bytes as they come, in pieces of any size, and hands out
// whole messages. The first fault it meets is kept, and it takes nothing
// more after it.
class MessageReader {
  public:
    enum class Fault {
        None,
        UnknownType,  // a type this channel does not carry
        BadLength,    // a length outside what the type allows
    };

    explicit MessageReader(Channel channel) : channel_(channel) {}

    // Reads from `bytes`, starting at `*offset`, until one whole message is
    // complete (returned, with `*offset` just past it), or the bytes run out
    // (nullopt, everything taken), or a fault is found (nullopt, fault()).
    std::optional<Message> Next(std::span<const std::uint8_t> bytes, std::size_t* offset);

    [[nodiscard]] Fault fault() const { return fault_; }
    // True while part of a message has been read: at the end of the stream
    // that message is truncated.
    [[nodiscard]] bool midMessage() const { return filled_ > 0; }

  private:
    bool HeaderAllowed();

    Channel channel_;
    std::array<std::uint8_t, kHeaderLength + kMaxPayload> buffer_{};
    std::size_t filled_ = 0;
    std::size_t needed_ = kHeaderLength;  // bytes of the current message in all
    Fault fault_ = Fault::None;
};

[[nodiscard]] const char* FaultText(MessageReader::Fault fault);

// Whether `name` can be a kernel interface name: 1 to 15 bytes of printable
// ASCII without '/', ':' or blanks, and neither "." nor "..". The helper
// takes no other, and the front ends do not start it for another.
[[nodiscard]] bool IsInterfaceName(std::string_view name);

}  // namespace quillscan::capture_helper
