#include "common/device_writer.h"

#include <nlohmann/json.hpp>

#include "common/device_json.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace quillscan {

namespace {

constexpr std::array<const char*, kDeviceColumnCount> kJsonKeys{"ip", "mac", "deviceType",
                                                                "osVersion", "serialNumber"};

// An ordered object keeps the keys in the order of the columns, which
// QJsonObject would sort.
nlohmann::ordered_json TextsObject(const DeviceTexts& texts) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (std::size_t column = 0; column < texts.size(); ++column) {
        object[kJsonKeys[column]] = texts[column].toStdString();
    }
    return object;
}

// The place's keys, after the others, and "readable": false on a row that
// is not (a readable row's bytes stay as they were).
void AddPlace(nlohmann::ordered_json& object, const DeviceRow& row) {
    const DevicePlace& place = row.place;
    if (place.interfaceName.isEmpty()) {
        object["interface"] = nullptr;
    } else {
        object["interface"] = place.interfaceName.toStdString();
    }
    if (place.sameSubnet) {
        object["sameSubnet"] = *place.sameSubnet;
    } else {
        object["sameSubnet"] = nullptr;
    }
    if (!row.readable) {
        object["readable"] = false;
    }
}

// nlohmann's dump writes the characters below U+0020 as \u escapes but DEL
// and the C1 controls (U+0080..U+009F) as they are. In its UTF-8 output DEL
// is the byte 7F and a C1 control the pair C2 80..C2 9F. Neither occurs in
// the encoding of any other character (7F is ASCII, C2 only ever starts a
// sequence), nor outside the strings, so each is rewritten in place as the
// escape that dump gives the other controls.
std::string EscapeDelAndC1(std::string json) {
    const auto isControlAt = [&json](std::size_t at) {
        const auto byte = static_cast<unsigned char>(json[at]);
        if (byte == 0x7f) {
            return true;
        }
        if (byte != 0xc2 || at + 1 == json.size()) {
            return false;
        }
        const auto next = static_cast<unsigned char>(json[at + 1]);
        return next >= 0x80 && next <= 0x9f;
    };
    std::size_t at = 0;
    while (at < json.size() && !isControlAt(at)) {
        ++at;
    }
    if (at == json.size()) {
        return json;  // the usual case: nothing to copy
    }
    std::string escaped(json, 0, at);
    escaped.reserve(json.size() + 16);
    constexpr std::array<char, 16> kHexDigits{'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    while (at < json.size()) {
        if (!isControlAt(at)) {
            escaped += json[at++];
            continue;
        }
        const auto byte = static_cast<unsigned char>(json[at]);
        const unsigned codePoint = byte == 0x7f ? 0x7fU : static_cast<unsigned char>(json[at + 1]);
        at += byte == 0x7f ? 1 : 2;
        escaped += "\\u00";
        escaped += kHexDigits[codePoint >> 4];
        escaped += kHexDigits[codePoint & 0xf];
    }
    return escaped;
}

QString CsvField(const QString& text, TextEscape escape) {
    QString field = SpreadsheetSafe(text);
    if (escape != nullptr) {
        field = escape(field);
    }
    const bool quoted = field.contains(u',') || field.contains(u'"') || field.contains(u'\r') ||
                        field.contains(u'\n');
    if (!quoted) {
        return field;
    }
    field.replace(u'"', QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

void AppendCsvRow(QString& out, std::span<const QString> row, TextEscape escape) {
    for (std::size_t column = 0; column < row.size(); ++column) {
        if (column > 0) {
            out += u',';
        }
        out += CsvField(row[column], escape);
    }
    out += QStringLiteral("\r\n");
}

}  // namespace

// The texts are valid UTF-8 by the time they get here (converted from the
// locale's encoding); replacing anything invalid keeps the document valid
// all the same.
std::string DumpDeviceJson(const nlohmann::ordered_json& value, int indent) {
    return EscapeDelAndC1(
        value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

nlohmann::ordered_json DeviceJsonObject(const DeviceRow& row) {
    nlohmann::ordered_json object = TextsObject(row.texts);
    AddPlace(object, row);
    return object;
}

nlohmann::ordered_json DeviceJsonLineObject(const DeviceRow& row,
                                            nlohmann::ordered_json firstSeen) {
    nlohmann::ordered_json object = TextsObject(row.texts);
    object["firstSeen"] = std::move(firstSeen);
    AddPlace(object, row);
    return object;
}

QByteArray FormatJsonRows(std::span<const DeviceRow> rows) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const DeviceRow& row : rows) {
        array.push_back(DeviceJsonObject(row));
    }
    return QByteArray::fromStdString(DumpDeviceJson(array, 4) + '\n');
}

std::vector<QString> NotedHeaderTexts() {
    const DeviceTexts headers = DeviceColumnHeaderTexts();
    std::vector<QString> texts(headers.begin(), headers.end());
    texts.push_back(QString::fromLatin1(kNoteColumnHeader));
    return texts;
}

std::vector<QString> NotedTexts(const DeviceRow& row) {
    std::vector<QString> texts(row.texts.begin(), row.texts.end());
    texts.push_back(NoteText(row));
    return texts;
}

QString SpreadsheetSafe(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    switch (text.front().unicode()) {
        case u'=':
        case u'+':
        case u'-':
        case u'@':
        case u'\t':
        case u'\r':
            return u'\'' + text;
        default:
            return text;
    }
}

QByteArray CsvHeaderLine() {
    QString out;
    AppendCsvRow(out, NotedHeaderTexts(), nullptr);
    return out.toUtf8();
}

QByteArray CsvLine(const DeviceRow& row, TextEscape escape) {
    return CsvTextsLine(NotedTexts(row), escape);
}

QByteArray CsvTextsLine(std::span<const QString> texts, TextEscape escape) {
    QString out;
    AppendCsvRow(out, texts, escape);
    return out.toUtf8();
}

QByteArray FormatCsvRows(std::span<const DeviceRow> rows, TextEscape escape) {
    QString out;
    AppendCsvRow(out, NotedHeaderTexts(), nullptr);
    for (const DeviceRow& row : rows) {
        AppendCsvRow(out, NotedTexts(row), escape);
    }
    return out.toUtf8();
}

QString TabSeparatedLine(std::span<const QString> texts) {
    QString line;
    for (std::size_t column = 0; column < texts.size(); ++column) {
        if (column > 0) {
            line += u'\t';
        }
        QString field = SpreadsheetSafe(texts[column]);
        std::replace_if(
            field.begin(), field.end(),
            [](QChar character) { return character.category() == QChar::Other_Control; },
            QChar(u' '));
        line += field;
    }
    line += u'\n';
    return line;
}

QByteArray JsonLine(const DeviceRow& row, std::chrono::system_clock::time_point firstSeen) {
    return QByteArray::fromStdString(
        DumpDeviceJson(DeviceJsonLineObject(row, UtcTimeText(firstSeen).toStdString()), -1) + '\n');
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
