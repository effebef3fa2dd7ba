#include "gui/list_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include "common/device_json.h"
#include "common/device_writer.h"
#include "common/inventory_json.h"

namespace quillscan::gui {

namespace {

QString SuffixOf(ListFileType type) {
    return type == ListFileType::Json ? QStringLiteral("json") : QStringLiteral("csv");
}

// Why the link `link` must not be followed, or nullopt when it may be (or
// is no link). The rule of the kernel's protected_symlinks: in a folder
// that is sticky and writable by everyone, a link is followed only when it
// belongs to the user who follows it or to the folder's owner.
std::optional<QString> ForeignLinkIn(const QString& link) {
    struct stat linkStatus {};
    if (::lstat(QFile::encodeName(link).constData(), &linkStatus) != 0 ||
        !S_ISLNK(linkStatus.st_mode)) {
        return std::nullopt;
    }
    const QString folder = QFileInfo(link).absolutePath();
    struct stat folderStatus {};
    if (::stat(QFile::encodeName(folder).constData(), &folderStatus) != 0) {
        return std::nullopt;
    }
    const bool shared =
        (folderStatus.st_mode & S_ISVTX) != 0 && (folderStatus.st_mode & S_IWOTH) != 0;
    if (!shared || linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == folderStatus.st_uid) {
        return std::nullopt;
    }
    return QStringLiteral(
               "%1 is a symbolic link that another user put in %2, a folder that "
               "every user can write to. Such a link is not followed; choose "
               "another name.")
        .arg(QDir::toNativeSeparators(link), QDir::toNativeSeparators(folder));
}

// QSaveFile writes to the end of the chain of links at `path`, which it
// reads itself, so the kernel never looks at them: each link of the chain
// is checked here, as QSaveFile walks it.
std::optional<QString> ForeignLinkOnTheWay(const QString& path) {
    QFileInfo step(path);
    for (int depth = 0; depth < 128 && step.isSymLink(); ++depth) {
        if (std::optional<QString> refused = ForeignLinkIn(step.absoluteFilePath())) {
            return refused;
        }
        step.setFile(step.symLinkTarget());
    }
    return std::nullopt;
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

QByteArray FormatListFile(std::span<const DeviceRow* const> rows, ListFileType type) {
    // The writer takes rows side by side; copies of them share their texts.
    std::vector<DeviceRow> ordered;
    ordered.reserve(rows.size());
    for (const DeviceRow* row : rows) {
        ordered.push_back(*row);
    }
    return type == ListFileType::Json ? FormatJsonRows(ordered) : FormatCsvRows(ordered);
}

QByteArray FormatComparedListFile(std::span<const DeviceRow* const> rows,
                                  std::span<const std::optional<InventoryVerdict>> verdicts,
                                  const Inventory& inventory, ListFileType type) {
    if (type == ListFileType::Json) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            nlohmann::ordered_json object = DeviceJsonObject(*rows[i]);
            object["inventory"] = InventoryJson(inventory, verdicts[i]);
            array.push_back(std::move(object));
        }
        return QByteArray::fromStdString(DumpDeviceJson(array, 4) + '\n');
    }
    QByteArray out = CsvTextsLine(ComparedHeaderTexts());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out += CsvTextsLine(ComparedRowTexts(*rows[i], inventory, verdicts[i]));
    }
    return out;
}

std::optional<QString> WriteWholeFile(const QString& path, const QByteArray& bytes) {
    if (std::optional<QString> refused = ForeignLinkOnTheWay(path)) {
        return refused;
    }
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
    // A link put there after the first look has been followed by open():
    // nothing is written to where it leads.
    if (std::optional<QString> refused = ForeignLinkOnTheWay(path)) {
        return refused;  // the new file goes with `file`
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
