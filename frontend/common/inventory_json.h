// A device's part in an inventory comparison as JSON, for the writers that
// build their objects with nlohmann's ordered JSON (device_writer.cpp).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>

#include "common/inventory.h"

namespace quillscan {

// The value of a device's "inventory" key: {"state": "changed", "label":
// "Door" (null when the inventory names none, or for a new device), "was":
// {"ip": "10.0.0.5", "osVersion": "V1.0"}} with the inventory's texts of
// what changed, under the writer's keys ("was" is empty unless the device
// changed). null for a reply that was not compared (not readable).
[[nodiscard]] nlohmann::ordered_json InventoryJson(const Inventory& inventory,
                                                   const std::optional<InventoryVerdict>& verdict);

}  // namespace quillscan
