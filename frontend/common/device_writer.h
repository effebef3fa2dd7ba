// The device list as CSV, JSON and JSON lines: the one writer of every front
// end, so that a list the window saves and a list that quillscan-cli prints
// for the same devices are the same bytes. Each takes the devices in arrival
// order, as texts (ToDeviceTexts) or as the engine's records, and gives
// UTF-8.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <span>
#include <vector>

#include "common/device_texts.h"
#include "quillscan/device_record.h"

namespace quillscan {

// One JSON array of objects with the keys "ip", "mac", "deviceType",
// "osVersion" and "serialNumber", in that order, indented by four blanks,
// with a line end after the array.
[[nodiscard]] QByteArray FormatJsonRows(std::span<const DeviceTexts> rows);
[[nodiscard]] QByteArray FormatJson(const std::vector<DeviceRecord>& devices);

// A header row and one row per device, quoted as RFC 4180 asks, with CRLF
// line ends.
[[nodiscard]] QByteArray FormatCsvRows(std::span<const DeviceTexts> rows);
[[nodiscard]] QByteArray FormatCsv(const std::vector<DeviceRecord>& devices);

// The parts of FormatCsvRows, for output that grows a row at a time: the
// header line, and the line of one device.
[[nodiscard]] QByteArray CsvHeaderLine();
[[nodiscard]] QByteArray CsvLine(const DeviceTexts& row);

// One device as one line of JSON: the object of FormatJsonRows without
// blanks, with "firstSeen" added last, and a line end. Texts with line
// breaks are escaped, so a line is always one device.
[[nodiscard]] QByteArray JsonLine(const DeviceTexts& row,
                                  std::chrono::system_clock::time_point firstSeen);

// The UTC time in ISO 8601 with milliseconds, e.g. "2026-12-16T06:40:01.123Z".
[[nodiscard]] QString UtcTimeText(std::chrono::system_clock::time_point time);

}  // namespace quillscan
