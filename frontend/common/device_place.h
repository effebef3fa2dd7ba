// Where a device answered and whether this machine can reach it: the adapter
// its reply came in on, and whether its address lies in one of that
// adapter's IPv4 networks. The window's "NOTE" column, the command line's
// "NOTE" column and its "interface" and "sameSubnet" keys, and saved lists
// all tell it from here, alike.
#pragma once

#include <QString>

#include <optional>
#include <span>
#include <vector>

#include "common/device_texts.h"
#include "quillscan/adapters.h"
#include "quillscan/device_record.h"

namespace quillscan {

struct DevicePlace {
    // The adapter the reply came in on; empty when unknown.
    QString interfaceName;
    // Whether the device's address lies in one of the adapter's IPv4
    // networks; nullopt when its IP text is not a dotted IPv4 address, or
    // the adapter is not among the scanned ones (its networks are unknown).
    std::optional<bool> sameSubnet;
    // The adapter's IPv4 networks, as "192.168.1.10/24"; empty when it has
    // none or they are unknown.
    std::vector<QString> networks;
    // Whether the adapter was among the scanned ones, so that its networks
    // (possibly none) are known.
    bool adapterKnown = false;

    friend bool operator==(const DevicePlace&, const DevicePlace&) = default;
};

// One device as the front ends show it: its five texts, its place, and
// whether its record is readable (IsReadable): a reply that is not was most
// likely decrypted under another key than the device's.
struct DeviceRow {
    DeviceTexts texts;
    DevicePlace place;
    bool readable = true;

    friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

// The place of `entry` among the adapters the scan captured on. A device
// heard on an interface that `adapters` does not hold keeps the name, with
// nothing known of its subnet.
[[nodiscard]] DevicePlace PlaceOf(const DeviceEntry& entry, std::span<const Adapter> adapters);

// The row of `entry`. Throws std::bad_alloc when memory runs out.
[[nodiscard]] DeviceRow ToDeviceRow(const DeviceEntry& entry, std::span<const Adapter> adapters);
[[nodiscard]] std::vector<DeviceRow> ToDeviceRows(std::span<const DeviceEntry> entries,
                                                  std::span<const Adapter> adapters);

// Rows of records whose place is unknown: a session that knows no adapter.
[[nodiscard]] std::vector<DeviceRow> ToDeviceRows(std::span<const DeviceRecord> records);

// The mark after the adapter's name when the device lies outside every IPv4
// network of it: the user cannot reach its services without changing this
// machine's address. Plain ASCII, so that every terminal shows it.
inline constexpr char kOtherSubnetMark[] = "(other subnet)";

// The "NOTE" text: the adapter's name, e.g. "eth1", followed by a blank and
// kOtherSubnetMark when sameSubnet is false ("eth1 (other subnet)"); empty
// when the adapter is unknown.
[[nodiscard]] QString NoteText(const DevicePlace& place);

// The mark of a row whose record is not readable.
inline constexpr char kUnreadableMark[] = "(unreadable: wrong discovery key?)";

// The "NOTE" text of a row: its place's NoteText, followed by a blank and
// kUnreadableMark when the row is not readable ("eth1 (unreadable: wrong
// discovery key?)", or the mark alone when the adapter is unknown).
[[nodiscard]] QString NoteText(const DeviceRow& row);

// The note's tooltip, with the adapter's name as TerminalSafe shows it and
// its networks: "Answered on eth1
// (192.168.1.10/24, 10.0.0.1/8)", "Answered on eth1 (no IPv4 address)" or,
// when its networks are unknown, "Answered on eth1"; empty when the adapter
// is unknown. A device outside them gets a second line that says so.
[[nodiscard]] QString NoteToolTip(const DevicePlace& place);

// The tooltip of a row's note: its place's, with a line after it when the
// row is not readable that says what to check.
[[nodiscard]] QString NoteToolTip(const DeviceRow& row);

}  // namespace quillscan
