#include "gui/device_list_model.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

namespace quillscan::gui {

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int DeviceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const DeviceRow& row = entries_[EntryOf(index.row())];
    if (index.column() == kNoteColumn) {
        switch (role) {
            case Qt::DisplayRole:
                return NoteText(row);
            case Qt::ToolTipRole: {
                const QString tip = NoteToolTip(row);
                return tip.isEmpty() ? QVariant() : QVariant(tip);
            }
            default:
                return {};
        }
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    return row.texts[static_cast<std::size_t>(index.column())];
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            if (section == kNoteColumn) {
                return QStringLiteral("NOTE");
            }
            return QLatin1String(kDeviceColumnHeaders[static_cast<std::size_t>(section)]);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

void DeviceListModel::DeleteAllRows() {
    const std::vector<DeviceRow> deleted = TakeAllRows();
}

std::vector<DeviceRow> DeviceListModel::TakeAllRows() {
    beginResetModel();
    std::vector<DeviceRow> taken = std::exchange(entries_, {});
    endResetModel();
    return taken;
}

bool DeviceListModel::AddRows(std::vector<DeviceRow> rows) {
    if (rows.empty()) {
        return true;
    }
    if (!MakeRoom(rows.size())) {
        return false;
    }
    beginInsertRows({}, 0, static_cast<int>(rows.size()) - 1);
    entries_.insert(entries_.end(), std::make_move_iterator(rows.begin()),
                    std::make_move_iterator(rows.end()));
    endInsertRows();
    return true;
}

const DeviceTexts& DeviceListModel::RowTexts(int row) const {
    return entries_[EntryOf(row)].texts;
}

const DeviceRow& DeviceListModel::Row(int row) const {
    return entries_[EntryOf(row)];
}

bool DeviceListModel::MakeRoom(std::size_t more) noexcept {
    const std::size_t needed = entries_.size() + more;
    if (needed <= entries_.capacity()) {
        return true;
    }
    try {
        // Grows geometrically, so that rows added one at a time cost no more
        // than rows added in one go.
        entries_.reserve(std::max(needed, 2 * entries_.capacity()));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

std::size_t DeviceListModel::EntryOf(int row) const {
    return entries_.size() - 1 - static_cast<std::size_t>(row);
}

}  // namespace quillscan::gui
