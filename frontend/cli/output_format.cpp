#include "cli/output_format.h"

#include <QList>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <utility>
#include <vector>

namespace quillscan::cli {

namespace {

// Columns a text takes on a terminal. TerminalSafe has already removed the
// characters that take none or move the cursor; anything the C library
// cannot measure (e.g. under the C locale) counts as one column.
qsizetype DisplayWidth(const QString& text) {
    qsizetype width = 0;
    for (const char32_t codePoint : text.toUcs4()) {
        const int columns = ::wcwidth(static_cast<wchar_t>(codePoint));
        width += columns < 0 ? 1 : columns;
    }
    return width;
}

std::vector<QString> SafeTexts(std::vector<QString> texts) {
    for (QString& text : texts) {
        text = TerminalSafe(text);
    }
    return texts;
}

// Each text that has a width padded to it, then two blanks.
QString TableLine(std::span<const QString> row, std::span<const qsizetype> widths) {
    constexpr qsizetype kGap = 2;
    QString line;
    for (std::size_t column = 0; column < row.size(); ++column) {
        line += row[column];
        if (column < widths.size()) {
            line += QString(
                std::max<qsizetype>(widths[column] - DisplayWidth(row[column]), 0) + kGap, u' ');
        }
    }
    // An empty last column would leave blanks at the end of the line.
    while (line.endsWith(u' ')) {
        line.chop(1);
    }
    line += u'\n';
    return line;
}

TextEscape CsvEscapeFor(OutputTarget target) {
    return target == OutputTarget::Terminal ? &TerminalSafe : nullptr;
}

}  // namespace

std::optional<OutputFormat> ParseOutputFormat(QStringView name) {
    if (name == u"table") {
        return OutputFormat::Table;
    }
    if (name == u"csv") {
        return OutputFormat::Csv;
    }
    if (name == u"json") {
        return OutputFormat::Json;
    }
    if (name == u"jsonl") {
        return OutputFormat::JsonLines;
    }
    return std::nullopt;
}

QByteArray FormatTable(std::span<const DeviceRow> devices) {
    std::vector<std::vector<QString>> rows;
    rows.reserve(devices.size() + 1);
    rows.push_back(NotedHeaderTexts());
    for (const DeviceRow& device : devices) {
        rows.push_back(NotedTexts(device));
    }
    return FormatTextTable(std::move(rows));
}

// The rows under their header, every column but the last as wide as its
// widest text.
QByteArray FormatTextTable(std::vector<std::vector<QString>> rows) {
    if (rows.empty()) {
        return {};
    }
    for (std::size_t row = 1; row < rows.size(); ++row) {
        rows[row] = SafeTexts(std::move(rows[row]));
    }
    std::vector<qsizetype> widths(rows.front().size() - 1, 0);
    for (const std::vector<QString>& row : rows) {
        for (std::size_t column = 0; column < widths.size(); ++column) {
            widths[column] = std::max(widths[column], DisplayWidth(row[column]));
        }
    }
    QString out;
    for (const std::vector<QString>& row : rows) {
        out += TableLine(row, widths);
    }
    return out.toUtf8();
}

QByteArray FixedTableHeaderLine() {
    return TableLine(NotedHeaderTexts(), kFixedTableWidths).toUtf8();
}

QByteArray FormatFixedTableLine(const DeviceRow& row) {
    return TableLine(SafeTexts(NotedTexts(row)), kFixedTableWidths).toUtf8();
}

OutputTarget TargetOf(std::FILE* stream) {
    const int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd) == 1 ? OutputTarget::Terminal : OutputTarget::File;
}

QByteArray FormatCsvLine(const DeviceRow& row, OutputTarget target) {
    return CsvLine(row, CsvEscapeFor(target));
}

QByteArray FormatDevices(std::span<const DeviceRow> devices, OutputFormat format,
                         std::chrono::system_clock::time_point firstSeen, OutputTarget target) {
    switch (format) {
        case OutputFormat::Csv:
            return FormatCsvRows(devices, CsvEscapeFor(target));
        case OutputFormat::Json:
            return FormatJsonRows(devices);
        case OutputFormat::JsonLines: {
            QByteArray lines;
            for (const DeviceRow& device : devices) {
                lines += JsonLine(device, firstSeen);
            }
            return lines;
        }
        case OutputFormat::Table:
            break;
    }
    return FormatTable(devices);
}

QStringView DeviceEventName(DeviceEvent event) {
    switch (event) {
        case DeviceEvent::New:
            return u"new";
        case DeviceEvent::Gone:
            return u"gone";
        case DeviceEvent::Back:
            return u"back";
        case DeviceEvent::Missing:
            return u"missing";
        case DeviceEvent::Changed:
            break;
    }
    return u"changed";
}

QByteArray EventJsonLine(const DeviceRow& row, std::chrono::system_clock::time_point firstSeen,
                         DeviceEvent event, std::chrono::system_clock::time_point lastSeen) {
    // The device's line as every JSON line has it, with the two keys put in
    // before its closing brace; neither value needs escaping.
    QByteArray line = JsonLine(row, firstSeen);
    const QByteArray end = QByteArrayLiteral("}\n");
    if (!line.endsWith(end)) {
        return line;
    }
    line.chop(end.size());
    line += QStringLiteral(R"(,"event":"%1","lastSeen":"%2"})")
                .arg(DeviceEventName(event), UtcTimeText(lastSeen))
                .toUtf8();
    line += '\n';
    return line;
}

}  // namespace quillscan::cli
