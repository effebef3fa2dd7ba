/*
 * Builds the list of devices to print and turns it into bytes. MakeListing gathers rows,
 * first-seen times and, with an inventory, verdicts in parallel vectors, adds the missing
 * inventory devices, works out one order and applies it to all of them, so one index means the
 * same device in each. FormatListing passes a listing with an inventory to FormatCompared and
 * otherwise uses the plain device writers. Give it the inventory the listing was made with:
 * verdicts are read by row index without a check, and a missing device's verdict holds its place
 * in that inventory.
 */
#include "cli/device_listing.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "common/device_json.h"
#include "common/device_writer.h"
#include "common/inventory_json.h"

namespace quillscan::cli {

namespace {

using Wall = std::chrono::system_clock;

// No time becomes JSON null, so the key that takes it stays in the object.
nlohmann::ordered_json TimeJson(const std::optional<Wall::time_point>& time) {
    if (!time) {
        return nullptr;
    }
    return UtcTimeText(*time).toStdString();
}

// Needs one verdict per row, and for JSON lines one firstSeen entry per row too.
QByteArray FormatCompared(const Listing& listing, const Inventory& inventory, OutputFormat format,
                          OutputTarget target) {
    const std::size_t count = listing.rows.size();
    switch (format) {
        case OutputFormat::Table: {
            std::vector<std::vector<QString>> rows;
            rows.reserve(count + 1);
            rows.push_back(ComparedHeaderTexts());
            for (std::size_t i = 0; i < count; ++i) {
                rows.push_back(ComparedRowTexts(listing.rows[i], inventory, listing.verdicts[i]));
            }
            return FormatTextTable(std::move(rows));
        }
        case OutputFormat::Csv: {
            // Only a terminal gets TerminalSafe, and only for the device rows; the header line
            // goes without it.
            const TextEscape escape = target == OutputTarget::Terminal ? &TerminalSafe : nullptr;
            QByteArray out = CsvTextsLine(ComparedHeaderTexts());
            for (std::size_t i = 0; i < count; ++i) {
                out += CsvTextsLine(
                    ComparedRowTexts(listing.rows[i], inventory, listing.verdicts[i]), escape);
            }
            return out;
        }
        case OutputFormat::Json: {
            // Made an array explicitly: a default value is null, so an empty listing would not
            // come out as an empty array.
            nlohmann::ordered_json array = nlohmann::ordered_json::array();
            for (std::size_t i = 0; i < count; ++i) {
                nlohmann::ordered_json object = DeviceJsonObject(listing.rows[i]);
                object["inventory"] = InventoryJson(inventory, listing.verdicts[i]);
                array.push_back(std::move(object));
            }
            return QByteArray::fromStdString(DumpDeviceJson(array, 4) + '\n');
        }
        // JSON lines leave the switch and are built by the loop below it.
        case OutputFormat::JsonLines:
            break;
    }
    QByteArray lines;
    for (std::size_t i = 0; i < count; ++i) {
        nlohmann::ordered_json object =
            DeviceJsonLineObject(listing.rows[i], TimeJson(listing.firstSeen[i]));
        object["inventory"] = InventoryJson(inventory, listing.verdicts[i]);
        lines += QByteArray::fromStdString(DumpDeviceJson(object, -1) + '\n');
    }
    return lines;
}

}  // namespace

Listing MakeListing(std::span<const DeviceRow> devices, std::span<const Wall::time_point> firstSeen,
                    const ListingOptions& options, Wall::time_point now) {
    // Every row that is listed, in arrival order, the missing ones last.
    std::vector<DeviceRow> rows(devices.begin(), devices.end());
    std::vector<std::optional<Wall::time_point>> seen;
    seen.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // With three devices and two times, the third device gets now.
        seen.emplace_back(i < firstSeen.size() ? firstSeen[i] : now);
    }
    Listing listing;
    std::vector<std::optional<InventoryVerdict>> verdicts;
    if (options.inventory != nullptr) {
        InventoryComparison comparison = CompareWithInventory(*options.inventory, devices);
        verdicts = std::move(comparison.replies);
        listing.counts = comparison.counts;
        // Each missing device is appended to all three vectors, which keeps them in step; this
        // relies on replies holding one entry per device.
        for (const std::size_t item : comparison.missing) {
            rows.push_back(MissingDeviceRow(*options.inventory, item));
            seen.emplace_back(std::nullopt);
            verdicts.emplace_back(InventoryVerdict{InventoryState::kMissing, item, 0});
        }
    }
    std::vector<std::size_t> order;
    if (!options.sort) {
        order.resize(rows.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
    } else if (options.sort->column == SortColumn::kArrival) {
        // Only the answered rows are sorted. The span starts at row 0, so its places are valid in
        // rows as they are: with three answered and two missing, places 2, 1, 0 are followed by 3,
        // 4.
        order = SortedPlaces(std::span(rows).first(devices.size()), *options.sort);
        for (std::size_t i = devices.size(); i < rows.size(); ++i) {
            order.push_back(i);
        }
    } else {
        order = SortedPlaces(rows, *options.sort);
    }
    listing.rows.reserve(order.size());
    listing.firstSeen.reserve(order.size());
    if (options.inventory != nullptr) {
        listing.verdicts.reserve(order.size());
    }
    // Rows are moved out, so order must name each place once; a repeated place would print an
    // emptied row.
    for (const std::size_t at : order) {
        listing.rows.push_back(std::move(rows[at]));
        listing.firstSeen.push_back(seen[at]);
        if (options.inventory != nullptr) {
            listing.verdicts.push_back(verdicts[at]);
        }
    }
    return listing;
}

QByteArray InventoryEventJsonLine(const DeviceRow& row,
                                  const std::optional<Wall::time_point>& firstSeen,
                                  DeviceEvent event,
                                  const std::optional<Wall::time_point>& lastSeen,
                                  const Inventory& inventory, const InventoryVerdict& verdict) {
    // Keys keep the order they are added in, so the device's own keys come first and "inventory"
    // last.
    nlohmann::ordered_json object = DeviceJsonLineObject(row, TimeJson(firstSeen));
    object["event"] = DeviceEventName(event).toString().toStdString();
    object["lastSeen"] = TimeJson(lastSeen);
    object["inventory"] = InventoryJson(inventory, verdict);
    return QByteArray::fromStdString(DumpDeviceJson(object, -1) + '\n');
}

QByteArray FormatListing(const Listing& listing, const Inventory* inventory, OutputFormat format,
                         OutputTarget target) {
    if (inventory != nullptr) {
        return FormatCompared(listing, *inventory, format, target);
    }
    if (format != OutputFormat::JsonLines) {
        return FormatDevices(listing.rows, format, {}, target);
    }
    QByteArray lines;
    for (std::size_t i = 0; i < listing.rows.size(); ++i) {
        // Without an inventory MakeListing gives every row a time, so the epoch fallback is not
        // reached for such a listing.
        lines += JsonLine(listing.rows[i], listing.firstSeen[i].value_or(Wall::time_point{}));
    }
    return lines;
}

}  // namespace quillscan::cli
