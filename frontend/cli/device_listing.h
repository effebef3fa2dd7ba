// The list a one-shot scan or a recording prints: its devices in the order
// asked for (--sort), and with --compare each device's part in the
// comparison with the inventory, the inventory devices that did not answer
// listed too.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "cli/output_format.h"
#include "common/device_order.h"
#include "common/device_place.h"
#include "common/inventory.h"

namespace quillscan::cli {

struct ListingOptions {
    // nullopt: the order the devices answered in.
    std::optional<SortOrder> sort;
    // The inventory to compare with (owned by the caller); none without
    // --compare.
    const Inventory* inventory = nullptr;
};

struct Listing {
    // The rows in the order printed: with an inventory, the devices that
    // answered and the missing ones (MissingDeviceRow).
    std::vector<DeviceRow> rows;
    // With an inventory, one per row: its verdict (nullopt for a reply that
    // was not readable, which is never compared); empty without one.
    std::vector<std::optional<InventoryVerdict>> verdicts;
    // One per row: when it was first seen; nullopt for a missing device.
    std::vector<std::optional<std::chrono::system_clock::time_point>> firstSeen;
    InventoryCounts counts;
};

// The list of `devices` (in arrival order) with `options`. `firstSeen` holds
// the time each device was first seen, in the same order; a device past its
// end was first seen at `now`.
//
// The order: SortedPlaces with the window's rules. The missing devices go
// after the devices that answered in the inventory's order, whatever the
// direction, when the order is the arrival's (they never arrived), and at
// their sorted place by any other column.
[[nodiscard]] Listing MakeListing(std::span<const DeviceRow> devices,
                                  std::span<const std::chrono::system_clock::time_point> firstSeen,
                                  const ListingOptions& options,
                                  std::chrono::system_clock::time_point now);

// The listing in `format`: as FormatDevices writes the devices, and with an
// inventory the LABEL and INVENTORY columns after NOTE (table, CSV), or
// "inventory" (InventoryJson) after each device's own keys (JSON, JSON
// lines, where a missing device's "firstSeen" is null).
[[nodiscard]] QByteArray FormatListing(const Listing& listing, const Inventory* inventory,
                                       OutputFormat format,
                                       OutputTarget target = OutputTarget::File);

// One line of a watch with --events and --compare that tells an inventory
// device: EventJsonLine's keys ("firstSeen" and "lastSeen" null for a
// device that never answered), then "inventory" (InventoryJson).
[[nodiscard]] QByteArray InventoryEventJsonLine(
    const DeviceRow& row, const std::optional<std::chrono::system_clock::time_point>& firstSeen,
    DeviceEvent event, const std::optional<std::chrono::system_clock::time_point>& lastSeen,
    const Inventory& inventory, const InventoryVerdict& verdict);

}  // namespace quillscan::cli
