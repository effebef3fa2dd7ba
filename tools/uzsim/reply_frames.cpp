#include "uzsim/reply_frames.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

#include "uzsim/device_list.h"

namespace quillscan::uzsim {

namespace {

constexpr std::size_t kBlockSize = 16;

void PlaceText(Frame& frame, std::size_t offset, std::size_t length, std::string_view text,
               const char* name) {
    if (text.size() > length) {
        throw std::length_error(std::string(name) + " text of " + std::to_string(text.size()) +
                                " bytes; at most " + std::to_string(length) + " fit");
    }
    std::memcpy(frame.data() + offset, text.data(), text.size());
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

Bytes Truncated(const Frame& frame, std::size_t length) {
    return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

KeyMaterial KeyMaterialFromText(std::string_view keyText) {
    KeyMaterial material{};
    std::memcpy(material.data(), keyText.data(), std::min(keyText.size(), material.size()));
    return material;
}

KeyMaterial OtherKeyMaterial(const KeyMaterial& material) {
    KeyMaterial other = material;
    for (auto& byte : other) {
        byte ^= 0xA5;
    }
    return other;
}

void BodyCipher::ContextDeleter::operator()(evp_cipher_ctx_st* context) const noexcept {
    EVP_CIPHER_CTX_free(context);
}

BodyCipher::BodyCipher(const KeyMaterial& material) : context_(EVP_CIPHER_CTX_new()) {
    if (!context_ ||
        EVP_EncryptInit_ex(context_.get(), EVP_aes_128_ecb(), nullptr, material.data(), nullptr) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(context_.get(), 0) != 1) {
        throw std::runtime_error("cannot set up AES-128 encryption");
    }
}

BodyCipher::~BodyCipher() = default;
BodyCipher::BodyCipher(BodyCipher&&) noexcept = default;
BodyCipher& BodyCipher::operator=(BodyCipher&&) noexcept = default;

void BodyCipher::EncryptBody(Frame& frame) const {
    static_assert(kEncryptedLength % kBlockSize == 0);
    unsigned char* body = frame.data() + kReplyBodyOffset;
    int written = 0;
    // ECB: every block is encrypted on its own, so one call over the eleven
    // blocks equals eleven single-block calls. In place is allowed.
    if (EVP_EncryptUpdate(context_.get(), body, &written, body,
                          static_cast<int>(kEncryptedLength)) != 1 ||
        written != static_cast<int>(kEncryptedLength)) {
        throw std::runtime_error("AES-128 encryption failed");
    }
}

Frame LayOutReply(const SimulatedDevice& device, const ReplyHeader& header) {
    Frame frame{};
    std::copy(header.destination.begin(), header.destination.end(), frame.begin());
    std::copy(header.source.begin(), header.source.end(), frame.begin() + 6);
    frame[12] = 0x88;
    frame[13] = 0x88;
    frame[14] = 'P';
    frame[15] = 'B';
    frame[16] = 'X';
    frame[18] = header.codePair[0];
    frame[19] = header.codePair[1];
    PlaceText(frame, kIpOffset, kIpLength, device.ip, "ip");
    PlaceText(frame, kMacOffset, kMacLength, device.mac, "mac");
    PlaceText(frame, kTypeOffset, kTypeLength, device.deviceType, "deviceType");
    PlaceText(frame, kOsOffset, kOsLength, device.osVersion, "osVersion");
    PlaceText(frame, kSerialOffset, kSerialLength, device.serialNumber, "serialNumber");
    return frame;
}

Frame BuildReplyFrame(const BodyCipher& cipher, const SimulatedDevice& device,
                      const ReplyHeader& header) {
    Frame frame = LayOutReply(device, header);
    cipher.EncryptBody(frame);
    return frame;
}

bool IsDiscoveryRequest(std::span<const std::uint8_t> frame) {
    return frame.size() >= 20 && frame[12] == 0x88 && frame[13] == 0x88 && frame[14] == 'P' &&
           frame[15] == 'B' && frame[16] == 'X' && frame[18] == 0x00 && frame[19] == 0x05;
}

HardwareAddress RequestSource(std::span<const std::uint8_t> request) {
    HardwareAddress source{};
    std::copy_n(request.begin() + 6, source.size(), source.begin());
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
    const char separator = text[2];
    if (separator != ':' && separator != '-') {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < address.size(); ++i) {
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
    const auto second = HexByte(text.substr(comma + 1));
    if (!first || !second) {
        return std::nullopt;
    }
    return CodePair{*first, *second};
}

SimulatedDevice ExtraDevice(ExtraKind kind, std::size_t index) {
    // Each kind numbers its devices from the start of its own /12 of 10.0.0.0/8.
    std::size_t base = 0;
    switch (kind) {
        case ExtraKind::NonReply:
            base = 0xD00000;
            break;
        case ExtraKind::Truncated:
            base = 0xE00000;
            break;
        case ExtraKind::WrongKey:
            base = 0xF00000;
            break;
    }
    if (index >= 0x100000 - 1) {
        throw std::length_error("too many extra frames of one kind");
    }
    return GeneratedDevice(base + index + 1);
}

std::vector<Bytes> BuildAnswer(const AnswerPlan& plan, const std::vector<SimulatedDevice>& devices,
                               const KeyMaterial& key, const HardwareAddress& interfaceAddress,
                               std::span<const std::uint8_t> request) {
    if (plan.truncateTo &&
        (*plan.truncateTo < kEthernetHeaderSize || *plan.truncateTo > kFrameSize)) {
        throw std::invalid_argument("a frame can be cut to 14..256 bytes only");
    }
    const BodyCipher cipher(key);
    const BodyCipher wrongCipher(OtherKeyMaterial(key));
    const HardwareAddress destination = RequestSource(request);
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
    if (plan.truncateTo) {
        for (std::size_t i = 0; i < plan.truncatedReplies; ++i) {
            const SimulatedDevice device = ExtraDevice(ExtraKind::Truncated, i);
            add(BuildReplyFrame(cipher, device, header(device, plan.codePair)), true);
        }
    }
    for (std::size_t i = 0; i < plan.nonReplies; ++i) {
        const SimulatedDevice device = ExtraDevice(ExtraKind::NonReply, i);
        const CodePair code = kNonReplyCodePairs[i % kNonReplyCodePairs.size()];
        add(BuildReplyFrame(cipher, device, header(device, code)), truncateAll);
    }

    std::vector<Bytes> answer;
    answer.reserve(round.size() * plan.repeat);
    for (unsigned r = 0; r < plan.repeat; ++r) {
        answer.insert(answer.end(), round.begin(), round.end());
    }
    return answer;
}

}  // namespace quillscan::uzsim
