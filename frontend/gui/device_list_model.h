// The rows of the device list. In arrival order, rows are added at the top,
// newest first, as the scan finds devices; in a column's order (SetSortOrder)
// each goes to its sorted place. A filter (SetFilterText) hides the rows it
// does not match; rowCount() and Row() count the shown rows only. The sixth
// column, "NOTE", tells the adapter each device answered on and whether it
// lies in another subnet, with the adapter's networks in its tooltip.
//
// Every change keeps the views' selection and current index on their rows:
// new rows are inserted where they belong, and an order or a filter is a
// layout change that moves the persistent indexes along; never a reset,
// except when every row is deleted. A row's sort key is computed once, when
// it comes or when the column changes.
#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/device_filter.h"
#include "common/device_order.h"
#include "common/device_place.h"
#include "common/device_texts.h"
#include "common/inventory.h"

namespace quillscan::gui {

// A row's part in a comparison with an inventory, as the list shows it.
struct RowComparison {
    // Nullopt for a reply that was not compared (not readable).
    std::optional<InventoryVerdict> verdict;
    // The NOTE shown, filtered and sorted on in place of the row's own
    // (ComparedNoteText); empty to keep the row's own.
    QString note;
    // The inventory's name for the device, shown in NOTE's tooltip.
    QString label;
    // An inventory device that did not answer: its row is greyed.
    bool missing = false;
};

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
    // Adds `rows` (oldest first), as adding them one at a time would: in
    // arrival order at the top in one insertion, the later one above the
    // earlier; in a column's order each at its sorted place, above the rows
    // with an equal key. Rows the filter does not match are kept, not shown.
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

    // Shows a comparison with an inventory: keeps the first `keep` rows in
    // arrival order and puts `added` (the missing devices) after them in
    // place of the later ones, then gives every row its part in
    // `comparisons` (one per row in arrival order; empty to end the
    // comparison). The rows' order and the filter apply to the new notes;
    // one layout change, so that selections stay on the rows that stay.
    // False when memory ran out or the counts do not agree; the list is
    // then unchanged. Rows added later have no part until the next call.
    bool SetComparison(std::size_t keep, std::vector<DeviceRow> added,
                       std::vector<RowComparison> comparisons);
    [[nodiscard]] bool compared() const { return !comparisons_.empty(); }
    // The part of shown row `row`; null when it has none.
    [[nodiscard]] const RowComparison* ComparisonAt(int row) const;
    // The parts of the shown rows, top first, as ShownRows(); null entries
    // for rows without one.
    [[nodiscard]] std::vector<const RowComparison*> ShownComparisons() const;

    // Above this many separate places in the list, a batch of rows is shown
    // through one layout change instead of one insertion per place; the
    // views then lay out the whole list once instead of once per place. The
    // benchmark compares both.
    void SetMaxInsertPlaces(std::size_t places) { maxInsertPlaces_ = places; }

  private:
    // An entry: an index into entries_.
    using Entry = std::uint32_t;

    // Whether `a` is shown above `b` in the current order: by the column's
    // keys, newest first among equal keys; in arrival order newest first, or
    // oldest first when descending. A total order: two entries are never
    // equal.
    [[nodiscard]] bool Above(Entry a, Entry b) const;
    // Shows `shown` (entries, top first, in the current order) in place of
    // shown_ through one layout change. Persistent indexes follow their
    // entries; those of entries no longer shown become invalid.
    void ChangeLayout(std::vector<Entry> shown);
    // Shows the entries of ordered_ that the filter matched, through
    // ChangeLayout; `shown` is empty, with room for all of them, so that
    // nothing here allocates.
    void ShowMatched(std::vector<Entry> shown);
    [[nodiscard]] const RowComparison* ComparisonOf(Entry entry) const;
    // The NOTE of `entry` as shown: its comparison's, or its own.
    [[nodiscard]] QString NoteOf(Entry entry) const;
    [[nodiscard]] bool Matches(const DeviceFilter& filter, Entry entry) const;
    [[nodiscard]] SortKey KeyOf(Entry entry, SortColumn column, const QCollator& collator) const;

    // Oldest first, so that adding rows is an append.
    std::vector<DeviceRow> entries_;
    // Each entry's key for the order's column, computed once when the row
    // comes or the column changes; empty in arrival order.
    std::vector<SortKey> keys_;
    // Each entry's part in a comparison; empty without one, and shorter
    // than entries_ when rows came after it was made.
    std::vector<RowComparison> comparisons_;
    // Whether the filter matches each entry.
    std::vector<std::uint8_t> matched_;
    // Every entry, top first: the list as it would be without a filter.
    std::vector<Entry> ordered_;
    // The entries shown, top first: those of ordered_ the filter matches.
    std::vector<Entry> shown_;
    SortOrder order_;
    // The collator of keys_, for the keys of rows that come later.
    QCollator collator_;
    QString filterText_;
    DeviceFilter filter_;
    std::size_t maxInsertPlaces_ = 32;
};

}  // namespace quillscan::gui
