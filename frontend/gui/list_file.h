// Saving the device list to a file: which file and format the person chose
// in the save dialog, the bytes (the shared device writer's, so that they
// are what quillscan-cli prints for the same devices), and a write that
// leaves either the whole new file or the old one under the chosen name.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <vector>

#include "common/device_place.h"
#include "common/inventory.h"

namespace quillscan::gui {

enum class ListFileType { Csv, Json };

inline constexpr char kCsvFilter[] = "CSV (*.csv)";
inline constexpr char kJsonFilter[] = "JSON (*.json)";

// The save dialog's file types, in the order it offers them.
[[nodiscard]] QStringList ListFileFilters();
[[nodiscard]] QString FilterOf(ListFileType type);

struct ListFile {
    QString path;
    ListFileType type;
    bool suffixAdded;  // the type's suffix was added to the chosen name
};

// The file and the format for `chosenPath`, picked in the save dialog with
// the file type `selectedFilter`. A name without a dot gets the suffix of
// that type, as the dialog itself adds it. A name that ends in ".csv" or
// ".json" is written in that format whatever the file type said, so that a
// file's name never belies what it holds.
[[nodiscard]] ListFile ChooseListFile(const QString& chosenPath, const QString& selectedFilter);

// The devices `rows`, in the order given (the list's shown rows, top
// first), in `type`, each with its note: the "NOTE" column of CSV, the
// "interface" and "sameSubnet" keys of JSON. The bytes are the shared
// writer's for the same rows in the same order.
[[nodiscard]] QByteArray FormatListFile(std::span<const DeviceRow* const> rows, ListFileType type);

// The compared devices `rows` as quillscan-cli --compare writes them: CSV
// with the LABEL and INVENTORY columns after NOTE, JSON with "inventory"
// after each device's own keys. `verdicts` holds one per row (nullopt for a
// reply that was not compared). Such a list loads back as an inventory.
[[nodiscard]] QByteArray FormatComparedListFile(
    std::span<const DeviceRow* const> rows,
    std::span<const std::optional<InventoryVerdict>> verdicts, const Inventory& inventory,
    ListFileType type);

// Writes `bytes` to a new file beside `path` and renames it to `path` once
// all of them are on disk. On failure nothing is left beside `path`, a file
// that was there is untouched, and the reason is returned.
//
// A symbolic link at `path` is followed, and the file it leads to written,
// unless another user put it in a folder that everyone may write to and
// only owners may delete from (such as /tmp): such a link, in `path` or in
// the chain of links it leads to, is refused with the reason, as the
// kernel's protected_symlinks rule would refuse it.
[[nodiscard]] std::optional<QString> WriteWholeFile(const QString& path, const QByteArray& bytes);

}  // namespace quillscan::gui
