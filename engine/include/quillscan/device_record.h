// One discovered device: five fixed-width 8-bit texts, each ending with a
// zero byte within its width. A plain value with no pointers, copied whole.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quillscan {

struct DeviceRecord {
    std::array<char, 17> ip{};
    std::array<char, 17> mac{};
    std::array<char, 33> deviceType{};
    std::array<char, 33> osVersion{};
    std::array<char, 93> serialNumber{};

    friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

// The name of the network interface a reply came in on: at most 15 bytes
// (the kernel's limit) and a zero byte, zero-filled; empty when unknown.
using InterfaceName = std::array<char, 16>;

// A device as the table holds it: the record of its first reply, and the
// interface that reply came in on.
struct DeviceEntry {
    DeviceRecord record;
    InterfaceName interfaceName{};

    friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

// The text of a field: its bytes up to the first zero byte, or the whole
// field when it holds none (which a decoded record never does).
template <std::size_t N>
constexpr std::string_view FieldText(const std::array<char, N>& field) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0') {
        ++length;
    }
    return {field.data(), length};
}

// Whether a record's address texts read as a device writes them: the IP
// text is not empty and, like the MAC text, holds printable ASCII alone
// (0x20 to 0x7E).
[[nodiscard]] constexpr bool HasReadableAddresses(const DeviceRecord& record) {
    const auto printable = [](std::string_view text) {
        for (const char c : text) {
            if (c < 0x20 || c > 0x7E) {  // char may be signed: bytes >= 0x80 are negative
                return false;
            }
        }
        return true;
    };
    const std::string_view ip = FieldText(record.ip);
    return !ip.empty() && printable(ip) && printable(FieldText(record.mac));
}

// Whether a record's other texts (type, OS version, serial number) are
// texts at all: they hold no control byte but tab, line feed and carriage
// return, and no DEL. A device may name itself in any encoding, but every
// encoding a device uses (ASCII, UTF-8, Latin-1, GBK, Big5, Shift JIS)
// keeps the bytes below 0x20 for the control characters alone.
[[nodiscard]] constexpr bool HasDisplayableTexts(const DeviceRecord& record) {
    const auto displayable = [](std::string_view text) {
        for (const char c : text) {
            const bool control = c >= 0 && (c < 0x20 || c == 0x7F);
            if (control && c != '\t' && c != '\n' && c != '\r') {
                return false;
            }
        }
        return true;
    };
    return displayable(FieldText(record.deviceType)) && displayable(FieldText(record.osVersion)) &&
           displayable(FieldText(record.serialNumber));
}

// Whether a record reads as a device's own description rather than as a body
// decrypted under a key other than the device's: both of the above. Under
// another key the body decrypts to bytes that look random, and a record
// passes with a probability of about 2e-9 (the addresses about 1.4e-5, the
// other texts about 1.5e-4; bench/readability_bench.cpp measures both).
// The texts are still listed as they came; an unreadable record only tells
// the user that the key is likely wrong, and a watch keeps no presence for it.
[[nodiscard]] constexpr bool IsReadable(const DeviceRecord& record) {
    return HasReadableAddresses(record) && HasDisplayableTexts(record);
}

// `name` as an InterfaceName, cut to 15 bytes.
constexpr InterfaceName MakeInterfaceName(std::string_view name) {
    InterfaceName field{};
    for (std::size_t i = 0; i < name.size() && i + 1 < field.size(); ++i) {
        field[i] = name[i];
    }
    return field;
}

}  // namespace quillscan
