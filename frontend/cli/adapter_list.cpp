/*
 * Renders a list of capture adapters as an aligned text table, CSV, indented JSON or one JSON
 * object per line. The table and CSV share the same four text cells per adapter, while both JSON
 * forms share one object builder that keeps the flags as booleans and the networks as an array.
 * Text is made safe for its reader before it is measured or quoted, and the result is UTF-8 bytes.
 */
#include "cli/adapter_list.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/device_texts.h"
#include "common/device_writer.h"

namespace quillscan::cli {

namespace {

QString StateText(const Adapter& adapter) {
    // Running is tested first, so "no carrier" is left for an adapter that is up but not running.
    if (adapter.running) {
        return QStringLiteral("running");
    }
    return adapter.up ? QStringLiteral("no carrier") : QStringLiteral("down");
}

QStringList NetworkTexts(const Adapter& adapter) {
    QStringList networks;
    for (const Ipv4Network& network : adapter.networks) {
        networks.push_back(QString::fromStdString(NetworkText(network)));
    }
    return networks;
}

// A view need not end in a NUL, so its length is passed along.
QString ViewText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString UsableText(const Adapter& adapter) {
    const AdapterVerdict verdict = JudgeAdapter(adapter);
    if (verdict == AdapterVerdict::Usable) {
        return QStringLiteral("yes");
    }
    return QStringLiteral("no: ") + ViewText(VerdictText(verdict));
}

QJsonObject JsonOf(const Adapter& adapter) {
    const AdapterVerdict verdict = JudgeAdapter(adapter);
    QJsonObject object;
    object.insert(QStringLiteral("name"), FromDeviceText(adapter.name));
    object.insert(QStringLiteral("up"), adapter.up);
    object.insert(QStringLiteral("running"), adapter.running);
    object.insert(QStringLiteral("networks"), QJsonArray::fromStringList(NetworkTexts(adapter)));
    object.insert(QStringLiteral("usable"), verdict == AdapterVerdict::Usable);
    object.insert(QStringLiteral("verdict"), ViewText(VerdictText(verdict)));
    return object;
}

// The cells follow the order of the headings. With no networks, the table shows a dash so that the
// column is visibly empty, while CSV keeps an empty field.
std::vector<QString> Columns(const Adapter& adapter, bool table) {
    const QStringList networks = NetworkTexts(adapter);
    return {FromDeviceText(adapter.name), StateText(adapter),
            networks.isEmpty() && table ? QStringLiteral("-") : networks.join(u' '),
            UsableText(adapter)};
}

// As the device list's CSV quotes its fields, and for the same spreadsheets.
QString CsvField(QString field) {
    // This runs before the quoting test, so anything it changes in the field is still quoted
    // correctly.
    field = SpreadsheetSafe(field);
    if (field.contains(u',') || field.contains(u'"') || field.contains(u'\r') ||
        field.contains(u'\n')) {
        // Inner quotes are doubled before the outer pair is added: a"b becomes "a""b".
        field.replace(u'"', QStringLiteral("\"\""));
        return u'"' + field + u'"';
    }
    return field;
}

// Only a terminal reads the table: its names are always made safe.
QByteArray Table(std::span<const Adapter> adapters) {
    // The heading is an ordinary first row: it counts towards the widths, and rows.front() exists
    // even without adapters.
    std::vector<std::vector<QString>> rows{{QStringLiteral("NAME"), QStringLiteral("STATE"),
                                            QStringLiteral("IPV4"), QStringLiteral("USABLE")}};
    for (const Adapter& adapter : adapters) {
        std::vector<QString> row = Columns(adapter, true);
        // Replaced before the widths are measured, so the padding fits the text that is printed.
        row.front() = TerminalSafe(row.front());
        rows.push_back(std::move(row));
    }
    // The last column gets no width because nothing follows it to be aligned.
    std::vector<qsizetype> widths(rows.front().size() - 1, 0);
    for (const std::vector<QString>& row : rows) {
        for (std::size_t column = 0; column < widths.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    QString out;
    for (const std::vector<QString>& row : rows) {
        QString line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column < widths.size()) {
                // Pads to the widest cell plus a gap of two: in a column of width 5, "lo" is
                // followed by 5 - 2 + 2 = 5 spaces.
                line += QString(widths[column] - row[column].size() + 2, u' ');
            }
        }
        while (line.endsWith(u' ')) {
            line.chop(1);
        }
        out += line + u'\n';
    }
    return out.toUtf8();
}

}  // namespace

QByteArray FormatAdapters(std::span<const Adapter> adapters, OutputFormat format,
                          OutputTarget target) {
    const bool terminal = target == OutputTarget::Terminal;
    switch (format) {
        case OutputFormat::Table:
            return Table(adapters);
        case OutputFormat::Csv: {
            QString out = QStringLiteral("NAME,STATE,IPV4,USABLE\r\n");
            for (const Adapter& adapter : adapters) {
                QStringList fields;
                for (QString& field : Columns(adapter, false)) {
                    // The terminal replacement comes first, so CsvField judges and quotes the
                    // final text.
                    fields.push_back(CsvField(terminal ? TerminalSafe(field) : field));
                }
                out += fields.join(u',') + QStringLiteral("\r\n");
            }
            return out.toUtf8();
        }
        // An empty list still gives a valid document, an empty array.
        case OutputFormat::Json: {
            QJsonArray array;
            for (const Adapter& adapter : adapters) {
                array.push_back(JsonOf(adapter));
            }
            return QJsonDocument(array).toJson(QJsonDocument::Indented);
        }
        // Compact output has no line breaks of its own, so each line is one complete object; an
        // empty list gives no output.
        case OutputFormat::JsonLines: {
            QByteArray lines;
            for (const Adapter& adapter : adapters) {
                lines += QJsonDocument(JsonOf(adapter)).toJson(QJsonDocument::Compact) + '\n';
            }
            return lines;
        }
    }
    // Reached only by a format value outside the four cases.
    return {};
}

}  // namespace quillscan::cli
