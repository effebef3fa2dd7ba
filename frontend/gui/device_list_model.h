// The rows of the device list. In arrival order, rows are added at the top,
// newest first, as the scan finds devices; in a column's order (SetSortOrder)
// each goes to its sorted place. A filter (SetFilterText) hides the rows it
// does not match; rowCount() and Row() count the shown rows only. The sixth
// column, "NOTE", tells the adapter each
// device answered on and whether it lies in another subnet, with the
// adapter's networks in its tooltip.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <span>
#include <vector>

#include "common/device_order.h"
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

    // The order the rows are shown in; arrival order (newest on top) by
    // default. Rows with equal keys are shown newest first. Selections and
    // the current index follow their rows.
    void SetSortOrder(SortOrder order);
    [[nodiscard]] SortOrder sortOrder() const { return order_; }

    // Shows only the rows `text` matches: case-insensitively, in any column
    // (NOTE included); an address with a prefix ("192.168.1.0/24") matches
    // the IPs in that network. Empty shows every row.
    void SetFilterText(const QString& text);
    [[nodiscard]] const QString& filterText() const { return filterText_; }

    // Every row, shown or not.
    [[nodiscard]] int TotalCount() const { return static_cast<int>(entries_.size()); }
    // The shown rows, top first.
    [[nodiscard]] std::vector<const DeviceRow*> ShownRows() const;

    // The five filled columns of shown row `row`.
    [[nodiscard]] const DeviceTexts& RowTexts(int row) const;
    // Shown row `row` of the list with its place.
    [[nodiscard]] const DeviceRow& Row(int row) const;
    // Every row, with its place, in the order the devices arrived, oldest
    // first: the list from the bottom up. Valid until the list changes.
    [[nodiscard]] std::span<const DeviceRow> RowsInArrivalOrder() const { return entries_; }

  private:
    // The entry shown as row `row`.
    [[nodiscard]] std::size_t EntryOf(int row) const;
    [[nodiscard]] bool Matches(const DeviceRow& row) const;
    // Works out shown_ again from entries_, the order and the filter.
    void Rebuild();
    // Room for `more` entries, so that the insertion that follows cannot
    // fail halfway through telling the views; false when memory ran out.
    bool MakeRoom(std::size_t more) noexcept;
    // Oldest first, so that adding at the top is an append.
    std::vector<DeviceRow> entries_;
    // The entries shown, top first.
    std::vector<std::size_t> shown_;
    SortOrder order_;
    QString filterText_;
};

}  // namespace quillscan::gui
