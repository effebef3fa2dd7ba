#include "gui/device_list_model.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace quillscan::gui {

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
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
    shown_.clear();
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
    // TODO: rows to their sorted place without a reset.
    beginResetModel();
    entries_.insert(entries_.end(), std::make_move_iterator(rows.begin()),
                    std::make_move_iterator(rows.end()));
    Rebuild();
    endResetModel();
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
    return shown_[static_cast<std::size_t>(row)];
}

void DeviceListModel::SetSortOrder(SortOrder order) {
    if (order == order_) {
        return;
    }
    order_ = order;
    beginResetModel();
    Rebuild();
    endResetModel();
}

void DeviceListModel::SetFilterText(const QString& text) {
    if (text == filterText_) {
        return;
    }
    filterText_ = text;
    beginResetModel();
    Rebuild();
    endResetModel();
}

std::vector<const DeviceRow*> DeviceListModel::ShownRows() const {
    std::vector<const DeviceRow*> rows;
    rows.reserve(shown_.size());
    for (const std::size_t entry : shown_) {
        rows.push_back(&entries_[entry]);
    }
    return rows;
}

bool DeviceListModel::Matches(const DeviceRow& row) const {
    if (filterText_.isEmpty()) {
        return true;
    }
    return std::any_of(row.texts.begin(), row.texts.end(),
                       [this](const QString& text) {
                           return text.contains(filterText_, Qt::CaseInsensitive);
                       }) ||
           NoteText(row).contains(filterText_, Qt::CaseInsensitive);
}

void DeviceListModel::Rebuild() {
    // Newest first, so that rows with equal keys keep that order.
    shown_.clear();
    for (std::size_t entry = entries_.size(); entry-- > 0;) {
        if (Matches(entries_[entry])) {
            shown_.push_back(entry);
        }
    }
    if (order_.column == SortColumn::kArrival) {
        if (order_.descending) {
            std::reverse(shown_.begin(), shown_.end());
        }
        return;
    }
    const QCollator collator = DeviceTextCollator();
    std::vector<SortKey> keys;
    keys.reserve(shown_.size());
    for (const std::size_t entry : shown_) {
        keys.push_back(SortKey::Of(entries_[entry], order_.column, collator));
    }
    std::vector<std::size_t> places(shown_.size());
    std::iota(places.begin(), places.end(), std::size_t{0});
    std::stable_sort(places.begin(), places.end(), [&](std::size_t a, std::size_t b) {
        const int compared = SortKey::Compare(keys[a], keys[b]);
        return order_.descending ? compared > 0 : compared < 0;
    });
    std::vector<std::size_t> sorted;
    sorted.reserve(places.size());
    for (const std::size_t place : places) {
        sorted.push_back(shown_[place]);
    }
    shown_ = std::move(sorted);
}

}  // namespace quillscan::gui
