// The user's list of the devices that should be there, and how the devices
// that answered compare with it. An inventory is read from the CSV or JSON
// that Quillscan writes (device_writer.h), or from a CSV as spreadsheets
// write it; each device of a scan is then present, changed or new, and each
// inventory device that no reply matched is missing.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/device_place.h"
#include "common/device_texts.h"

namespace quillscan {

// A larger file is refused before it is read: 64 MiB holds several hundred
// thousand devices, and whatever a file holds, loading it stays within a
// few times this size.
inline constexpr qint64 kInventoryFileLimit = 64LL * 1024 * 1024;
// At most this many devices, as many as a scan's table holds.
inline constexpr std::size_t kInventoryItemLimit = 1'000'000;

// The inventory's own column after the device's five (DeviceColumn): the
// user's name for the device.
inline constexpr std::size_t kLabelField = kDeviceColumnCount;
inline constexpr std::size_t kInventoryFieldCount = kDeviceColumnCount + 1;

// A loaded inventory: its devices in file order, each with its five texts,
// its label and the line it starts on. Texts are UTF-8 without the blanks
// around them; an empty text was left empty in the file. The texts of all
// devices share one buffer and the look-ups are sorted vectors of hashes, so
// that a large inventory stays small in memory (bench/inventory_bench.cpp).
class Inventory {
  public:
    Inventory() = default;

    [[nodiscard]] std::size_t size() const { return lines_.size(); }
    [[nodiscard]] bool empty() const { return lines_.empty(); }

    // One text of device `item` (0 .. size() - 1): a DeviceColumn or
    // kLabelField.
    [[nodiscard]] std::string_view Text(std::size_t item, std::size_t field) const;
    // The five texts, as the device columns show them.
    [[nodiscard]] DeviceTexts Texts(std::size_t item) const;
    [[nodiscard]] QString Label(std::size_t item) const;
    // The line of the file that the device's row starts on (from 1).
    [[nodiscard]] int Line(std::size_t item) const { return static_cast<int>(lines_[item]); }

    // Rows of a list Quillscan saved that were marked unreadable: left out,
    // since their texts are not a device's. The front ends may say so.
    [[nodiscard]] std::size_t unreadableRowsLeftOut() const { return unreadableLeftOut_; }

  private:
    // The loader and the comparison, in inventory.cpp.
    friend struct InventoryAccess;

    // One key of a look-up: the hash of the compared text, and the device.
    // Sorted by hash, then text, then device, so that equal texts are
    // neighbours in file order.
    struct IndexEntry {
        std::uint32_t hash;
        std::uint32_t item;
    };
    enum Key : std::size_t { kSerialKey, kMacKey, kIpKey, kKeyCount };

    std::string texts_;
    // Where each text starts in texts_: kInventoryFieldCount per device,
    // then one more for the end of the last. A text ends where the next
    // begins.
    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> lines_;
    std::array<std::vector<IndexEntry>, kKeyCount> indexes_;
    // The hashes' key: random, so that a file cannot make its texts collide.
    std::size_t hashKey_ = 0;
    std::size_t unreadableLeftOut_ = 0;
};

// Why a file is not an inventory: the line (from 1; 0 for the file as a
// whole) and the reason, in plain words.
struct InventoryError {
    int line = 0;
    QString reason;

    friend bool operator==(const InventoryError&, const InventoryError&) = default;
};

// Either the whole inventory or why none was loaded: nothing is half-loaded.
using InventoryLoad = std::variant<Inventory, InventoryError>;

// The inventory in `content`: a JSON array (JSON when the first character
// after blanks is "[" or "{") or else a CSV with a header row. UTF-8, with or without a
// byte-order mark.
//
// CSV: comma or semicolon separated (whichever names more known columns in
// the header; a comma when equal), CRLF, LF or CR line ends, fields quoted
// as RFC 4180 asks (doubled quotes, separators and line ends inside quotes).
// The header names the columns, case-insensitively and without the blanks
// around them: IP, MAC, UZ-TYPE or TYPE, OS-VER or OS, SN or SERIAL, LABEL
// or NAME; other columns are ignored. Quillscan's own NOTE column is read
// only for the unreadable mark (those rows are left out). A text that
// Quillscan's writer made spreadsheet-safe ("'" before "=", "+", "-", "@",
// a tab or a CR) gets its own text back. Rows whose fields are all empty are
// passed over.
//
// JSON: an array of objects with the text keys "ip", "mac", "deviceType",
// "osVersion", "serialNumber" and "label" (or "label" within "inventory", as
// a compared list holds it), each a string or null; other keys are ignored,
// and an object with "readable": false is left out.
//
// Refused, with the line: no column (or key) of IP, MAC and SN in the
// header, a row with none of the three, a quote left open, text after a
// closing quote, bytes that are not UTF-8, a header naming a column twice,
// two rows with the same serial number or the same MAC (naming both lines),
// more than kInventoryItemLimit rows; a JSON document that does not parse
// or is not an array of objects. Throws std::bad_alloc when memory runs out.
[[nodiscard]] InventoryLoad ParseInventory(QByteArrayView content);

// The inventory in the file at `path`, refused when it cannot be read or is
// larger than kInventoryFileLimit.
[[nodiscard]] InventoryLoad LoadInventory(const QString& path);

// "line 12: two rows have the serial number ..." or, for the file as a
// whole, the reason alone.
[[nodiscard]] QString InventoryErrorText(const InventoryError& error);

// The state of one device in the comparison.
enum class InventoryState : std::uint8_t {
    kPresent,  // matched, and the inventory's IP, UZ-TYPE and OS-VER hold
    kChanged,  // matched, but one of them differs
    kMissing,  // in the inventory, no reply matched it
    kNew,      // a reply that matched no inventory device
};

// The texts that differ on a changed device (bits, one per column).
enum InventoryChange : std::uint8_t {
    kIpChanged = 1U << 0,
    kDeviceTypeChanged = 1U << 1,
    kOsVersionChanged = 1U << 2,
};

// One listed device's part in the comparison: its state, the inventory
// device (none for a new one) and what changed.
struct InventoryVerdict {
    InventoryState state = InventoryState::kNew;
    std::optional<std::size_t> item;
    std::uint8_t changes = 0;

