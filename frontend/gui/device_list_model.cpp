#include "gui/device_list_model.h"

#include "common/terminal_safe.h"

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <climits>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

namespace quillscan::gui {

namespace {

// Rows are counted in int by the views.
constexpr std::size_t kMaxEntries = INT_MAX;

// The rows a list makes room for at once when it starts. Growing moves every
// row to memory touched for the first time, and the first touch of a page
// is what costs: on a virtual machine about 3 ms per MiB, 25 ms for 47,000
// rows, a stall of the window. Room that no row uses yet is address space
// only (12 MiB here), and a list of up to this many rows never moves.
constexpr std::size_t kFirstRoom = 65'536;

// Room for `needed` elements, growing geometrically so that rows added a few
// at a time cost no more than rows added in one go. Throws std::bad_alloc or
// std::length_error.
template <typename T>
void MakeRoom(std::vector<T>& elements, std::size_t needed) {
    if (needed > elements.capacity()) {
        elements.reserve(std::max({needed, 2 * elements.capacity(), kFirstRoom}));
    }
}

}  // namespace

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
    const Entry entry = shown_[static_cast<std::size_t>(index.row())];
    const DeviceRow& row = entries_[entry];
    const RowComparison* comparison = ComparisonOf(entry);
    if (role == Qt::ForegroundRole && comparison != nullptr && comparison->missing) {
        // An inventory device that did not answer: greyed as a disabled text
        // (grey where no GUI application gives a palette).
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            return QColor(Qt::gray);
        }
        return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
    }
    if (index.column() == kNoteColumn) {
        switch (role) {
            case Qt::DisplayRole:
                return NoteOf(entry);
            case Qt::ToolTipRole: {
                QString tip = NoteToolTip(row);
                if (comparison != nullptr && !comparison->label.isEmpty()) {
                    const QString label =
                        QCoreApplication::translate("DeviceListModel", "Inventory label: %1")
                            .arg(TerminalSafe(comparison->label));
                    tip = tip.isEmpty() ? label : label + QLatin1Char('\n') + tip;
                }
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
    keys_ = {};
    comparisons_ = {};
    matched_ = {};
    ordered_ = {};
    shown_ = {};
    endResetModel();
    return taken;
}

bool DeviceListModel::AddRows(std::vector<DeviceRow> rows) {
    if (rows.empty()) {
        return true;
    }
    const std::size_t first = entries_.size();
    const std::size_t count = rows.size();
    if (count > kMaxEntries - first) {
        return false;
    }
    const bool keyed = order_.column != SortColumn::kArrival;
    // Everything that can fail comes first, so that the list is either
    // unchanged or wholly updated, and the views are told only then.
    std::vector<SortKey> keys;
    std::vector<std::uint8_t> matched;
    std::vector<Entry> incoming;  // the new entries, then top first
    std::vector<Entry> ordered;
    std::vector<Entry> shown;
    std::size_t shownCount = 0;
    try {
        MakeRoom(entries_, first + count);
        MakeRoom(matched_, first + count);
        if (keyed) {
            MakeRoom(keys_, first + count);
            keys.reserve(count);
            for (const DeviceRow& row : rows) {
                keys.push_back(SortKey::Of(row, order_.column, collator_));
            }
        }
        matched.reserve(count);
        for (const DeviceRow& row : rows) {
            // New rows have no part in a comparison yet.
            const bool match = filter_.Matches(row);
            matched.push_back(match ? 1 : 0);
            shownCount += match ? 1 : 0;
        }
        incoming.reserve(count);
        ordered.reserve(ordered_.size() + count);
        shown.reserve(shown_.size() + shownCount);
        MakeRoom(shown_, shown_.size() + shownCount);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }

    // Nothing below allocates: every vector has its room.
    entries_.insert(entries_.end(), std::make_move_iterator(rows.begin()),
                    std::make_move_iterator(rows.end()));
    keys_.insert(keys_.end(), keys.begin(), keys.end());
    matched_.insert(matched_.end(), matched.begin(), matched.end());
    for (std::size_t i = 0; i < count; ++i) {
        incoming.push_back(static_cast<Entry>(first + i));
    }
    const auto above = [this](Entry a, Entry b) { return Above(a, b); };
    std::sort(incoming.begin(), incoming.end(), above);
    std::merge(ordered_.begin(), ordered_.end(), incoming.begin(), incoming.end(),
               std::back_inserter(ordered), above);
    ordered_.swap(ordered);
    if (shownCount == 0) {
        return true;
    }
    // The shown new entries, top first, merged into the shown ones.
    std::erase_if(incoming, [this](Entry entry) { return matched_[entry] == 0; });
    std::merge(shown_.begin(), shown_.end(), incoming.begin(), incoming.end(),
               std::back_inserter(shown), above);

    // The places: runs of new rows in the list as it will be.
    std::size_t places = 0;
    for (std::size_t row = 0; row < shown.size(); ++row) {
        if (shown[row] >= first && (row == 0 || shown[row - 1] < first)) {
            ++places;
        }
    }
    if (places > maxInsertPlaces_) {
        ChangeLayout(std::move(shown));
        return true;
    }
    // Each run at its place, from the top down: the rows above it are then
    // already where they will stay.
    for (std::size_t row = 0; row < shown.size();) {
        if (shown[row] < first) {
            ++row;
            continue;
        }
        std::size_t end = row;
        while (end < shown.size() && shown[end] >= first) {
            ++end;
        }
        beginInsertRows({}, static_cast<int>(row), static_cast<int>(end - 1));
        shown_.insert(shown_.begin() + static_cast<std::ptrdiff_t>(row),
                      shown.begin() + static_cast<std::ptrdiff_t>(row),
                      shown.begin() + static_cast<std::ptrdiff_t>(end));
        endInsertRows();
        row = end;
    }
    return true;
}

const DeviceTexts& DeviceListModel::RowTexts(int row) const {
    return Row(row).texts;
}

const DeviceRow& DeviceListModel::Row(int row) const {
    return entries_[shown_[static_cast<std::size_t>(row)]];
}

bool DeviceListModel::Above(Entry a, Entry b) const {
    if (order_.column != SortColumn::kArrival) {
        const int compared = SortKey::Compare(keys_[a], keys_[b]);
        if (compared != 0) {
            return order_.descending ? compared > 0 : compared < 0;
        }
        return a > b;
    }
    return order_.descending ? a < b : a > b;
}

void DeviceListModel::ShowMatched(std::vector<Entry> shown) {
    for (const Entry entry : ordered_) {
        if (matched_[entry] != 0) {
            shown.push_back(entry);
        }
    }
    ChangeLayout(std::move(shown));
}

void DeviceListModel::ChangeLayout(std::vector<Entry> shown) {
    const QList<QPersistentModelIndex> parents;
    emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    const auto above = [this](Entry a, Entry b) { return Above(a, b); };
    for (const QModelIndex& index : from) {
        // The new list is in the order, so an entry's row is found by a
        // binary search, without a table of every entry's row.
        const Entry entry = shown_[static_cast<std::size_t>(index.row())];
        if (entry >= entries_.size()) {
            to.push_back(QModelIndex());  // a row that is gone
            continue;
        }
        const auto place = std::lower_bound(shown.begin(), shown.end(), entry, above);
        to.push_back(place != shown.end() && *place == entry
                         ? createIndex(static_cast<int>(place - shown.begin()), index.column())
                         : QModelIndex());
    }
    shown_ = std::move(shown);
    changePersistentIndexList(from, to);
    emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
}

void DeviceListModel::SetSortOrder(SortOrder order) {
    if (order == order_) {
        return;
    }
    const bool newColumn = order.column != order_.column;
    const bool keyed = order.column != SortColumn::kArrival;
    std::vector<SortKey> keys;
    QCollator collator = collator_;
    std::vector<Entry> ordered;
    std::vector<Entry> shown;
    try {
        if (keyed && newColumn) {
            // The locale's collator as it is now.
            collator = DeviceTextCollator();
            keys.reserve(entries_.size());
            for (std::size_t entry = 0; entry < entries_.size(); ++entry) {
                keys.push_back(KeyOf(static_cast<Entry>(entry), order.column, collator));
            }
        }
        ordered.reserve(ordered_.size());
        shown.reserve(shown_.size());
    } catch (const std::bad_alloc&) {
        return;  // the order stays as it was
    } catch (const std::length_error&) {
        return;
    }

    const SortOrder before = order_;
    order_ = order;
    if (newColumn) {
        keys_.swap(keys);
        collator_ = collator;
    }
    if (!keyed) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            ordered.push_back(static_cast<Entry>(order.descending ? i : entries_.size() - 1 - i));
        }
    } else if (!newColumn && before.descending != order.descending) {
        // The same keys the other way: the list reversed, except that rows
        // with equal keys stay newest first.
        ordered.assign(ordered_.rbegin(), ordered_.rend());
        for (auto run = ordered.begin(); run != ordered.end();) {
            auto end = std::next(run);
            while (end != ordered.end() && SortKey::Compare(keys_[*run], keys_[*end]) == 0) {
                ++end;
            }
            std::reverse(run, end);
            run = end;
        }
    } else {
        ordered.assign(ordered_.begin(), ordered_.end());
        std::sort(ordered.begin(), ordered.end(), [this](Entry a, Entry b) { return Above(a, b); });
    }
    ordered_.swap(ordered);
    ShowMatched(std::move(shown));
}

