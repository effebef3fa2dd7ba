// The engine's records as people see them. The engine keeps 8-bit texts;
// every front end converts them with the locale's encoding, the same way, so
// that the window and the command line show the same device alike.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "quillscan/device_record.h"

namespace quillscan {

// The columns of a device, in the order the window lists them. The window
// adds a sixth column, "NOTE" (device_place.h).
enum DeviceColumn : std::size_t {
    kIpColumn,
    kMacColumn,
    kDeviceTypeColumn,
    kOsVersionColumn,
    kSerialNumberColumn,
    kDeviceColumnCount,
};

inline constexpr std::array<const char*, kDeviceColumnCount> kDeviceColumnHeaders{
    "IP", "MAC", "UZ-TYPE", "OS-VER", "SN"};

using DeviceTexts = std::array<QString, kDeviceColumnCount>;

// The headers above as texts, for a list printed or written with them.
[[nodiscard]] DeviceTexts DeviceColumnHeaderTexts();

// One 8-bit text of the engine, decoded with the encoding of the locale's
// character type (LC_CTYPE), as the locale reads it; bytes that do not
// decode become U+FFFD. A UTF-8 locale and the C locale decode as UTF-8.
[[nodiscard]] QString FromDeviceText(std::string_view text);

// `text` decoded as FromDeviceText decodes it, in pieces: each run of bytes
// that decode goes to `decoded` as its characters, each byte that does not
// to `undecodable`, in the order of the text. For a writer that must keep
// texts that differ only in undecodable bytes apart.
void DecodeDeviceText(std::string_view text, const std::function<void(const QString&)>& decoded,
                      const std::function<void(unsigned char)>& undecodable);

// The five texts of a record, in column order.
[[nodiscard]] DeviceTexts ToDeviceTexts(const DeviceRecord& record);
// The texts of each record, in the same order. Throws std::bad_alloc when
// memory runs out.
[[nodiscard]] std::vector<DeviceTexts> ToDeviceTexts(std::span<const DeviceRecord> records);

}  // namespace quillscan
