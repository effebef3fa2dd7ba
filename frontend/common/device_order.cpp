/*
 * Orders rows by turning each row's column text into a key once and then sorting indexes, so the
 * rows themselves are not moved. An address column's text is first parsed into a number; what does
 * not parse falls back to a collator key, as the other columns use. Collator keys compare
 * meaningfully only when made by collators set up alike, which DeviceTextCollator provides. The
 * remaining functions translate between columns, command-line names and shown positions.
 */
#include "common/device_order.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

namespace quillscan {

namespace {

struct NamedColumn {
    std::string_view name;
    SortColumn column;
};

// Read in both directions, by ColumnNamed and SortColumnName, so each column needs exactly one
// entry here.
constexpr std::array<NamedColumn, 7> kColumnNames{{
    {"arrival", SortColumn::kArrival},
    {"ip", SortColumn::kIp},
    {"mac", SortColumn::kMac},
    {"type", SortColumn::kType},
    {"os", SortColumn::kOsVersion},
    {"sn", SortColumn::kSerialNumber},
    {"note", SortColumn::kNote},
}};

// Folds only ASCII letters, so the result does not depend on the locale.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&lower](char x, char y) { return lower(x) == lower(y); });
}

std::optional<SortColumn> ColumnNamed(std::string_view name) {
    for (const NamedColumn& named : kColumnNames) {
        if (EqualIgnoringCase(named.name, name)) {
            return named.column;
        }
    }
    return std::nullopt;
}

int HexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

QString ColumnText(const DeviceRow& row, SortColumn column) {
    switch (column) {
        case SortColumn::kIp:
            return row.texts[kIpColumn];
        case SortColumn::kMac:
            return row.texts[kMacColumn];
        case SortColumn::kType:
            return row.texts[kDeviceTypeColumn];
        case SortColumn::kOsVersion:
            return row.texts[kOsVersionColumn];
        case SortColumn::kSerialNumber:
            return row.texts[kSerialNumberColumn];
        case SortColumn::kNote:
            return NoteText(row);
        case SortColumn::kArrival:
            break;
    }
    return {};
}

}  // namespace

std::string_view SortColumnName(SortColumn column) {
    for (const NamedColumn& named : kColumnNames) {
        if (named.column == column) {
            return named.name;
        }
    }
    return {};
}

std::optional<SortOrder> ParseSortOrder(std::string_view text) {
    SortOrder order;
    std::string_view name = text;
    // Without a colon the order stays ascending. "ip:" is refused, because its empty direction is
    // neither "desc" nor "asc".
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        const std::string_view direction = text.substr(colon + 1);
        if (EqualIgnoringCase(direction, "desc")) {
            order.descending = true;
        } else if (!EqualIgnoringCase(direction, "asc")) {
            return std::nullopt;
        }
    }
    const std::optional<SortColumn> column = ColumnNamed(name);
    if (!column) {
        return std::nullopt;
    }
    order.column = *column;
    return order;
}

std::optional<SortColumn> SortColumnAt(int index) {
    // The order must be that of the shown columns, as the index is a position among them.
    static constexpr std::array<SortColumn, 6> kShown{
        SortColumn::kIp,        SortColumn::kMac,          SortColumn::kType,
        SortColumn::kOsVersion, SortColumn::kSerialNumber, SortColumn::kNote};
    if (index < 0 || static_cast<std::size_t>(index) >= kShown.size()) {
        return std::nullopt;
    }
    return kShown[static_cast<std::size_t>(index)];
}

