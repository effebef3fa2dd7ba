// The rows of the device list. Rows are added at the top, newest first, as
// the scan finds devices. The sixth column, "NOTE", tells the adapter each
// device answered on and whether it lies in another subnet, with the
// adapter's networks in its tooltip.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <span>
#include <vector>

#include "common/device_place.h"
#include "common/device_texts.h"

namespace quillscan::gui {

class DeviceListModel final : public QAbstractTableModel {
  public:
    static constexpr int kNoteColumn = static_cast<int>(kDeviceColumnCount);
    static constexpr int kColumnCount = kNoteColumn + 1;

    using QAbstractTableModel::QAbstractTableModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;

    void DeleteAllRows();
    // Deletes all rows and hands their texts to the caller, so that freeing
    // a long list can happen on another thread.
    [[nodiscard]] std::vector<DeviceRow> TakeAllRows();
    // Adds `rows` (oldest first) at the top in one insertion, the later one
    // above the earlier, as adding them one at a time at the top would.
    // False when memory ran out; the list is then unchanged.
    bool AddRows(std::vector<DeviceRow> rows);

    // The five filled columns of `row`.
    [[nodiscard]] const DeviceTexts& RowTexts(int row) const;
    // Row `row` of the list with its place.
    [[nodiscard]] const DeviceRow& Row(int row) const;
    // Every row, with its place, in the order the devices arrived, oldest
    // first: the list from the bottom up. Valid until the list changes.
    [[nodiscard]] std::span<const DeviceRow> RowsInArrivalOrder() const { return entries_; }

  private:
    // Oldest first, so that adding at the top is an append: row r of the
    // list is entry size - 1 - r.
    [[nodiscard]] std::size_t EntryOf(int row) const;
    // Room for `more` entries, so that the insertion that follows cannot
    // fail halfway through telling the views; false when memory ran out.
    bool MakeRoom(std::size_t more) noexcept;
    std::vector<DeviceRow> entries_;
};

}  // namespace quillscan::gui
