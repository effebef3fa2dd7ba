/*
 * Builds the ordered JSON object that tells how one device compares with its inventory item: state
 * and label first, then the inventory's own texts for the columns that differ.
 */
#include "common/inventory_json.h"

#include <array>
#include <string>
#include <utility>

namespace quillscan {

nlohmann::ordered_json InventoryJson(const Inventory& inventory,
                                     const std::optional<InventoryVerdict>& verdict) {
    if (!verdict) {
        return nullptr;
    }
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["state"] = InventoryStateName(verdict->state);
    // The item is tested before it is dereferenced. An item whose label is empty also gets null,
    // not an empty string.
    const bool labelled = verdict->item && !inventory.Text(*verdict->item, kLabelField).empty();
    if (labelled) {
        object["label"] = std::string(inventory.Text(*verdict->item, kLabelField));
    } else {
        object["label"] = nullptr;
    }
    nlohmann::ordered_json was = nlohmann::ordered_json::object();
    // Parallel to kChanges: both arrays must keep the same order. With only kOsVersionChanged set,
    // just index 2 passes the test and "was" holds osVersion alone.
    constexpr std::array<std::pair<std::size_t, const char*>, 3> kKeys{
        {{kIpColumn, "ip"}, {kDeviceTypeColumn, "deviceType"}, {kOsVersionColumn, "osVersion"}}};
    constexpr std::array<InventoryChange, 3> kChanges{kIpChanged, kDeviceTypeChanged,
                                                      kOsVersionChanged};
    for (std::size_t at = 0; at < kKeys.size(); ++at) {
        if (verdict->item && (verdict->changes & kChanges[at]) != 0) {
            was[kKeys[at].second] = std::string(inventory.Text(*verdict->item, kKeys[at].first));
        }
    }
    object["was"] = std::move(was);
    return object;
}

}  // namespace quillscan
