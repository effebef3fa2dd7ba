// The watch's metrics for node_exporter's textfile collector, in the
// Prometheus text exposition format, and their atomic replacement on disk.
#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/inventory.h"
#include "quillscan/device_record.h"
#include "quillscan/device_table.h"

namespace quillscan::cli {

struct MetricsDevice {
    // The entry's latest texts and the interface of its first reply; owned
    // by the caller for as long as the metrics are formatted.
    const DeviceEntry* entry = nullptr;
    std::chrono::system_clock::time_point lastSeen{};
    // Not gone: counted in quillscan_devices.
    bool present = true;
};

struct MetricsInterface {
    std::string name;
    // Whether this round's request went out on it.
    bool requestSent = true;
    // When a request last went out on it; nullopt before the first.
    std::optional<std::chrono::system_clock::time_point> lastSuccess;
};

// A watch's comparison with its inventory (--compare).
struct InventoryMetrics {
    // The devices present now (not gone) by their state, and the inventory
    // devices that none of them matches: quillscan_inventory_devices.
    InventoryCounts counts;
    // An inventory device that is missing: its texts as the inventory has
    // them (UTF-8), one quillscan_inventory_missing series each.
    struct Missing {
        std::string serial;
        std::string mac;
        std::string ip;
        std::string label;
    };
    std::vector<Missing> missing;
};

struct Metrics {
    std::string_view version;
    // The devices to list, in the order they are to appear (gone devices
    // that are to be forgotten already left out).
    std::vector<MetricsDevice> devices;
    // The interfaces the watch scans. Interfaces that only devices name are
    // added for quillscan_devices.
    std::vector<MetricsInterface> interfaces;
    // The replies left out as unreadable, per interface, since the watch
    // started: quillscan_replies_unreadable_total (0 for every other
    // interface listed).
    std::vector<UnreadableReplies> unreadable;
    // Whether the table has refused a device for want of room (--max-devices).
    bool limitReached = false;
    // With --compare only: the inventory's families.
    std::optional<InventoryMetrics> inventory;
};

// `text` as a label value: decoded from the locale's encoding as the texts
// are shown elsewhere, and shown as on a terminal (TerminalSafe: control
// characters as \xNN, a backslash doubled), each byte that does not decode
// as \xNN too and a C1 control as \u00NN, so that two texts that differ
// give two values; written as
// UTF-8, with backslash, double quote and line feed escaped as \\, \" and
// \n for the format.
[[nodiscard]] std::string LabelValue(std::string_view text);

// The metrics in the text exposition format, each family with its HELP and
// TYPE lines, samples without timestamps, in pieces of about a megabyte
// handed to `sink` in order; stops and returns false when the sink does.
// Families come in a fixed order, devices in the given order, interfaces
// sorted by name.
bool FormatMetrics(const Metrics& metrics, const std::function<bool(std::string_view)>& sink);
[[nodiscard]] std::string FormatMetrics(const Metrics& metrics);

// Replaces the file at `path` with the metrics, so that a reader sees the
// old file or the new one, whole: a temporary file beside it (its name with
// a random suffix, so that the collector, which reads *.prom, passes it
// over), written, flushed to disk, given mode 0644 and renamed into place.
// The temporary file is removed when any step fails. Returns the reason
// for a failure, for a person; nullopt when the file was replaced.
[[nodiscard]] std::optional<QString> WriteTextfile(const std::filesystem::path& path,
                                                   const Metrics& metrics);

// Removes the temporary files that WriteTextfile for `path` left behind when
// it was killed before its rename: the regular files of this user beside
// `path` named as its temporaries are (`path`'s name, a dot and six letters
// or digits). Nothing else is touched. Returns how many were removed.
std::size_t RemoveLeftTemporaries(const std::filesystem::path& path);

}  // namespace quillscan::cli
