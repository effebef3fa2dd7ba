// The frames a simulated UZ device sends: recognising a discovery request and
// building the encrypted reply frames that answer it, including the faulty
// ones (wrong key, cut short, wrong message code) that a receiver must cope
// with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillscan/frames.h"

struct evp_cipher_ctx_st;

namespace quillscan::uzsim {

using Bytes = std::vector<std::uint8_t>;
using KeyMaterial = std::array<std::uint8_t, 16>;
// The message code of a reply, bytes 18 and 19.
using CodePair = std::array<std::uint8_t, 2>;

inline constexpr CodePair kReplyCodePair = {0x00, 0x06};

// The body ranges that carry the five texts, and the most bytes each holds.
inline constexpr std::size_t kIpOffset = 20, kIpLength = 16;
inline constexpr std::size_t kMacOffset = 36, kMacLength = 16;
inline constexpr std::size_t kTypeOffset = 52, kTypeLength = 32;
inline constexpr std::size_t kOsOffset = 84, kOsLength = 32;
inline constexpr std::size_t kSerialOffset = 116, kSerialLength = 30;

// The eleven whole blocks 20..195 are encrypted; the last ten body bytes
// 196..205 are left zero (see BuildReplyFrame).
inline constexpr std::size_t kEncryptedLength = 176;

// Ethernet destination, source and EtherType: a shorter frame cannot be sent.
inline constexpr std::size_t kEthernetHeaderSize = 14;

// One simulated device: the five texts it reports, as raw bytes. A text
// shorter than its range is zero-padded; one that fills its range has no
// terminating zero in the frame.
struct SimulatedDevice {
    std::string ip;
    std::string mac;
    std::string deviceType;
    std::string osVersion;
    std::string serialNumber;

    friend bool operator==(const SimulatedDevice&, const SimulatedDevice&) = default;
};

// The key material of a key text: its first 16 bytes, zero-filled.
[[nodiscard]] KeyMaterial KeyMaterialFromText(std::string_view keyText);

// A key that is certainly not `material`: every byte flipped with 0xA5.
[[nodiscard]] KeyMaterial OtherKeyMaterial(const KeyMaterial& material);

// AES-128-ECB encryption of reply bodies under one key. Move-only; the key
// schedule is wiped with the object.
class BodyCipher {
  public:
    // Throws std::runtime_error when the cipher cannot be set up.
    explicit BodyCipher(const KeyMaterial& material);
    ~BodyCipher();
    BodyCipher(BodyCipher&&) noexcept;
    BodyCipher& operator=(BodyCipher&&) noexcept;
    BodyCipher(const BodyCipher&) = delete;
    BodyCipher& operator=(const BodyCipher&) = delete;

    // Encrypts bytes 20..195 of `frame` in place, each 16-byte block on its own.
    void EncryptBody(Frame& frame) const;

  private:
    struct ContextDeleter {
        void operator()(evp_cipher_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> context_;
};

// The parts of a reply outside its body.
struct ReplyHeader {
    HardwareAddress destination{};
    HardwareAddress source{};
    CodePair codePair = kReplyCodePair;
};

// The texts of `device` laid out in their body ranges, zero-padded, with the
// header: destination, source, EtherType 88 88, "PBX" and a zero byte, the
// code pair. Nothing is encrypted. Throws std::length_error when a text is
// longer than its range.
[[nodiscard]] Frame LayOutReply(const SimulatedDevice& device, const ReplyHeader& header);

// A whole 256-byte reply: LayOutReply with bytes 20..195 encrypted.
//
// The last body chunk, bytes 196..205, is sent as zero bytes. A receiver
// decrypts it as those ten bytes followed by six zero bytes and keeps ten
// bytes of the result, so no ciphertext could be chosen to make it decrypt
// to given bytes; and it carries no text, so it is left alone.
[[nodiscard]] Frame BuildReplyFrame(const BodyCipher& cipher, const SimulatedDevice& device,
                                    const ReplyHeader& header);

// True for a discovery request: at least 20 bytes, EtherType 88 88, "PBX" at
// 14..16 and message code 00 05.
[[nodiscard]] bool IsDiscoveryRequest(std::span<const std::uint8_t> frame);

// The source address of a frame that passed IsDiscoveryRequest.
[[nodiscard]] HardwareAddress RequestSource(std::span<const std::uint8_t> request);

// "02:00:5e:10:00:01", "02-00-5E-10-00-01" or "02005E100001".
[[nodiscard]] std::optional<HardwareAddress> ParseHardwareAddress(std::string_view text);

// "00,06" (two hex bytes separated by a comma).
[[nodiscard]] std::optional<CodePair> ParseCodePair(std::string_view text);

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
    CodePair{0x00, 0x05}, CodePair{0x00, 0x07}, CodePair{0xFF, 0x07}, CodePair{0x00, 0x00},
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

// The kinds of extra frames, and the generated devices they carry: each kind
// has its own range of IP texts, so a test can tell them from the real ones.
enum class ExtraKind { WrongKey, Truncated, NonReply };
[[nodiscard]] SimulatedDevice ExtraDevice(ExtraKind kind, std::size_t index);

}  // namespace quillscan::uzsim
