// The ways the command line prints the devices of a scan. Each takes the
// devices' rows (texts and place) in arrival order and gives the bytes for standard output: UTF-8,
// whatever encoding the locale decodes the devices' texts with. CSV and JSON
// are the shared device writer's, which the window's saved lists use too;
// the table is for a terminal only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "common/device_texts.h"
#include "common/device_writer.h"
#include "common/terminal_safe.h"

namespace quillscan::cli {

enum class OutputFormat { Table, Csv, Json, JsonLines };

// "table", "csv", "json" or "jsonl"; nullopt for anything else.
[[nodiscard]] std::optional<OutputFormat> ParseOutputFormat(QStringView name);

// Aligned columns under the window's headers, for a person at a terminal:
// the five device columns and the window's "NOTE" column last.
[[nodiscard]] QByteArray FormatTable(std::span<const DeviceRow> devices);

// Such a table of any texts: `rows` starts with the header; every other
// row's texts are shown through TerminalSafe.
[[nodiscard]] QByteArray FormatTextTable(std::vector<std::vector<QString>> rows);

// The widths of the first four columns of a table that is printed a row at
// a time, before its longest texts are known: an IP text, twelve hex digits,
// a common type and version, and a common serial number before the "NOTE"
// column. A longer text moves the rest of its row right (by two blanks
// after it), and is never cut.
using TableWidths = std::array<qsizetype, kDeviceColumnCount>;
inline constexpr TableWidths kFixedTableWidths{15, 12, 12, 10, 16};

// The header line and one device's line of such a table, with their line
// ends; control characters shown as TerminalSafe shows them.
[[nodiscard]] QByteArray FormatFixedTableLine(const DeviceRow& row);
[[nodiscard]] QByteArray FixedTableHeaderLine();

// Where the devices are printed. A terminal shows the texts of CSV as it
// shows those of the table, through TerminalSafe; a file or a pipe gets
// them as they are.
enum class OutputTarget { File, Terminal };

// Terminal when `stream` is open on a terminal.
[[nodiscard]] OutputTarget TargetOf(std::FILE* stream);

// The devices in `format`, each with its place: the "NOTE" column last in
// the table and CSV, "interface" and "sameSubnet" last in JSON and JSON
// lines. The JSON lines give `firstSeen` for each.
[[nodiscard]] QByteArray FormatDevices(std::span<const DeviceRow> devices, OutputFormat format,
                                       std::chrono::system_clock::time_point firstSeen = {},
                                       OutputTarget target = OutputTarget::File);

// What a watch with --events says of a device.
enum class DeviceEvent {
    New,      // its first reply
    Gone,     // it has not answered the last --gone-after requests
    Back,     // it answered again after it was gone
    Changed,  // a reply brought other texts; the line has the latest
    // With --compare: an inventory device that had not answered by the end
    // of the watch's first --gone-after rounds; the line has the
    // inventory's texts.
    Missing,
};

// "new", "gone", "back", "changed", "missing".
[[nodiscard]] QStringView DeviceEventName(DeviceEvent event);

// One device's JSON line of a watch with --events: the device's JSON line
// with "event" and "lastSeen" (in the time format of "firstSeen") at its end,
// after "interface" and "sameSubnet".
[[nodiscard]] QByteArray EventJsonLine(const DeviceRow& row,
                                       std::chrono::system_clock::time_point firstSeen,
                                       DeviceEvent event,
                                       std::chrono::system_clock::time_point lastSeen);

// One device's line of CSV for `target`.
[[nodiscard]] QByteArray FormatCsvLine(const DeviceRow& row, OutputTarget target);

// The terminal's escaping of texts, shared with the window's tooltips.
using quillscan::TerminalSafe;

}  // namespace quillscan::cli
