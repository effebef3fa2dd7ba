// The ways the command line prints the devices of a scan. Each takes the
// records in arrival order and gives the bytes for standard output: UTF-8,
// whatever encoding the locale decodes the devices' texts with. CSV and JSON
// are the shared device writer's, which the window's saved lists use too;
// the table is for a terminal only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "common/device_writer.h"
#include "quillscan/device_record.h"

namespace quillscan::cli {

enum class OutputFormat { Table, Csv, Json, JsonLines };

// "table", "csv", "json" or "jsonl"; nullopt for anything else.
[[nodiscard]] std::optional<OutputFormat> ParseOutputFormat(QStringView name);

// Aligned columns under the window's headers, for a person at a terminal.
// The window's "NOTE" column is left out: nothing ever fills it.
[[nodiscard]] QByteArray FormatTable(const std::vector<DeviceRecord>& devices);

// The widths of the first four columns of a table that is printed a row at
// a time, before its longest texts are known: an IP text, twelve hex digits,
// a common type and version. A longer text moves the rest of its row right
// (by two blanks after it), and is never cut.
using TableWidths = std::array<qsizetype, kDeviceColumnCount - 1>;
inline constexpr TableWidths kFixedTableWidths{15, 12, 12, 10};

// The header line and one device's line of such a table, with their line
// ends; control characters shown as TerminalSafe shows them.
[[nodiscard]] QByteArray FormatFixedTableLine(const DeviceTexts& row);
[[nodiscard]] QByteArray FixedTableHeaderLine();

// The devices in `format`; the JSON lines give `firstSeen` for each.
[[nodiscard]] QByteArray FormatDevices(const std::vector<DeviceRecord>& devices,
                                       OutputFormat format,
                                       std::chrono::system_clock::time_point firstSeen = {});

// `text` with every control character (C0, DEL, C1) written as a visible
// escape \xNN and every backslash doubled, so that no text of a reply can
// move the cursor or change the terminal, nor pass itself off as an escape.
[[nodiscard]] QString TerminalSafe(const QString& text);

}  // namespace quillscan::cli
