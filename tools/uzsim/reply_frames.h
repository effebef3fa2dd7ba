// The frames a simulated UZ device sends: recognising a discovery request and
// building encrypted reply frames, the one place where reply bodies are
// encrypted. The frames' layout is the engine's (quillscan/frame_layout.h).
// What one request is answered with is planned in answer_plan.h.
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

#include "quillscan/frame_layout.h"

struct evp_cipher_ctx_st;

namespace quillscan::uzsim {

using Bytes = std::vector<std::uint8_t>;
using KeyMaterial = std::array<std::uint8_t, 16>;
// The message code of a reply, bytes 18 and 19.
using CodePair = std::array<std::uint8_t, 2>;

// The code pair that devices send: 00 06.
inline constexpr CodePair kReplyCodePair = {0x00, static_cast<std::uint8_t>(kReplyMessageCodeSum)};

// Ethernet destination, source and EtherType: a shorter frame cannot be sent.
inline constexpr std::size_t kEthernetHeaderSize = kEtherTypeRange.end();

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

    // Encrypts the eleven whole blocks of the body, bytes 20..195 of `frame`,
    // in place, each 16-byte block on its own. The last ten body bytes are
    // left as they are (see BuildReplyFrame).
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

}  // namespace quillscan::uzsim