    friend bool operator==(const InventoryVerdict&, const InventoryVerdict&) = default;
};

struct InventoryCounts {
    std::size_t present = 0;
    std::size_t changed = 0;
    std::size_t missing = 0;
    std::size_t added = 0;  // new

    friend bool operator==(const InventoryCounts&, const InventoryCounts&) = default;
};

struct InventoryComparison {
    // One per reply, in the order given; nullopt for a reply that is not
    // readable: its texts are not a device's, so it is neither matched nor
    // new, and its note keeps the unreadable mark alone.
    std::vector<std::optional<InventoryVerdict>> replies;
    // The inventory devices no reply matched, in file order.
    std::vector<std::size_t> missing;
    InventoryCounts counts;
};

// The comparison of a scan's devices with `inventory`.
//
// A reply matches an inventory device by serial number when both have one;
// else by MAC; else by IP text. A stronger key that both sides hold and that
// differs rules a match by a weaker one out: a device whose address another
// device took (DHCP) is not that device. Each inventory device is matched
// once; a stronger key claims first, over all replies, so that a reply found
// by its serial number wins over one found by its IP alone. Of several
// inventory devices with the reply's IP, the first in the file that is
// still free is taken.
//
// Texts are compared without the blanks around them. Serial numbers and IP
// texts compare exactly. Two MAC texts that each consist of 12 hex digits,
// with or without one kind of separator (":", "-" or "."), compare as
// addresses: case and separators do not matter ("54:C4:15:AA:01:02" is
// "54c4.15aa.0102"); any other MAC text compares exactly.
//
// A matched device has changed when the inventory's IP, UZ-TYPE or OS-VER is
// not empty and differs from the reply's; an empty one was not recorded.
//
// The replies are a scan's rows: distinct IP texts, as the device table
// keeps them.
[[nodiscard]] InventoryComparison CompareWithInventory(const Inventory& inventory,
                                                       std::span<const DeviceRow> replies);

// "present", "changed", "missing" or "new": the state's name in the command
// line's column and in JSON.
[[nodiscard]] const char* InventoryStateName(InventoryState state);

// The start of a device's NOTE: the state's name, or for a changed device
// the old texts, in column order: "IP was 10.0.0.5, OS-VER was V1.0".
[[nodiscard]] QString InventoryNoteText(const Inventory& inventory,
                                        const InventoryVerdict& verdict);

// The NOTE of a compared device: the inventory's part, then the device's own
// note (NoteText) after "; " when it has one: "new; eth1 (other subnet)".
[[nodiscard]] QString ComparedNoteText(const QString& inventoryNote, const QString& note);

// The columns a compared list adds after NOTE in a table and in CSV: the
// inventory's label for the device, then its state.
inline constexpr char kLabelColumnHeader[] = "LABEL";
inline constexpr char kInventoryColumnHeader[] = "INVENTORY";

// The LABEL column's text: the label of the inventory row the device
// matched; empty for none.
[[nodiscard]] QString InventoryLabelText(const Inventory& inventory,
                                         const std::optional<InventoryVerdict>& verdict);

// The INVENTORY column's text: the state's name, for a changed device
// followed by what changed ("changed: IP was 10.0.0.5, OS-VER was V1.0");
// empty for a reply that was not compared.
[[nodiscard]] QString InventoryColumnText(const Inventory& inventory,
                                          const std::optional<InventoryVerdict>& verdict);

// The headings of a compared list (NotedHeaderTexts, LABEL, INVENTORY), and
// a compared row's texts in the same columns; a saved list with them loads
// back as an inventory.
[[nodiscard]] std::vector<QString> ComparedHeaderTexts();
[[nodiscard]] std::vector<QString> ComparedRowTexts(const DeviceRow& row,
                                                    const Inventory& inventory,
                                                    const std::optional<InventoryVerdict>& verdict);

// "2 present, 1 changed, 3 missing, 0 new".
[[nodiscard]] QString InventoryCountsText(const InventoryCounts& counts);

// The row that lists a missing device: the inventory's texts, no place.
[[nodiscard]] DeviceRow MissingDeviceRow(const Inventory& inventory, std::size_t item);

}  // namespace quillscan
