/*
 * Recognises discovery requests, builds the encrypted frames that answer them and parses hardware
 * addresses and code pairs. LayOutReply writes header and texts into a zeroed frame, then
 * BuildReplyFrame has a BodyCipher encrypt the body in place; the order matters because the texts
 * must go in as plain bytes. The parsers return an empty optional for malformed text, while a text
 * too long for its range or an OpenSSL failure throws. The one lasting state is the cipher context
 * in a BodyCipher, set up once and reused for each frame.
 */
#include "uzsim/reply_frames.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quillscan::uzsim {

namespace {

// Lengths are checked at compile time: an array that does not match its range does not build.
// PlaceText needs a run-time check because texts vary in length.
template <FrameRange Range, std::size_t N>
void Place(Frame& frame, const std::array<std::uint8_t, N>& bytes) {
    static_assert(N == Range.length && Range.end() <= kFrameSize);
    std::copy(bytes.begin(), bytes.end(),
              frame.begin() + static_cast<std::ptrdiff_t>(Range.offset));
}

void PlaceText(Frame& frame, FrameRange range, std::string_view text, const char* name) {
    if (text.size() > range.length) {
        throw std::length_error(std::string(name) + " text of " + std::to_string(text.size()) +
                                " bytes; at most " + std::to_string(range.length) + " fit");
    }
    // Copies just the text; the zero padding behind it is there because LayOutReply starts from a
    // zeroed frame.
    std::memcpy(frame.data() + range.offset, text.data(), text.size());
}

// The caller makes sure that the frame reaches past Range.
template <FrameRange Range, std::size_t N>
bool Holds(std::span<const std::uint8_t> frame, const std::array<std::uint8_t, N>& bytes) {
    static_assert(N == Range.length);
    return std::equal(bytes.begin(), bytes.end(),
                      frame.begin() + static_cast<std::ptrdiff_t>(Range.offset));
}

std::optional<std::uint8_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// Takes exactly two digits in either case: "5E" and "5e" give 0x5E, while "5", "05E" and " 5" give
// nothing.
std::optional<std::uint8_t> HexByte(std::string_view two) {
    if (two.size() != 2) {
        return std::nullopt;
    }
    const auto high = HexDigit(two[0]);
    const auto low = HexDigit(two[1]);
    if (!high || !low) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*high << 4 | *low);
}

}  // namespace

KeyMaterial KeyMaterialFromText(std::string_view keyText) {
    KeyMaterial material{};
    // A 20-byte text contributes its first 16 bytes; a 5-byte one leaves the other 11 at zero.
    std::memcpy(material.data(), keyText.data(), std::min(keyText.size(), material.size()));
    return material;
}

KeyMaterial OtherKeyMaterial(const KeyMaterial& material) {
    KeyMaterial other = material;
    for (auto& byte : other) {
        // XOR with a nonzero constant changes any byte value, 0x41 to 0xE4 for instance, so no
        // byte stays equal.
        byte ^= 0xA5;
    }
    return other;
}

void BodyCipher::ContextDeleter::operator()(evp_cipher_ctx_st* context) const noexcept {
    EVP_CIPHER_CTX_free(context);
}

// ECB takes no initialisation vector, hence the last nullptr. Padding is off because EncryptBody
// passes whole blocks and no final call follows. When the setup throws, context_ already owns the
// context and frees it.
BodyCipher::BodyCipher(const KeyMaterial& material) : context_(EVP_CIPHER_CTX_new()) {
    if (!context_ ||
        EVP_EncryptInit_ex(context_.get(), EVP_aes_128_ecb(), nullptr, material.data(), nullptr) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(context_.get(), 0) != 1) {
        throw std::runtime_error("cannot set up AES-128 encryption");
    }
}

BodyCipher::~BodyCipher() = default;
// A moved-from cipher holds a null context and may only be destroyed or assigned to.
BodyCipher::BodyCipher(BodyCipher&&) noexcept = default;
BodyCipher& BodyCipher::operator=(BodyCipher&&) noexcept = default;