void DeviceListModel::SetFilterText(const QString& text) {
    if (text == filterText_) {
        return;
    }
    DeviceFilter filter(text);
    if (filter == filter_) {
        // Only blanks around it changed.
        filterText_ = text;
        return;
    }
    std::vector<std::uint8_t> matched;
    std::vector<Entry> shown;
    try {
        matched = matched_;
        // Typing one more character only narrows the filter: the rows it
        // hides already are hidden still, so only the shown ones are tested.
        const bool narrows = filter.Narrows(filter_);
        if (!narrows) {
            std::fill(matched.begin(), matched.end(), std::uint8_t{0});
        }
        for (const Entry entry : narrows ? shown_ : ordered_) {
            const bool match = Matches(filter, entry);
            matched[entry] = match ? 1 : 0;
            if (match) {
                shown.push_back(entry);
            }
        }
    } catch (const std::bad_alloc&) {
        return;  // the filter stays as it was
    }
    filterText_ = text;
    filter_ = std::move(filter);
    matched_.swap(matched);
    ChangeLayout(std::move(shown));
}

const RowComparison* DeviceListModel::ComparisonOf(Entry entry) const {
    return entry < comparisons_.size() ? &comparisons_[entry] : nullptr;
}

QString DeviceListModel::NoteOf(Entry entry) const {
    const RowComparison* comparison = ComparisonOf(entry);
    return comparison != nullptr && !comparison->note.isEmpty() ? comparison->note
                                                                : NoteText(entries_[entry]);
}

