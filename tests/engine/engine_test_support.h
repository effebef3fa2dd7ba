// Helpers shared by the engine tests: hex literals, filling record fields,
// and an AES-128-ECB reference that talks to OpenSSL's EVP interface
// directly, so that expected values never come from the code under test.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quillscan/device_record.h"
#include "quillscan/frames.h"
#include "test_support/hex.h"

namespace quillscan::test {

using Block = std::array<std::uint8_t, 16>;
using KeyMaterial = std::array<std::uint8_t, 16>;

template <std::size_t N>
std::array<std::uint8_t, N> FixedFromHex(std::string_view hex) {
    const std::vector<std::uint8_t> bytes = FromHex(hex);
    if (bytes.size() != N) {
        throw std::invalid_argument("hex literal has the wrong length");
    }
    std::array<std::uint8_t, N> fixed{};
    std::memcpy(fixed.data(), bytes.data(), N);
    return fixed;
}

inline Block BlockFromHex(std::string_view hex) {
    return FixedFromHex<16>(hex);
}

// The key text made of the given bytes, zero bytes included.
inline std::string KeyText(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Writes `bytes` (zero bytes included) to the start of a field that is all
// zero; the caller keeps within the width.
template <std::size_t N>
void SetField(std::array<char, N>& field, std::string_view bytes) {
    if (bytes.size() > N) {
        throw std::invalid_argument("text longer than its field");
    }
    field.fill('\0');
    std::copy(bytes.begin(), bytes.end(), field.begin());
}

inline DeviceRecord MakeRecord(std::string_view ip, std::string_view mac = {},
                               std::string_view deviceType = {}, std::string_view osVersion = {},
                               std::string_view serialNumber = {}) {
    DeviceRecord record{};
    SetField(record.ip, ip);
    SetField(record.mac, mac);
    SetField(record.deviceType, deviceType);
    SetField(record.osVersion, osVersion);
    SetField(record.serialNumber, serialNumber);
    return record;
}

// A distinct ip text for each device number below 2^24.
inline std::string DeviceIp(int device) {
    return "10." + std::to_string(device >> 16) + "." + std::to_string((device >> 8) & 0xFF) + "." +
           std::to_string(device & 0xFF);
}

// One AES-128-ECB block through EVP, one call per block, padding off.
inline Block ReferenceAesBlock(const KeyMaterial& key, const Block& in, bool encrypt) {
    struct Free {
        void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
    };
    const std::unique_ptr<EVP_CIPHER_CTX, Free> context(EVP_CIPHER_CTX_new());
    Block out{};
    int written = 0;
    const bool ok =
        context &&
        (encrypt
             ? EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr)
             : EVP_DecryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(),
                                  nullptr)) == 1 &&
        EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
        (encrypt ? EVP_EncryptUpdate(context.get(), out.data(), &written, in.data(), 16)
                 : EVP_DecryptUpdate(context.get(), out.data(), &written, in.data(), 16)) == 1 &&
        written == 16;
    if (!ok) {
        throw std::runtime_error("reference AES failed");
    }
    return out;
}

inline Block ReferenceEncrypt(const KeyMaterial& key, const Block& plain) {
    return ReferenceAesBlock(key, plain, true);
}

inline Block ReferenceDecrypt(const KeyMaterial& key, const Block& cipher) {
    return ReferenceAesBlock(key, cipher, false);
}

// What the reply body becomes after decryption, worked through chunk by chunk
// as the protocol defines it: eleven whole blocks, then the last ten bytes
// decrypted as a block padded with six zero bytes, of which ten are kept.
inline Frame ReferenceDecryptBody(const KeyMaterial& key, Frame frame) {
    for (std::size_t position = kReplyBodyOffset, remaining = kReplyBodyLength; remaining > 0;
         position += 16, remaining -= std::min<std::size_t>(remaining, 16)) {
        const std::size_t n = std::min<std::size_t>(remaining, 16);
        Block in{};
        std::memcpy(in.data(), frame.data() + position, n);
        const Block out = ReferenceDecrypt(key, in);
        std::memcpy(frame.data() + position, out.data(), n);
    }
    return frame;
}

// A frame whose every byte is set and differs from its neighbours, so that a
// byte written or moved by mistake shows.
inline Frame PatternFrame(std::uint8_t offset = 0) {
    Frame frame{};
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(i * 37 + 11 + offset);
    }
    return frame;
}

}  // namespace quillscan::test