// The method is const, yet OpenSSL works on the shared context, so one cipher must not encrypt on
// two threads at once.
void BodyCipher::EncryptBody(Frame& frame) const {
    // 176 is 11 * 16. With a length that is not a multiple of 16, the rest would stay buffered in
    // the context and run into the next frame's body.
    static_assert(kReplyWholeBlocksLength == 176);
    unsigned char* body = frame.data() + kReplyBodyOffset;
    int written = 0;
    // ECB: every block is encrypted on its own, so one call over the eleven
    // blocks equals eleven single-block calls. In place is allowed.
    if (EVP_EncryptUpdate(context_.get(), body, &written, body,
                          static_cast<int>(kReplyWholeBlocksLength)) != 1 ||
        written != static_cast<int>(kReplyWholeBlocksLength)) {
        throw std::runtime_error("AES-128 encryption failed");
    }
}

Frame LayOutReply(const SimulatedDevice& device, const ReplyHeader& header) {
    // The zeros also fill what no text covers, so the bytes behind the serial number, 146..195,
    // are encrypted as zeros.
    Frame frame{};
    Place<kDestinationRange>(frame, header.destination);
    Place<kSourceRange>(frame, header.source);
    Place<kEtherTypeRange>(frame, kEtherTypeBytes);
    Place<kProtocolMarkRange>(frame, kProtocolMark);
    Place<kMessageCodeRange>(frame, header.codePair);
    PlaceText(frame, kIpTextRange, device.ip, "ip");
    PlaceText(frame, kMacTextRange, device.mac, "mac");
    PlaceText(frame, kDeviceTypeTextRange, device.deviceType, "deviceType");
    PlaceText(frame, kOsVersionTextRange, device.osVersion, "osVersion");
    PlaceText(frame, kSerialNumberTextRange, device.serialNumber, "serialNumber");
    return frame;
}

Frame BuildReplyFrame(const BodyCipher& cipher, const SimulatedDevice& device,
                      const ReplyHeader& header) {
    Frame frame = LayOutReply(device, header);
    cipher.EncryptBody(frame);
    return frame;
}

bool IsDiscoveryRequest(std::span<const std::uint8_t> frame) {
    // The length test comes first because Holds checks no bounds; for a short frame && stops here.
    return frame.size() >= kMessageCodeRange.end() &&
           Holds<kEtherTypeRange>(frame, kEtherTypeBytes) &&
           Holds<kProtocolMarkRange>(frame, kProtocolMark) &&
           Holds<kMessageCodeRange>(frame, kRequestMessageCode);
}

HardwareAddress RequestSource(std::span<const std::uint8_t> request) {
    HardwareAddress source{};
    std::copy_n(request.begin() + static_cast<std::ptrdiff_t>(kSourceRange.offset), source.size(),
                source.begin());
    return source;
}

std::optional<HardwareAddress> ParseHardwareAddress(std::string_view text) {
    HardwareAddress address{};
    if (text.size() == 12) {
        for (std::size_t i = 0; i < address.size(); ++i) {
            const auto byte = HexByte(text.substr(2 * i, 2));
            if (!byte) {
                return std::nullopt;
            }
            address[i] = *byte;
        }
        return address;
    }
    if (text.size() != 17) {
        return std::nullopt;
    }
    // The first separator binds the others: 02-00:5E-10-00-01 is refused at i = 2, where text[5]
    // is ':'.
    const char separator = text[2];
    if (separator != ':' && separator != '-') {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < address.size(); ++i) {
        // Byte i starts at 3 * i with its separator just before it. The first byte has none, and 3
        // * i - 1 would wrap around for i = 0.
        if (i > 0 && text[3 * i - 1] != separator) {
            return std::nullopt;
        }
        const auto byte = HexByte(text.substr(3 * i, 2));
        if (!byte) {
            return std::nullopt;
        }
        address[i] = *byte;
    }
    return address;
}

std::optional<CodePair> ParseCodePair(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto first = HexByte(text.substr(0, comma));
    // A second comma lands in this part and makes it too long: for "01,05,06" HexByte gets "05,06"
    // and refuses it.
    const auto second = HexByte(text.substr(comma + 1));
    if (!first || !second) {
        return std::nullopt;
    }
    return CodePair{*first, *second};
}

}  // namespace quillscan::uzsim
