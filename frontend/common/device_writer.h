// The device list as CSV, JSON and JSON lines: the one writer of every front
// end, so that a list the window saves and a list that quillscan-cli prints
// for the same devices are the same bytes. Each takes the devices in arrival
// order as rows with their places (ToDeviceRows), and gives UTF-8.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <span>
#include <vector>

#include "common/device_place.h"
#include "common/device_texts.h"

namespace quillscan {

// One JSON array of objects with the keys "ip", "mac", "deviceType",
// "osVersion", "serialNumber", "interface" (the adapter's name, null when
// unknown) and "sameSubnet" (true, false or null; device_place.h), in that
// order, then "readable": false on a row that is not readable (a readable
// row has no such key, so its bytes are what they always were), indented by four blanks, with a
// line end after the array. Every control character of a text (C0, DEL and C1) is written as a \u
// escape; other characters are UTF-8.
[[nodiscard]] QByteArray FormatJsonRows(std::span<const DeviceRow> rows);

// `text` with a "'" before it when a spreadsheet would read it as a formula:
// when it starts with "=", "+", "-" or "@", or with a tab or a CR, which
// some spreadsheets pass over before they look. Any other text is returned
// as it is.
[[nodiscard]] QString SpreadsheetSafe(const QString& text);

// How a CSV field shows the control characters of its text: kept as they
// are (nullptr, for a file or a pipe), or written visibly by this function
// (for a terminal).
using TextEscape = QString (*)(const QString&);

// A header row and one row per device, quoted as RFC 4180 asks, with CRLF
// line ends; the last column, "NOTE", holds NoteText. Each text is made
// SpreadsheetSafe, then escaped by `escape`, then quoted.
[[nodiscard]] QByteArray FormatCsvRows(std::span<const DeviceRow> rows,
                                       TextEscape escape = nullptr);

// The parts of FormatCsvRows, for output that grows a row at a time: the
// header line, and the line of one device.
[[nodiscard]] QByteArray CsvHeaderLine();
[[nodiscard]] QByteArray CsvLine(const DeviceRow& row, TextEscape escape = nullptr);
// One CSV line of any texts, each field as FormatCsvRows writes it, for a
// list with columns of its own after the device's.
[[nodiscard]] QByteArray CsvTextsLine(std::span<const QString> texts, TextEscape escape = nullptr);

// The six headers and texts of a row with its note, in column order.
inline constexpr char kNoteColumnHeader[] = "NOTE";
[[nodiscard]] std::vector<QString> NotedHeaderTexts();
[[nodiscard]] std::vector<QString> NotedTexts(const DeviceRow& row);

// One device as a line of tab-separated texts with a LF at its end, as the
// window copies rows to the clipboard (NotedTexts, the columns of a saved
// list): each text SpreadsheetSafe, and every control character in it (tab,
// CR and LF among them) a blank, so that a text can neither break the line
// nor add a column.
[[nodiscard]] QString TabSeparatedLine(std::span<const QString> texts);

// One device as one line of JSON: the object of FormatJsonRows without
// blanks, with "firstSeen" after "serialNumber" (before "interface" and
// "sameSubnet"), and a line end. Control characters are escaped as in
// FormatJsonRows, so a line is always one device.
[[nodiscard]] QByteArray JsonLine(const DeviceRow& row,
                                  std::chrono::system_clock::time_point firstSeen);

// The UTC time in ISO 8601 with milliseconds, e.g. "2026-12-16T06:40:01.123Z".
[[nodiscard]] QString UtcTimeText(std::chrono::system_clock::time_point time);

}  // namespace quillscan
