// The JSON objects of the device writer (device_writer.h), for front ends
// that add keys of their own after a device's (an inventory comparison's
// "inventory") and write the result with the writer's escaping.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "common/device_place.h"

namespace quillscan {

// A device's object as FormatJsonRows writes it: the five texts, then
// "interface" and "sameSubnet", and "readable": false on a row that is not.
[[nodiscard]] nlohmann::ordered_json DeviceJsonObject(const DeviceRow& row);

// A device's object as JsonLine writes it, with `firstSeen` (the time's
// text, or null) after "serialNumber".
[[nodiscard]] nlohmann::ordered_json DeviceJsonLineObject(const DeviceRow& row,
                                                          nlohmann::ordered_json firstSeen);

// `value` as the writer writes its documents: indented by `indent` blanks
// (-1: on one line), invalid UTF-8 replaced, every control character
// (C0, DEL and C1) as a \u escape.
[[nodiscard]] std::string DumpDeviceJson(const nlohmann::ordered_json& value, int indent);

}  // namespace quillscan
