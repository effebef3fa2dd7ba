// What the device list's filter asks for, worked out once from the text the
// user typed, so that testing a row costs no parsing.
//
// - Blanks (white space) around the text are ignored: an address pasted from
//   elsewhere often brings some. A text of blanks alone, like an empty one,
//   matches every row. Blanks inside the text are part of it.
// - An IPv4 address with a prefix length from 0 to 32 ("192.168.1.0/24")
//   matches the rows whose IP is a dotted IPv4 address in that network; the
//   address's host bits do not matter ("192.168.1.7/24" is the same network).
//   Such a text is not also looked for as text: no column holds a '/'.
// - Any other text matches the rows that hold it, ignoring case, in any
//   column: the five device texts or the NOTE column (NoteText), where the
//   adapter, the other-subnet mark and the unreadable mark are.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "common/device_place.h"

namespace quillscan {

class DeviceFilter {
  public:
    // Matches every row.
    DeviceFilter() = default;
    explicit DeviceFilter(const QString& text);

    [[nodiscard]] bool MatchesEveryRow() const { return !network_ && text_.isEmpty(); }
    [[nodiscard]] bool Matches(const DeviceRow& row) const;
    // Whether the filter's text is in `note`, a NOTE text that the front end
    // shows in place of the row's own; false for a network or no filter.
    [[nodiscard]] bool MatchesNote(const QString& note) const;

    // Whether every row this filter matches is matched by `wider` too, so
    // that filtering only the rows `wider` let through finds all of this
    // filter's rows: a text that holds `wider`'s text, or a network inside
    // `wider`'s network. False when that cannot be told from the filters
    // alone.
    [[nodiscard]] bool Narrows(const DeviceFilter& wider) const;

    friend bool operator==(const DeviceFilter&, const DeviceFilter&) = default;

  private:
    struct Network {
        std::uint32_t address = 0;  // host bits cleared
        int prefix = 0;
        friend bool operator==(const Network&, const Network&) = default;
    };
    [[nodiscard]] static std::optional<Network> NetworkOf(const QString& text);
    [[nodiscard]] bool InNetwork(std::uint32_t address) const;

    // The text looked for, trimmed; empty for a network or no filter.
    QString text_;
    std::optional<Network> network_;
};

}  // namespace quillscan
