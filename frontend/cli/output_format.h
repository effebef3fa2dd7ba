// The ways the command line prints the devices of a scan. Each takes the
// records in arrival order and gives the bytes for standard output: UTF-8,
// whatever encoding the locale decodes the devices' texts with. CSV and JSON
// are the shared device writer's, which the window's saved lists use too;
// the table is for a terminal only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

#include "common/device_writer.h"
#include "quillscan/device_record.h"

namespace quillscan::cli {

enum class OutputFormat { Table, Csv, Json };

// "table", "csv" or "json"; nullopt for anything else.
[[nodiscard]] std::optional<OutputFormat> ParseOutputFormat(QStringView name);

// Aligned columns under the window's headers, for a person at a terminal.
// The window's "NOTE" column is left out: nothing ever fills it.
[[nodiscard]] QByteArray FormatTable(const std::vector<DeviceRecord>& devices);

[[nodiscard]] QByteArray FormatDevices(const std::vector<DeviceRecord>& devices,
                                       OutputFormat format);

// `text` with every control character (C0, DEL, C1) written as a visible
// escape \xNN and every backslash doubled, so that no text of a reply can
// move the cursor or change the terminal, nor pass itself off as an escape.
[[nodiscard]] QString TerminalSafe(const QString& text);

}  // namespace quillscan::cli