bool DeviceListModel::Matches(const DeviceFilter& filter, Entry entry) const {
    if (filter.Matches(entries_[entry])) {
        return true;
    }
    const RowComparison* comparison = ComparisonOf(entry);
    return comparison != nullptr && filter.MatchesNote(comparison->note);
}

SortKey DeviceListModel::KeyOf(Entry entry, SortColumn column, const QCollator& collator) const {
    const RowComparison* comparison = ComparisonOf(entry);
    if (column == SortColumn::kNote && comparison != nullptr && !comparison->note.isEmpty()) {
        return SortKey::OfText(comparison->note, collator);
    }
    return SortKey::Of(entries_[entry], column, collator);
}

const RowComparison* DeviceListModel::ComparisonAt(int row) const {
    return ComparisonOf(shown_[static_cast<std::size_t>(row)]);
}

std::vector<const RowComparison*> DeviceListModel::ShownComparisons() const {
    std::vector<const RowComparison*> parts;
    parts.reserve(shown_.size());
    for (const Entry entry : shown_) {
        parts.push_back(ComparisonOf(entry));
    }
    return parts;
}

bool DeviceListModel::SetComparison(std::size_t keep, std::vector<DeviceRow> added,
                                    std::vector<RowComparison> comparisons) {
    keep = std::min(keep, entries_.size());
    if (added.size() > kMaxEntries - keep) {
        return false;
    }
    const std::size_t total = keep + added.size();
    if (!comparisons.empty() && comparisons.size() != total) {
        return false;
    }
    const bool keyed = order_.column != SortColumn::kArrival;
    std::vector<SortKey> keys;
    std::vector<std::uint8_t> matched;
    std::vector<Entry> ordered;
    std::vector<Entry> shown;
    try {
        MakeRoom(entries_, total);
        matched.reserve(total);
        ordered.reserve(total);
        shown.reserve(total);
        if (keyed) {
            keys.reserve(total);
        }
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    // Nothing below allocates but the keys, which are made before the list
    // changes.
    std::vector<DeviceRow> dropped(
        std::make_move_iterator(entries_.begin() + static_cast<std::ptrdiff_t>(keep)),
        std::make_move_iterator(entries_.end()));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(keep), entries_.end());
    entries_.insert(entries_.end(), std::make_move_iterator(added.begin()),
                    std::make_move_iterator(added.end()));
    comparisons_.swap(comparisons);
    try {
        if (keyed) {
            for (std::size_t entry = 0; entry < total; ++entry) {
                keys.push_back(KeyOf(static_cast<Entry>(entry), order_.column, collator_));
            }
        }
    } catch (const std::bad_alloc&) {
        // Back to the list as it was.
        comparisons_.swap(comparisons);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(keep), entries_.end());
        entries_.insert(entries_.end(), std::make_move_iterator(dropped.begin()),
                        std::make_move_iterator(dropped.end()));
        return false;
    }
    keys_.swap(keys);
    for (std::size_t entry = 0; entry < total; ++entry) {
        matched.push_back(Matches(filter_, static_cast<Entry>(entry)) ? 1 : 0);
        ordered.push_back(static_cast<Entry>(entry));
    }
    matched_.swap(matched);
    std::sort(ordered.begin(), ordered.end(), [this](Entry a, Entry b) { return Above(a, b); });
    ordered_.swap(ordered);
    ShowMatched(std::move(shown));
    return true;
}

std::vector<const DeviceRow*> DeviceListModel::ShownRows() const {
    std::vector<const DeviceRow*> rows;
    rows.reserve(shown_.size());
    for (const Entry entry : shown_) {
        rows.push_back(&entries_[entry]);
    }
    return rows;
}

}  // namespace quillscan::gui
