// Discovery replies as a device would send them, encrypted here through
// OpenSSL's EVP interface (engine_test_support.h), never through the engine.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine_test_support.h"
#include "quillscan/device_record.h"
#include "quillscan/frames.h"

namespace quillscan::test {

// The key text of the devices in these tests, and its key material: the
// seven letters and nine zero bytes.
inline constexpr std::string_view kDeviceKeyText = "QWERTYU";
inline constexpr KeyMaterial kDeviceKey{'Q', 'W', 'E', 'R', 'T', 'Y', 'U'};

struct DeviceTexts {
    std::string ip{};
    std::string mac = "001A2B3C4D5E";
    std::string deviceType = "UZ-2400";
    std::string osVersion = "4.2.1";
    std::string serialNumber = "SN-000123";
};

inline DeviceRecord RecordOf(const DeviceTexts& texts) {
    return MakeRecord(texts.ip, texts.mac, texts.deviceType, texts.osVersion, texts.serialNumber);
}

using MessageCode = std::array<std::uint8_t, 2>;
inline constexpr MessageCode kReplyCode{0x00, 0x06};

// The reply of one device, before encryption: addresses, EtherType, the
// message code, and the texts at their offsets with zero bytes after each.
// Bytes that no field reads carry a pattern so that they cannot pass for
// zero by chance.
inline Frame PlainReply(const DeviceTexts& texts, MessageCode code = kReplyCode) {
    Frame frame = PatternFrame(0x5A);
    const std::array<std::uint8_t, 14> header{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                              0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x88, 0x88};
    std::copy(header.begin(), header.end(), frame.begin());
    frame[18] = code[0];
    frame[19] = code[1];
    const auto put = [&frame](std::size_t offset, std::size_t length, std::string_view text) {
        if (text.size() > length) {
            throw std::invalid_argument("text longer than its range");
        }
        std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(offset), length, 0);
        std::memcpy(frame.data() + offset, text.data(), text.size());
    };
    put(20, 16, texts.ip);
    put(36, 16, texts.mac);
    put(52, 32, texts.deviceType);
    put(84, 32, texts.osVersion);
    put(116, 30, texts.serialNumber);
    return frame;
}

// Encrypts the eleven whole blocks 20..195 of the body under `key`; the last
// ten body bytes belong to no field and stay as they are.
inline Frame EncryptReplyBody(const KeyMaterial& key, Frame frame) {
    for (std::size_t position = kReplyBodyOffset; position + 16 <= 196; position += 16) {
        Block plain{};
        std::memcpy(plain.data(), frame.data() + position, plain.size());
        const Block cipher = ReferenceEncrypt(key, plain);
        std::memcpy(frame.data() + position, cipher.data(), cipher.size());
    }
    return frame;
}

// A captured reply of exactly `length` bytes: cut short, or followed by more
// bytes as a longer frame would be.
inline std::vector<std::uint8_t> ReplyFrame(const DeviceTexts& texts, MessageCode code = kReplyCode,
                                            std::size_t length = kFrameSize,
                                            const KeyMaterial& key = kDeviceKey) {
    const Frame whole = EncryptReplyBody(key, PlainReply(texts, code));
    std::vector<std::uint8_t> frame(length, 0xEE);
    std::copy_n(whole.begin(), std::min(length, whole.size()), frame.begin());
    return frame;
}

}  // namespace quillscan::test
