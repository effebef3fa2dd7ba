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

}  // namespace quillscan