std::optional<std::uint32_t> Ipv4Value(QStringView text) {
    std::uint32_t value = 0;
    int parts = 0;
    qsizetype at = 0;
    while (parts < 4) {
        std::uint32_t part = 0;
        int digits = 0;
        // Takes up to four digits so that a fourth is seen and refused below; part then stays at
        // most 9999 and cannot overflow.
        while (at < text.size() && digits < 4 && text[at] >= u'0' && text[at] <= u'9') {
            part = part * 10 + (text[at].unicode() - u'0');
            ++digits;
            ++at;
        }
        if (digits == 0 || digits > 3 || part > 255) {
            return std::nullopt;
        }
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (at >= text.size() || text[at] != u'.') {
                return std::nullopt;
            }
            ++at;
        }
    }
    // Refuses whatever follows the fourth part, such as a port or a blank.
    if (at != text.size()) {
        return std::nullopt;
    }
    return value;
}

// Separators are skipped and only the digits count, so "AA:BB:CC:DD:EE:FF" and "aabb.ccdd.eeff"
// give the same value.
std::optional<std::uint64_t> MacValue(QStringView text) {
    std::uint64_t value = 0;
    int digits = 0;
    for (const QChar c : text) {
        const int digit = HexDigitValue(c);
        if (digit >= 0) {
            // Stopping at the thirteenth digit keeps the value within 48 bits, however long the
            // text is.
            if (++digits > 12) {
                return std::nullopt;
            }
            value = (value << 4) | static_cast<std::uint64_t>(digit);
        } else if (c != u':' && c != u'-' && c != u'.') {
            return std::nullopt;
        }
    }
    if (digits != 12) {
        return std::nullopt;
    }
    return value;
}

QCollator DeviceTextCollator() {
    // The C locale's collator compares code points and ignores the numeric
    // mode; a program started with LANG=C or C.UTF-8 still gets numbers
    // compared as numbers, in English's order of letters.
    QLocale locale;
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator{locale};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

SortKey SortKey::Of(const DeviceRow& row, SortColumn column, const QCollator& collator) {
    const QString text = ColumnText(row, column);
    std::optional<std::uint64_t> number;
    if (column == SortColumn::kIp) {
        number = Ipv4Value(text);
    } else if (column == SortColumn::kMac) {
        number = MacValue(text);
    }
    // An address needs no text key: it never compares equal to a text.
    return number ? SortKey(*number) : SortKey(collator.sortKey(text));
}

SortKey SortKey::OfText(const QString& text, const QCollator& collator) {
    return SortKey(collator.sortKey(text));
}

int SortKey::Compare(const SortKey& a, const SortKey& b) {
    if (a.number_ && b.number_) {
        return *a.number_ < *b.number_ ? -1 : (*a.number_ > *b.number_ ? 1 : 0);
    }
    // Ranking every number before every text keeps the order consistent when a column mixes both,
    // which the sort requires.
    if (a.number_ || b.number_) {
        // Addresses before every other text.
        return a.number_ ? -1 : 1;
    }
    // Neither key has a number here, so both hold a text key.
    return a.text_->compare(*b.text_);
}

std::vector<std::size_t> SortedPlaces(std::span<const DeviceRow> rows, SortOrder order) {
    std::vector<std::size_t> places(rows.size());
    std::iota(places.begin(), places.end(), std::size_t{0});
    // Arrival has no column text: all keys would be equal, and the stable sort would leave a
    // descending order unreversed.
    if (order.column == SortColumn::kArrival) {
        if (order.descending) {
            std::reverse(places.begin(), places.end());
        }
        return places;
    }
    const QCollator collator = DeviceTextCollator();
    std::vector<SortKey> keys;
    keys.reserve(rows.size());
    for (const DeviceRow& row : rows) {
        keys.push_back(SortKey::Of(row, order.column, collator));
    }
    // Only places is rearranged; keys stays in row order, so keys[a] is always the key of rows[a].
    std::stable_sort(places.begin(), places.end(), [&](std::size_t a, std::size_t b) {
        const int compared = SortKey::Compare(keys[a], keys[b]);
        // Swapping the comparison, instead of reversing the sorted result, keeps rows with equal
        // keys in their incoming order when descending too. Texts that are not addresses then come
        // first.
        return order.descending ? compared > 0 : compared < 0;
    });
    return places;
}

}  // namespace quillscan
