#include "gui/list_file.h"

#include <QSaveFile>

#include "common/device_writer.h"

namespace quillscan::gui {

namespace {

QString SuffixOf(ListFileType type) {
    return type == ListFileType::Json ? QStringLiteral("json") : QStringLiteral("csv");
}

}  // namespace

QStringList ListFileFilters() {
    return {QString::fromLatin1(kCsvFilter), QString::fromLatin1(kJsonFilter)};
}

QString FilterOf(ListFileType type) {
    return QString::fromLatin1(type == ListFileType::Json ? kJsonFilter : kCsvFilter);
}

ListFile ChooseListFile(const QString& chosenPath, const QString& selectedFilter) {
    const ListFileType filterType =
        selectedFilter == QLatin1String(kJsonFilter) ? ListFileType::Json : ListFileType::Csv;
    // The name alone: a dot in a directory's name is no suffix.
    const QString name = chosenPath.mid(chosenPath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) {
        return {chosenPath + u'.' + SuffixOf(filterType), filterType, true};
    }
    const QString suffix = name.mid(dot + 1);
    for (const ListFileType type : {ListFileType::Csv, ListFileType::Json}) {
        if (suffix.compare(SuffixOf(type), Qt::CaseInsensitive) == 0) {
            return {chosenPath, type, false};
        }
    }
    return {chosenPath, filterType, false};
}

QByteArray FormatListFile(std::span<const DeviceTexts> rowsOldestFirst, ListFileType type) {
    return type == ListFileType::Json ? FormatJsonRows(rowsOldestFirst)
                                      : FormatCsvRows(rowsOldestFirst);
}

std::optional<QString> WriteWholeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // Where no file can be made beside `path`, writing into it in place
    // would leave it half-written on a failure: refused.
    file.setDirectWriteFallback(false);
    // Unbuffered, so that each write reaches the file system here and a
    // short one is seen: a failure in the flush that commit() makes would
    // go unreported, and a truncated file would take the name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return file.errorString();
    }
    qint64 written = 0;
    while (written < bytes.size()) {
        // After a short write the next one fails with the reason (a full
        // disk, a size limit).
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0) {
            return file.errorString();  // the new file goes with `file`
        }
        written += count;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

}  // namespace quillscan::gui
