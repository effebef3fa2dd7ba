#include "gui/device_list_model.h"

#include <iterator>
#include <utility>

namespace quillscan::gui {

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int DeviceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid) ||
        index.column() == kNoteColumn) {
        return {};
    }
    return entries_[EntryOf(index.row())][static_cast<std::size_t>(index.column())];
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
    beginResetModel();
    entries_.clear();
    entries_.shrink_to_fit();
    endResetModel();
}

int DeviceListModel::InsertRow(const QString& ipText) {
    beginInsertRows({}, 0, 0);
    DeviceTexts row;
    row[kIpColumn] = ipText;
    entries_.push_back(std::move(row));
    endInsertRows();
    return 0;
}

void DeviceListModel::SetRowText(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount() || column <= static_cast<int>(kIpColumn) ||
        column >= kNoteColumn) {
        return;
    }
    entries_[EntryOf(row)][static_cast<std::size_t>(column)] = text;
    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void DeviceListModel::AddRows(std::vector<DeviceTexts> rows) {
    if (rows.empty()) {
        return;
    }
    beginInsertRows({}, 0, static_cast<int>(rows.size()) - 1);
    entries_.insert(entries_.end(), std::make_move_iterator(rows.begin()),
                    std::make_move_iterator(rows.end()));
    endInsertRows();
}

const DeviceTexts& DeviceListModel::RowTexts(int row) const {
    return entries_[EntryOf(row)];
}

std::size_t DeviceListModel::EntryOf(int row) const {
    return entries_.size() - 1 - static_cast<std::size_t>(row);
}

}  // namespace quillscan::gui
