#include "common/device_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

namespace quillscan {

namespace {

constexpr std::array<const char*, kDeviceColumnCount> kJsonKeys{"ip", "mac", "deviceType",
                                                                "osVersion", "serialNumber"};

// An ordered object keeps the keys in the order of the columns, which
// QJsonObject would sort.
nlohmann::ordered_json JsonObject(const DeviceTexts& row) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (std::size_t column = 0; column < row.size(); ++column) {
        object[kJsonKeys[column]] = row[column].toStdString();
    }
    return object;
}

// The texts are valid UTF-8 by the time they get here (converted from the
// locale's encoding); replacing anything invalid keeps the document valid
// all the same.
std::string Dump(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

QString CsvField(const QString& text) {
    const bool quoted =
        text.contains(u',') || text.contains(u'"') || text.contains(u'\r') || text.contains(u'\n');
    if (!quoted) {
        return text;
    }
    QString field = text;
    field.replace(u'"', QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

void AppendCsvRow(QString& out, const DeviceTexts& row) {
    for (std::size_t column = 0; column < row.size(); ++column) {
        if (column > 0) {
            out += u',';
        }
        out += CsvField(row[column]);
    }
    out += QStringLiteral("\r\n");
}

DeviceTexts HeaderTexts() {
    DeviceTexts header;
    std::transform(kDeviceColumnHeaders.begin(), kDeviceColumnHeaders.end(), header.begin(),
                   [](const char* text) { return QString::fromLatin1(text); });
    return header;
}

std::vector<DeviceTexts> TextsOf(const std::vector<DeviceRecord>& devices) {
    std::vector<DeviceTexts> rows;
    rows.reserve(devices.size());
    std::transform(devices.begin(), devices.end(), std::back_inserter(rows), ToDeviceTexts);
    return rows;
}

}  // namespace

QByteArray FormatJsonRows(std::span<const DeviceTexts> rows) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const DeviceTexts& row : rows) {
        array.push_back(JsonObject(row));
    }
    return QByteArray::fromStdString(Dump(array, 4) + '\n');
}

QByteArray FormatJson(const std::vector<DeviceRecord>& devices) {
    return FormatJsonRows(TextsOf(devices));
}

QByteArray CsvHeaderLine() {
    QString out;
    AppendCsvRow(out, HeaderTexts());
    return out.toUtf8();
}

QByteArray CsvLine(const DeviceTexts& row) {
    QString out;
    AppendCsvRow(out, row);
    return out.toUtf8();
}

QByteArray FormatCsvRows(std::span<const DeviceTexts> rows) {
    QString out;
    AppendCsvRow(out, HeaderTexts());
    for (const DeviceTexts& row : rows) {
        AppendCsvRow(out, row);
    }
    return out.toUtf8();
}

QByteArray FormatCsv(const std::vector<DeviceRecord>& devices) {
    return FormatCsvRows(TextsOf(devices));
}

QByteArray JsonLine(const DeviceTexts& row, std::chrono::system_clock::time_point firstSeen) {
    nlohmann::ordered_json object = JsonObject(row);
    object["firstSeen"] = UtcTimeText(firstSeen).toStdString();
    return QByteArray::fromStdString(Dump(object, -1) + '\n');
}

QString UtcTimeText(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounded down, so that a time never reads later than it was.
    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const auto day = floor<days>(milliseconds);
    const year_month_day date{day};
    const hh_mm_ss clock{milliseconds - day};
    return QString::asprintf(
        "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
}

}  // namespace quillscan
