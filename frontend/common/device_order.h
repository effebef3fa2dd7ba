// The orders a device list can be shown in, alike in the window and the
// command line: by a column, either way, or in the order the devices
// answered.
//
// - IP: IPv4 addresses by their numeric value (10.0.0.2 before 10.0.0.10),
//   every other text after them, as text.
// - MAC: addresses of 12 hex digits by their value, whatever their case and
//   separators; every other text after them, as text.
// - Every other column, OS-VER and NOTE included: the locale's order of
//   texts, ignoring case, with runs of digits compared as numbers (V1.0.9
//   before V1.0.10).
//
// A row's key for a column is computed once (SortKey); sorting then compares
// keys only. Rows with equal keys keep the order they came in.
#pragma once

#include <QCollator>
#include <QCollatorSortKey>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/device_place.h"

namespace quillscan {

enum class SortColumn {
    kArrival,
    kIp,
    kMac,
    kType,
    kOsVersion,
    kSerialNumber,
    kNote,
};

struct SortOrder {
    SortColumn column = SortColumn::kArrival;
    bool descending = false;

    friend bool operator==(const SortOrder&, const SortOrder&) = default;
};

// The column's name on the command line: "ip", "mac", "type", "os", "sn",
// "note" or "arrival".
[[nodiscard]] std::string_view SortColumnName(SortColumn column);

// "COLUMN" or "COLUMN:desc" (also "COLUMN:asc"), the column named as
// SortColumnName names it, ignoring case; nullopt for anything else.
[[nodiscard]] std::optional<SortOrder> ParseSortOrder(std::string_view text);

// The column shown at `index` in a list whose columns are the five device
// texts followed by NOTE; nullopt past them.
[[nodiscard]] std::optional<SortColumn> SortColumnAt(int index);

// The value of an IPv4 address in dotted decimal (four numbers of at most
// three digits, each at most 255); nullopt for any other text.
[[nodiscard]] std::optional<std::uint32_t> Ipv4Value(QStringView text);

// The value of a MAC address of 12 hex digits, each pair optionally
// separated by ':', '-' or '.' (also "aabb.ccdd.eeff"); nullopt for any
// other text.
[[nodiscard]] std::optional<std::uint64_t> MacValue(QStringView text);

// The collator the text columns are compared with: the locale's, ignoring
// case, with digits compared as numbers.
[[nodiscard]] QCollator DeviceTextCollator();

// One row's key for one column.
class SortKey {
  public:
    // `column` is not kArrival, whose key is the row's place itself.
    [[nodiscard]] static SortKey Of(const DeviceRow& row, SortColumn column,
                                    const QCollator& collator);
    // The key of a NOTE text that the front end shows in place of the row's
    // own (a comparison's note).
    [[nodiscard]] static SortKey OfText(const QString& text, const QCollator& collator);

    // Below zero, zero or above zero as `a` goes before, with or after `b`
    // in the ascending order.
    [[nodiscard]] static int Compare(const SortKey& a, const SortKey& b);

  private:
    explicit SortKey(std::uint64_t number) : number_(number) {}
    explicit SortKey(QCollatorSortKey text) : text_(std::move(text)) {}

    // The address's value, for an address column's text that is one; else
    // the collator's key of the text. Exactly one of them is set.
    std::optional<std::uint64_t> number_;
    std::optional<QCollatorSortKey> text_;
};

// The places in `rows` (indexes into it) in `order`; rows whose keys are
// equal keep their order in `rows`, and kArrival keeps `rows`' order (or
// reverses it when descending).
[[nodiscard]] std::vector<std::size_t> SortedPlaces(std::span<const DeviceRow> rows,
                                                    SortOrder order);

}  // namespace quillscan
