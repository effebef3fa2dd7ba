// Records built from raw bytes, as a reply could carry them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "quillscan/device_record.h"

namespace quillscan::test {

// Copies at most N-1 bytes, so that the field keeps its closing zero byte.
template <std::size_t N>
void SetField(std::array<char, N>& field, std::string_view bytes) {
    field.fill('\0');
    std::copy_n(bytes.begin(), std::min(bytes.size(), N - 1), field.begin());
}

inline DeviceRecord MakeRecord(std::string_view ip, std::string_view mac,
                               std::string_view deviceType, std::string_view osVersion,
                               std::string_view serialNumber) {
    DeviceRecord record;
    SetField(record.ip, ip);
    SetField(record.mac, mac);
    SetField(record.deviceType, deviceType);
    SetField(record.osVersion, osVersion);
    SetField(record.serialNumber, serialNumber);
    return record;
}

}  // namespace quillscan::test
