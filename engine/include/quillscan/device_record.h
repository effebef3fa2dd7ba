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

// `name` as an InterfaceName, cut to 15 bytes.
constexpr InterfaceName MakeInterfaceName(std::string_view name) {
    InterfaceName field{};
    for (std::size_t i = 0; i < name.size() && i + 1 < field.size(); ++i) {
        field[i] = name[i];
    }
    return field;
}

}  // namespace quillscan
