/*
 * Joins a device's reply to the adapter it came in on and words the result for display. PlaceOf
 * looks the adapter up by name and returns early once nothing more can be known, leaving the later
 * fields at their defaults. The row builders add that place to the decoded texts and the readable
 * flag. The note and tooltip functions need only the finished place or row, and the row versions
 * extend the place versions.
 */
#include "common/device_place.h"

#include <QStringList>

#include "common/terminal_safe.h"

#include <algorithm>

namespace quillscan {

DevicePlace PlaceOf(const DeviceEntry& entry, std::span<const Adapter> adapters) {
    DevicePlace place;
    const std::string_view name = FieldText(entry.interfaceName);
    if (name.empty()) {
        return place;
    }
    place.interfaceName = FromDeviceText(name);
    // Compares the undecoded name; the decoded copy in the place is for display.
    const auto adapter = std::find_if(adapters.begin(), adapters.end(),
                                      [name](const Adapter& one) { return one.name == name; });
    if (adapter == adapters.end()) {
        return place;
    }
    place.adapterKnown = true;
    place.sameSubnet = InSameSubnet(FieldText(entry.record.ip), adapter->networks);
    place.networks.reserve(adapter->networks.size());
    for (const Ipv4Network& network : adapter->networks) {
        place.networks.push_back(QString::fromStdString(NetworkText(network)));
    }
    return place;
}

DeviceRow ToDeviceRow(const DeviceEntry& entry, std::span<const Adapter> adapters) {
    return {ToDeviceTexts(entry.record), PlaceOf(entry, adapters), IsReadable(entry.record)};
}

std::vector<DeviceRow> ToDeviceRows(std::span<const DeviceEntry> entries,
                                    std::span<const Adapter> adapters) {
    std::vector<DeviceRow> rows;
    rows.reserve(entries.size());
    for (const DeviceEntry& entry : entries) {
        rows.push_back(ToDeviceRow(entry, adapters));
    }
    return rows;
}

std::vector<DeviceRow> ToDeviceRows(std::span<const DeviceRecord> records) {
    std::vector<DeviceRow> rows;
    rows.reserve(records.size());
    for (const DeviceRecord& record : records) {
        // The empty place makes the note empty, or the unreadable mark alone.
        rows.push_back({ToDeviceTexts(record), {}, IsReadable(record)});
    }
    return rows;
}

QString NoteText(const DevicePlace& place) {
    if (place.interfaceName.isEmpty()) {
        return {};
    }
    // An unset sameSubnet does not equal false, so an unknown subnet gets no mark.
    if (place.sameSubnet == false) {
        return place.interfaceName + u' ' + QLatin1String(kOtherSubnetMark);
    }
    return place.interfaceName;
}

QString NoteToolTip(const DevicePlace& place) {
    if (place.interfaceName.isEmpty()) {
        return {};
    }
    QString tip = QStringLiteral("Answered on ") + TerminalSafe(place.interfaceName);
    // Without adapterKnown, an empty network list would read as "no IPv4 address" even when the
    // networks are merely unknown.
    if (place.adapterKnown) {
        tip += QStringLiteral(" (%1)").arg(
            place.networks.empty() ? QStringLiteral("no IPv4 address")
                                   : QStringList(place.networks.begin(), place.networks.end())
                                         .join(QStringLiteral(", ")));
    }
    if (place.sameSubnet == false) {
        tip += QStringLiteral(
            "\nOutside every IPv4 network of this adapter: its services are out of reach "
            "until this machine has an address in its subnet.");
    }
    return tip;
}

QString NoteText(const DeviceRow& row) {
    QString note = NoteText(row.place);
    if (!row.readable) {
        // The blank only separates: with no adapter name the note starts with the mark.
        if (!note.isEmpty()) {
            note += u' ';
        }
        note += QLatin1String(kUnreadableMark);
    }
    return note;
}

QString NoteToolTip(const DeviceRow& row) {
    QString tip = NoteToolTip(row.place);
    if (!row.readable) {
        // An unknown adapter leaves the tip empty, and the line break would then open it with a
        // blank line.
        if (!tip.isEmpty()) {
            tip += u'\n';
        }
        tip += QStringLiteral(
            "This reply could not be read: its texts are not what a device sends. The discovery "
            "key is most likely not the device's.");
    }
    return tip;
}

}  // namespace quillscan
