#include "common/inventory.h"

#include <QFile>
#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QUtf8StringView>

#include "common/device_writer.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quillscan {

namespace {

using namespace Qt::StringLiterals;

// Tests ASCII characters alone, so the answer does not hang on the locale, and no byte of a longer
// UTF-8 sequence passes for a blank.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result views the same bytes as `text` and lives no longer than they do. A text of blanks
// alone becomes empty, which the callers treat as not given.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The view is good while `bytes` lives unchanged; ParseJson keeps its arrays untouched until Add
// has copied the texts.
std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Passes the length along because the views point into larger texts and have no terminating zero
// of their own.
QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A text for a reason, cut so that a huge field cannot make a huge message.
QString Quoted(std::string_view text) {
    // Counted in bytes of UTF-8, not in characters: a text of 64 bytes is shown whole, one of 65
    // is cut and gains the ellipsis.
    constexpr std::size_t kShown = 64;
    QString shown = FromUtf8(text.substr(0, kShown));
    if (text.size() > kShown) {
        shown += u'\u2026';
    }
    return u'"' + shown + u'"';
}

// Gives 0 to 15, or -1 for anything that is not a hex digit, by which ToMacDigits tells digits
// from separators.
constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The 12 hex digits of a MAC text, in lower case, when the text is 12 hex
// digits with at most one kind of separator among them.
using MacDigits = std::array<char, 12>;

// Collects the digits and skips the separators wherever they stand, so "00:1A:2B:3C:4D:5E",
// "00-1a-2b-3c-4d-5e" and "001a.2b3c.4d5e" all give "001a2b3c4d5e". On false, `digits` may be
// partly written and must not be used.
bool ToMacDigits(std::string_view text, MacDigits& digits) {
    constexpr std::array<char, 16> kLower{'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::size_t count = 0;
    char separator = '\0';
    for (const char c : text) {
        const int value = HexValue(c);
        if (value >= 0) {
            // A thirteenth digit: refused before it would be written past the end of the array.
            if (count == digits.size()) {
                return false;
            }
            digits[count++] = kLower[static_cast<std::size_t>(value)];
            continue;
        }
        // The first separator met fixes the kind for the rest: "00:1a-2b" fails at the "-".
        if ((c != ':' && c != '-' && c != '.') || (separator != '\0' && c != separator)) {
            return false;
        }
        separator = c;
    }
    // Fewer than 12 digits fail here, and so does an empty text, which MacKeyText therefore hands
    // on as empty.
    return count == digits.size();
}

// The text a key compares: a MAC as its digits when it is an address (no
// other MAC text is 12 hex digits alone, so the two kinds never meet),
// anything else as it is.
std::string_view MacKeyText(std::string_view text, MacDigits& buffer) {
    // The result views `buffer` for an address and `text` otherwise, so both must outlive it, and
    // two keys compared with each other need a buffer each.
    if (ToMacDigits(text, buffer)) {
        return {buffer.data(), buffer.size()};
    }
    return text;
}

// Cutting the hash to 32 bits means that different texts may share one, so whoever compares hashes
// must compare the texts too. Building and searching an index need the same `hashKey`.
std::uint32_t KeyHash(std::string_view key, std::size_t hashKey) {
    return static_cast<std::uint32_t>(
        qHash(QByteArrayView(key.data(), static_cast<qsizetype>(key.size())), hashKey));
}

// The field a CSV header names, or nullopt; Quillscan's own NOTE column is
// kNoteColumn.
constexpr std::size_t kNoteColumn = kInventoryFieldCount;

// Matches names without regard to ASCII case or the blanks around them: " os-ver " gives
// kOsVersionColumn. A name not in the table gives nullopt, and ParseCsv then ignores the column.
std::optional<std::size_t> HeaderField(std::string_view name) {
    struct Name {
        std::string_view text;
        std::size_t field;
    };
    // Two names may lead to one field, so a header with both "OS" and "OS-VER" names that field
    // twice, which ParseCsv refuses.
    constexpr std::array<Name, 11> kNames{{
        {"IP", kIpColumn},
        {"MAC", kMacColumn},
        {"UZ-TYPE", kDeviceTypeColumn},
        {"TYPE", kDeviceTypeColumn},
        {"OS-VER", kOsVersionColumn},
        {"OS", kOsVersionColumn},
        {"SN", kSerialNumberColumn},
        {"SERIAL", kSerialNumberColumn},
        {"LABEL", kLabelField},
        {"NAME", kLabelField},
        {"NOTE", kNoteColumn},
    }};
    name = Trimmed(name);
    for (const Name& known : kNames) {
        // Raises the case of the file's name alone, so the names in the table must be written in
        // capitals.
        const bool same = std::ranges::equal(name, known.text, [](char a, char b) {
            return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
        });
        if (same) {
            return known.field;
        }
    }
    return std::nullopt;
}

// Indexed by the numbers that HeaderField returns: the device's columns, then the label, then the
// note. The order must follow those numbers, or an error would name the wrong column.
constexpr std::array<const char*, kNoteColumn + 1> kCanonicalNames{
    "IP", "MAC", "UZ-TYPE", "OS-VER", "SN", "LABEL", "NOTE"};

// Quillscan's writer puts "'" before a text that a spreadsheet would take
// for a formula (SpreadsheetSafe); this gives the text back.
std::string_view WithoutSpreadsheetMark(std::string_view text) {
    // The characters must be the ones that SpreadsheetSafe marks, or a saved list would not read
    // back as it was. "'=A1" becomes "=A1", while "'A1" and a lone "'" stay as they are.
    if (text.size() >= 2 && text[0] == '\'') {
        switch (text[1]) {
            case '=':
            case '+':
            case '-':
            case '@':
            case '\t':
            case '\r':
                return text.substr(1);
            default:
                break;
        }
    }
    return text;
}

// Lines end with LF, CRLF or CR alone.
int CountLineEnds(std::string_view text) {
    // A CRLF is counted once, at its LF, because a CR with an LF behind it is passed over:
    // "a\r\nb\rc\n" gives 3.
    int count = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' ||
            (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n'))) {
            ++count;
        }
    }
    return count;
}

// The line of the first bytes that are not UTF-8. LF is never part of a
// longer sequence, so each line can be checked by itself.
int FirstLineNotUtf8(std::string_view text) {
    // Gives 0 when every line is valid; Parse calls it once the text as a whole has failed the
    // same check.
    int line = 1;
    std::size_t start = 0;
    // The last part ends at text.size(), which puts `start` one past it and ends the loop. The
    // "<=" still lets an empty last line through, for which substr is valid.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view part = text.substr(start, end - start);
        if (!QUtf8StringView(part.data(), static_cast<qsizetype>(part.size())).isValidUtf8()) {
            return line;
        }
        ++line;
        start = end + 1;
    }
    return 0;
}

// An RFC 4180 reader that hands out one record's fields at a time. Fields
// are views of the text, or of a buffer of its own when doubled quotes had
// to be undone; either is valid until the next field.
class CsvReader {
  public:
    // The text must outlive the reader and its copies. A copy has its own place, so ParseCsv can
    // read a row on one and keep or drop the result.
    CsvReader(std::string_view text, char separator) : text_(text), separator_(separator) {}

    // True as soon as the last line end is taken, so the line end that closes a file does not
    // start another, empty record.
    [[nodiscard]] bool AtEnd() const { return position_ >= text_.size(); }
    // Between two records, this is the line on which the next one starts, counting the line ends
    // inside quoted fields as well.
    [[nodiscard]] int line() const { return line_; }

    // This reader at the same place, with another separator.
    [[nodiscard]] CsvReader WithSeparator(char separator) const {
        CsvReader copy = *this;
        copy.separator_ = separator;
        return copy;
    }

    // Reads the record that starts here, calling field(column, text) for
    // each of its fields.
    template <typename FieldFn>
    std::optional<InventoryError> ReadRecord(FieldFn&& field) {
        // Each turn reads one field and then what ended it: a separator leads to another turn, a
        // line end or the end of the text finishes the record. "a,," thus gives three fields, the
        // last two empty. When an error is returned, the fields before it have already been handed
        // to `field`, so the caller must discard what it gathered.
        for (std::size_t column = 0;; ++column) {
            std::string_view value;
            // A quote opens a quoted field only as its first character; in a field such as a"b it
            // is a character like the others.
            if (position_ < text_.size() && text_[position_] == '"') {
                if (auto error = ReadQuoted(value)) {
                    return error;
                }
            } else {
                const std::size_t start = position_;
                while (position_ < text_.size() && !IsFieldEnd(text_[position_])) {
                    ++position_;
                }
                value = text_.substr(start, position_ - start);
            }
            field(column, value);
            if (position_ >= text_.size()) {
                return std::nullopt;
            }
            const char end = text_[position_++];
            if (end == separator_) {
                continue;
            }
            // Takes the LF of a CRLF along; left behind, it would read as an empty record and
            // count one line too many.
            if (end == '\r' && position_ < text_.size() && text_[position_] == '\n') {
                ++position_;
            }
            ++line_;
            return std::nullopt;
        }
    }

  private:
    [[nodiscard]] bool IsFieldEnd(char c) const {
        return c == separator_ || c == '\r' || c == '\n';
    }

    // Enters at the opening quote and, on success, leaves position_ at a field end or at the end
    // of the text. It goes from quote to quote: a doubled one ends a run that is copied to
    // buffer_, a single one closes the field. For "a""b" the first run gives a" and the last one
    // b, so the value is a"b.
    std::optional<InventoryError> ReadQuoted(std::string_view& value) {
        // A field that is never closed runs to the end of the text, so the error names the line
        // where it began.
        const int openedOn = line_;
        ++position_;
        std::size_t runStart = position_;
        bool unescaped = false;
        buffer_.clear();
        for (;;) {
            const std::size_t quote = text_.find('"', position_);
            if (quote == std::string_view::npos) {
                return InventoryError{openedOn, u"a quoted field is never closed"_s};
            }
            // Pieces are cut at quotes, which never stand between the CR and LF of one line end,
            // so a CRLF is counted once here too.
            line_ += CountLineEnds(text_.substr(position_, quote - position_));
            if (quote + 1 < text_.size() && text_[quote + 1] == '"') {
                // The run takes in the first quote of the pair and the next run starts behind the
                // second, which leaves one of the two.
                buffer_.append(text_.substr(runStart, quote + 1 - runStart));
                position_ = quote + 2;
                runStart = position_;
                unescaped = true;
                continue;
            }
            if (unescaped) {
                buffer_.append(text_.substr(runStart, quote - runStart));
                value = buffer_;
            } else {
                // Without doubled quotes the field is a plain view of the text, and nothing is
                // copied.
                value = text_.substr(runStart, quote - runStart);
            }
            position_ = quote + 1;
            break;
        }
        // Blanks between the closing quote and the separator are passed over and do not become
        // part of the value.
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t')) {
            ++position_;
        }
        // Reading "IP";"MAC" with a comma as separator fails here, at the semicolon. ParseCsv
        // relies on this to try the other separator.
        if (position_ < text_.size() && !IsFieldEnd(text_[position_])) {
            return InventoryError{line_, u"text after the closing quote of a field"_s};
        }
        return std::nullopt;
    }

    std::string_view text_;
    char separator_;
    // Offset of the first byte not yet read.
    std::size_t position_ = 0;
    // The line on which position_ stands, counted from 1.
    int line_ = 1;
    // Holds the value of a quoted field that had doubled quotes; the next quoted field clears it.
    std::string buffer_;
};

using Fields = std::array<std::string_view, kInventoryFieldCount>;

// Gives back what a container holds beyond its size when that is more than
// a quarter of it (a copy).
template <typename Container>
void ShrinkIfLoose(Container& container) {
    // With a size of 1000, a capacity of 1250 stays and one of 1251 is given back.
    if (container.capacity() - container.size() > container.size() / 4) {
        container.shrink_to_fit();
    }
}

// A text in UTF-8 without the blanks around it, in a buffer that the next
// text reuses: comparing many replies allocates nothing per reply.
class Utf8Text {
  public:
    // The result views bytes_, so the next call on the same object invalidates it. Texts needed
    // side by side take an object each.
    std::string_view operator()(const QString& text) {
        // requiredSpace is an upper bound, so bytes_ may be longer than the text; the end that
        // appendToBuffer returns gives the real length.
        bytes_.resize(static_cast<std::size_t>(encoder_.requiredSpace(text.size())));
        const char* end = encoder_.appendToBuffer(bytes_.data(), text);
        return Trimmed({bytes_.data(), static_cast<std::size_t>(end - bytes_.data())});
    }

  private:
    // Stateless, so that a text ending in half a surrogate pair leaves nothing behind for the next
    // one.
    QStringEncoder encoder_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    std::string bytes_;
};

}  // namespace

// Static functions without state of their own, which work on the Inventory passed in. A parser
// calls Reserve, then Add for each device, then Finish; Find and Compare need the indexes that
// Finish leaves.
struct InventoryAccess {
    static InventoryLoad Parse(QByteArrayView content);
    static InventoryComparison Compare(const Inventory& inventory,
                                       std::span<const DeviceRow> replies);

  private:
    static InventoryLoad ParseCsv(std::string_view text);
    static InventoryLoad ParseJson(std::string_view text);
    static std::optional<InventoryError> Add(Inventory& inventory, int line, const Fields& fields,
                                             const QString& noKeyReason);
    static std::optional<InventoryError> Finish(Inventory& inventory);
    // Room for `rows` devices at most, whose texts take `bytes` at most.
    static void Reserve(Inventory& inventory, std::size_t bytes, std::size_t rows) {
        // Add takes no more than kInventoryItemLimit devices, so a file of countless empty lines
        // does not reserve offsets that can never be used.
        rows = std::min(rows, kInventoryItemLimit);
        inventory.texts_.reserve(bytes);
        // One offset more than there are texts: the closing one that Finish adds.
        inventory.starts_.reserve(rows * kInventoryFieldCount + 1);
        inventory.lines_.reserve(rows);
    }

    // The keys are numbered from the strongest to the weakest, and the table must follow that
    // numbering.
    static std::size_t KeyField(std::size_t key) {
        constexpr std::array<std::size_t, Inventory::kKeyCount> kFields{kSerialNumberColumn,
                                                                        kMacColumn, kIpColumn};
        return kFields[key];
    }
    // The compared text of an inventory device's key.
    static std::string_view KeyText(const Inventory& inventory, std::size_t key, std::size_t item,
                                    MacDigits& buffer) {
        // Reducing a MAC to its digits makes two spellings of one address equal; the other keys
        // are compared byte for byte.
        const std::string_view text = inventory.Text(item, KeyField(key));
        return key == Inventory::kMacKey ? MacKeyText(text, buffer) : text;
    }
    // The inventory devices whose key `key` compares equal to `text` (a
    // compared text), in file order, handed to `found` until it says stop.
    template <typename FoundFn>
    static void Find(const Inventory& inventory, std::size_t key, std::string_view text,
                     FoundFn&& found) {
        const std::vector<Inventory::IndexEntry>& index = inventory.indexes_[key];
        // The index is sorted by hash first, so the entries with this hash lie side by side and a
        // binary search finds them all.
        const auto range = std::ranges::equal_range(index, KeyHash(text, inventory.hashKey_), {},
                                                    &Inventory::IndexEntry::hash);
        MacDigits buffer{};
        for (const Inventory::IndexEntry& entry : range) {
            // The texts decide, since different ones can share a hash. `found` returns true to be
            // given the next device and false to end the search.
            if (KeyText(inventory, key, entry.item, buffer) == text && !found(entry.item)) {
                return;
            }
        }
    }
};

// A text runs from its own offset to the next one. With six fields to a device, field 1 of item 2
// is text 13 and lies between starts_[13] and starts_[14]. The last text of all has its end only
// once Finish has run.
std::string_view Inventory::Text(std::size_t item, std::size_t field) const {
    const std::size_t at = item * kInventoryFieldCount + field;
    return std::string_view(texts_).substr(starts_[at], starts_[at + 1] - starts_[at]);
}

// Relies on the device's columns having the same numbers as the first fields of the inventory; the
// label is left out.
DeviceTexts Inventory::Texts(std::size_t item) const {
    DeviceTexts texts;
    for (std::size_t column = 0; column < texts.size(); ++column) {
        texts[column] = FromUtf8(Text(item, column));
    }
    return texts;
}

QString Inventory::Label(std::size_t item) const {
    return FromUtf8(Text(item, kLabelField));
}

// Appends one device, or refuses it and leaves `inventory` as it was. A device needs a serial
// number, a MAC or an IP after trimming, because Compare can find it by nothing else.
// `noKeyReason` lets each parser name those fields as its format does.
std::optional<InventoryError> InventoryAccess::Add(Inventory& inventory, int line,
                                                   const Fields& fields,
                                                   const QString& noKeyReason) {
    Fields trimmed;
    std::ranges::transform(fields, trimmed.begin(), Trimmed);
    if (trimmed[kSerialNumberColumn].empty() && trimmed[kMacColumn].empty() &&
        trimmed[kIpColumn].empty()) {
        return InventoryError{line, noKeyReason};
    }
    // Checked before anything is appended, so a refused device leaves no offsets without a line.
    if (inventory.lines_.size() == kInventoryItemLimit) {
        return InventoryError{line, u"more than %1 devices"_s.arg(kInventoryItemLimit)};
    }
    for (const std::string_view text : trimmed) {
        // The content is at most kInventoryFileLimit bytes, and the texts
        // are parts of it, so every offset fits.
        inventory.starts_.push_back(static_cast<std::uint32_t>(inventory.texts_.size()));
        inventory.texts_.append(text);
    }
    inventory.lines_.push_back(static_cast<std::uint32_t>(line));
    return std::nullopt;
}

// Closes the texts, builds the look-ups and refuses two devices that claim
// the same serial number or MAC.
std::optional<InventoryError> InventoryAccess::Finish(Inventory& inventory) {
    // The end of the last text, which Text reads as starts_[at + 1]. An Add after this would put
    // the offsets out of step.
    inventory.starts_.push_back(static_cast<std::uint32_t>(inventory.texts_.size()));
    // A fresh random seed for each inventory, so that a file cannot be arranged for its keys to
    // share hashes. It must be set before the first KeyHash below and stay, or Find would search
    // for other hashes than the index holds.
    inventory.hashKey_ = QRandomGenerator::system()->generate64();
    // Two devices with an equal key, by their item numbers; `first` stands earlier in the file.
    struct Twin {
        std::size_t key;
        std::uint32_t first;
        std::uint32_t second;
    };
    // Of all twins under both keys, the pair whose second device comes first in the file, so the
    // error names the earliest line that repeats something.
    std::optional<Twin> earliest;
    for (std::size_t key = 0; key < Inventory::kKeyCount; ++key) {
        std::vector<Inventory::IndexEntry>& index = inventory.indexes_[key];
        index.reserve(inventory.size());
        for (std::uint32_t item = 0; item < inventory.size(); ++item) {
            MacDigits buffer{};
            const std::string_view text = KeyText(inventory, key, item, buffer);
            // A device without this key is left out; otherwise two devices without a serial number
            // would count as twins.
            if (!text.empty()) {
                index.push_back({KeyHash(text, inventory.hashKey_), item});
            }
        }
        index.shrink_to_fit();
        // By hash for the search in Find, then by text so that equal keys are neighbours even
        // among others with the same hash, then by item so that Find hands them out in file order.
        const auto order = [&inventory, key](const Inventory::IndexEntry& a,
                                             const Inventory::IndexEntry& b) {
            if (a.hash != b.hash) {
                return a.hash < b.hash;
            }
            MacDigits bufferA{};
            MacDigits bufferB{};
            const int texts = KeyText(inventory, key, a.item, bufferA)
                                  .compare(KeyText(inventory, key, b.item, bufferB));
            return texts != 0 ? texts < 0 : a.item < b.item;
        };
        std::ranges::sort(index, order);
        if (key == Inventory::kIpKey) {
            continue;  // devices may share an address: a default one, or apart networks
        }
        // Looking at neighbours is enough: items 1, 4 and 7 with one serial number give the pairs
        // 1-4 and 4-7, and the first of them is kept.
        for (std::size_t at = 1; at < index.size(); ++at) {
            const Inventory::IndexEntry& a = index[at - 1];
            const Inventory::IndexEntry& b = index[at];
            MacDigits bufferA{};
            MacDigits bufferB{};
            if (a.hash == b.hash && KeyText(inventory, key, a.item, bufferA) ==
                                        KeyText(inventory, key, b.item, bufferB)) {
                // With a strict "<", a device that repeats both the serial number and the MAC is
                // reported for the serial number, whose key is looked at first.
                if (!earliest || b.item < earliest->second) {
                    earliest = Twin{key, a.item, b.item};
                }
            }
        }
    }
    if (earliest) {
        const bool serial = earliest->key == Inventory::kSerialKey;
        const std::size_t field = KeyField(earliest->key);
        // The key is shown as the second device's line writes it, not in the form compared. It is
        // filled in last, so that a "%1" within it is not taken for a place still to fill.
        return InventoryError{
            inventory.Line(earliest->second),
            u"lines %1 and %2 both have the %3 %4"_s.arg(inventory.Line(earliest->first))
                .arg(inventory.Line(earliest->second))
                .arg(serial ? u"serial number"_s : u"MAC"_s)
                .arg(Quoted(inventory.Text(earliest->second, field)))};
    }
    // The parsers reserve for the size of the whole file, which may be far more than the texts
    // kept from it.
    ShrinkIfLoose(inventory.texts_);
    ShrinkIfLoose(inventory.starts_);
    ShrinkIfLoose(inventory.lines_);
    return std::nullopt;
}

// Works in three steps: finds the header row, settles the separator by reading that row with a
// comma and with a semicolon, then sorts the cells of each further row into `values` by field and
// adds them. The first row that cannot be used ends the whole parse with its error.
InventoryLoad InventoryAccess::ParseCsv(std::string_view text) {
    // The header is the first row that holds more than separators.
    CsvReader reader(text, ',');
    // Each row is read on a copy, and `reader` moves past it only when it holds no text, so it
    // ends up at the start of the header row for readHeader to read again.
    for (;;) {
        if (reader.AtEnd()) {
            return InventoryError{0, u"the file holds no header row"_s};
        }
        // Quotes end a field only before the file's separator, which is not
        // known yet: a row that neither reads is refused.
        bool anyText = false;
        const auto field = [&anyText](std::size_t, std::string_view value) {
            // Both separators count as no text, because a row ";;;" read with a comma arrives as
            // one field that is not empty.
            anyText = anyText || value.find_first_not_of(" \t,;") != std::string_view::npos;
        };
        CsvReader next = reader;
        if (auto error = next.ReadRecord(field)) {
            next = reader.WithSeparator(';');
            // The failed reading may already have handed over some fields, whose text must not
            // count for this one.
            anyText = false;
            if (next.ReadRecord(field)) {
                // When neither separator reads the row, the error of the reading with the comma is
                // the one reported.
                return *error;
            }
            // Keeps the place after the row and goes back to the comma, which each turn tries
            // first.
            next = next.WithSeparator(',');
        }
        if (anyText) {
            break;
        }
        reader = next;
    }
    // Taken before the header is read, as its quoted names may run over several lines.
    const int headerLine = reader.line();

    // The separator is the one with which the header names more known
    // columns.
    struct Header {
        CsvReader rows;                                   // at the first row after the header
        std::vector<std::optional<std::size_t>> fieldOf;  // by column
        std::size_t known = 0;
        std::optional<std::size_t> twice;  // a field named by two columns
        std::optional<InventoryError> error;
    };
    // Starts from the same place at each call, since WithSeparator copies the reader and `reader`
    // itself does not move.
    const auto readHeader = [&reader](char separator) {
        Header header{reader.WithSeparator(separator), {}, 0, std::nullopt, std::nullopt};
        std::array<bool, kNoteColumn + 1> named{};
        header.error =
            header.rows.ReadRecord([&header, &named](std::size_t column, std::string_view name) {
                const std::optional<std::size_t> field = HeaderField(name);
                // A column with an unknown name is passed over and its cells are ignored later, so
                // a list may carry columns of its own.
                if (!field) {
                    return;
                }
                if (named[*field]) {
                    // Keeps the first field found repeated, for the error message.
                    header.twice = header.twice.value_or(*field);
                    return;
                }
                named[*field] = true;
                ++header.known;
                // Fills the gap left by unknown columns with nullopt: "Host,IP" gives nullopt for
                // column 0 and kIpColumn for column 1.
                header.fieldOf.resize(std::max(header.fieldOf.size(), column + 1));
                header.fieldOf[column] = field;
            });
        return header;
    };
    Header header = readHeader(',');
    // "IP;MAC;SN" read with a comma is a single unknown name, so the semicolon wins by 3 to 0. At
    // a tie the comma stays, unless it could not read the row at all.
    if (Header semicolon = readHeader(';');
        !semicolon.error && (header.error || semicolon.known > header.known)) {
        header = std::move(semicolon);
    }
    if (header.error) {
        return *header.error;
    }
    if (header.twice) {
        return InventoryError{headerLine, u"the header names the column %1 twice"_s.arg(
                                              QLatin1StringView(kCanonicalNames[*header.twice]))};
    }
    const auto hasColumn = [&header](std::size_t field) {
        return std::ranges::find(header.fieldOf, field) != header.fieldOf.end();
    };
    // Without one of these columns Add would refuse each device, so the header is blamed rather
    // than the first row.
    if (!hasColumn(kIpColumn) && !hasColumn(kMacColumn) && !hasColumn(kSerialNumberColumn)) {
        return InventoryError{headerLine,
                              u"the header row names none of the columns IP, MAC and SN"_s};
    }

    Inventory inventory;
    // A row per line at most: reserved once, the parts need no copying as
    // they fill, and hold no more than they need (bench/inventory_bench.cpp).
    Reserve(inventory, text.size(), static_cast<std::size_t>(CountLineEnds(text)) + 1);
    CsvReader& rows = header.rows;
    // Copies, because the reader's view of a field ends with the next field while a row is needed
    // whole. The strings are reused from row to row.
    std::array<std::string, kNoteColumn + 1> values;
    while (!rows.AtEnd()) {
        // Taken before the record is read, as a quoted field may move the reader on by several
        // lines.
        const int line = rows.line();
        // A row shorter than the header hands over no cell for its last columns, which would
        // otherwise keep the texts of the row before.
        for (std::string& value : values) {
            value.clear();
        }
        bool anyText = false;
        const auto field = [&](std::size_t column, std::string_view value) {
            // Cells under unknown columns count here as well, so a row with text in those alone is
            // not skipped as empty but refused by Add.
            anyText = anyText || !Trimmed(value).empty();
            if (column < header.fieldOf.size() && header.fieldOf[column]) {
                values[*header.fieldOf[column]].assign(WithoutSpreadsheetMark(value));
            }
        };
        if (auto error = rows.ReadRecord(field)) {
            return *error;
        }
        if (!anyText) {
            continue;  // an empty line, or a row a spreadsheet kept for its format
        }
        // Looks at the end of the note alone, so other remarks may stand before the mark. Such a
        // row is counted, not added, and needs no key.
        if (Trimmed(values[kNoteColumn]).ends_with(kUnreadableMark)) {
            ++inventory.unreadableLeftOut_;
            continue;
        }
        Fields fields;
        // Views into `values` without the note, which is the last of them; Add copies the texts
        // before the next row clears them.
        std::ranges::copy(values.begin(), values.begin() + kInventoryFieldCount, fields.begin());
        if (auto error = Add(inventory, line, fields, u"the row has none of SN, MAC and IP"_s)) {
            return *error;
        }
    }
    if (auto error = Finish(inventory)) {
        return *error;
    }
    return inventory;
}

namespace {

// The line that each element of a JSON array (the whole document, already
// parsed) starts on.
std::vector<int> JsonElementLines(std::string_view json) {
    std::vector<int> lines;
    int line = 1;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Set by the outer "[" and by each comma at depth 1; the next character that is not blank then
    // starts an element.
    bool elementNext = false;
    for (const char c : json) {
        if (c == '\n') {
            ++line;
        }
        // Brackets and commas within a string are text. `escaped` covers the one character after a
        // backslash, so \" does not end the string.
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (IsBlank(c)) {
            continue;
        }
        // The "]" is excluded so that an empty array yields no element.
        if (depth == 1 && elementNext && c != ']') {
            lines.push_back(line);
            elementNext = false;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                // True for the outermost bracket alone; one opened deeper belongs to an element
                // whose line is already noted.
                elementNext = depth == 0;
                ++depth;
                break;
            case ']':
            case '}':
                --depth;
                break;
            case ',':
                elementNext = depth == 1;
                break;
            default:
                break;
        }
    }
    return lines;
}

int LineAt(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    return 1 + static_cast<int>(std::ranges::count(before, '\n'));
}

}  // namespace

// Parses the whole document first, then walks the array beside a list of the lines its elements
// start on, since QJsonDocument keeps no lines. As in ParseCsv, the first item that cannot be used
// ends the parse.
InventoryLoad InventoryAccess::ParseJson(std::string_view text) {
    QJsonParseError parseError{};
    // fromRawData wraps the bytes without copying them, so `text` must stay in place during the
    // parse.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return InventoryError{LineAt(text, static_cast<std::size_t>(parseError.offset)),
                              u"the JSON does not parse (%1)"_s.arg(parseError.errorString())};
    }
    if (!document.isArray()) {
        return InventoryError{0, u"the JSON is not an array of devices"_s};
    }
    const QJsonArray array = document.array();
    const std::vector<int> lines = JsonElementLines(text);
    // In column order, as the index is also the field number, and spelled as the JSON that
    // Quillscan writes.
    constexpr std::array<QLatin1StringView, kDeviceColumnCount> kKeys{
        "ip"_L1, "mac"_L1, "deviceType"_L1, "osVersion"_L1, "serialNumber"_L1};

    Inventory inventory;
    // A text takes no more bytes in UTF-8 than in its JSON form, where an escape of six bytes
    // stands for three at most, so the size of the document is room enough.
    Reserve(inventory, text.size(), static_cast<std::size_t>(array.size()));
    std::array<QByteArray, kInventoryFieldCount> values;
    for (qsizetype at = 0; at < array.size(); ++at) {
        const int line =
            at < static_cast<qsizetype>(lines.size()) ? lines[static_cast<std::size_t>(at)] : 0;
        const QJsonValue element = array.at(at);
        if (!element.isObject()) {
            return InventoryError{line, u"the item is not an object"_s};
        }
        const QJsonObject object = element.toObject();
        // Only the value false leaves an item out; an item without the key, as a readable device
        // is written, goes on.
        if (object.value("readable"_L1) == QJsonValue(false)) {
            ++inventory.unreadableLeftOut_;
            continue;
        }
        // An absent key and null both give an empty text, that is, not recorded. `into` is cleared
        // first because the arrays are reused and would keep the previous item's text.
        const auto take = [&line](const QJsonValue& value, QLatin1StringView key,
                                  QByteArray& into) -> std::optional<InventoryError> {
            into.clear();
            if (value.isUndefined() || value.isNull()) {
                return std::nullopt;
            }
            // A serial number written as a bare number is refused rather than turned into text, as
            // digits could be lost on the way.
            if (!value.isString()) {
                return InventoryError{line, u"\"%1\" is not a text"_s.arg(key)};
            }
            into = value.toString().toUtf8();
            return std::nullopt;
        };
        for (std::size_t column = 0; column < kKeys.size(); ++column) {
            if (auto error = take(object.value(kKeys[column]), kKeys[column], values[column])) {
                return *error;
            }
        }
        // A label beside the other keys goes first; without one, the label within an "inventory"
        // object is taken. toObject gives an empty object for anything else, so the result is then
        // no label rather than an error.
        QJsonValue label = object.value("label"_L1);
        if (label.isUndefined()) {
            label = object.value("inventory"_L1).toObject().value("label"_L1);
        }
        if (auto error = take(label, "label"_L1, values[kLabelField])) {
            return *error;
        }
        Fields fields;
        std::ranges::transform(values, fields.begin(), View);
        if (auto error =
                Add(inventory, line, fields, u"the item has none of serialNumber, mac and ip"_s)) {
            return *error;
        }
    }
    if (auto error = Finish(inventory)) {
        return *error;
    }
    return inventory;
}

// Checks the size first, on which the 32-bit offsets rest, then the encoding, and lets the first
// character that is not blank choose the format.
InventoryLoad InventoryAccess::Parse(QByteArrayView content) {
    if (content.size() > kInventoryFileLimit) {
        return InventoryError{0,
                              u"the file is larger than %1 MiB"_s.arg(kInventoryFileLimit >> 20)};
    }
    std::string_view text(content.data(), static_cast<std::size_t>(content.size()));
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // Left in place, the mark would become part of the first column's name, or hide the bracket
    // that tells JSON from CSV.
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    if (!QUtf8StringView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8()) {
        return InventoryError{FirstLineNotUtf8(text), u"the text is not UTF-8"_s};
    }
    // Used for the choice alone: the parsers get `text` with its leading blanks, so that their
    // line numbers agree with the file. A "{" goes to ParseJson too, so that the refusal speaks of
    // JSON and not of a missing header.
    const std::string_view start = Trimmed(text);
    if (!start.empty() && (start.front() == '[' || start.front() == '{')) {
        return ParseJson(text);
    }
    return ParseCsv(text);
}

InventoryComparison InventoryAccess::Compare(const Inventory& inventory,
                                             std::span<const DeviceRow> replies) {
    // A reply's texts as the inventory keeps its own: UTF-8, trimmed.
    Utf8Text serialText;
    Utf8Text macText;
    Utf8Text ipText;
    // Which readable replies hold a serial number, and a MAC: a key that
    // both sides hold and that differs rules out a match by a weaker one.
    enum : std::uint8_t { kHasSerial = 1, kHasMac = 2 };
    std::vector<std::uint8_t> held(replies.size(), 0);
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> matched(replies.size(), kNone);
    // One flag per inventory device; whatever is still 0 after the three passes is missing.
    std::vector<char> claimed(inventory.size(), 0);
    const auto claim = [&](std::size_t reply, std::uint32_t item) {
        matched[reply] = item;
        claimed[item] = 1;
    };
    // Needs no comparison of the two texts: had they been equal, an earlier pass would have
    // claimed the device or already met a conflict in the serial number. So a reply with serial
    // number "A1" does not take a device listed as "B2" through a shared MAC.
    const auto conflicts = [&inventory, &held](std::uint32_t item, std::size_t reply,
                                               std::size_t field, std::uint8_t flag) {
        return (held[reply] & flag) != 0 && !inventory.Text(item, field).empty();
    };

    // The stronger key claims first, over all replies.
    for (std::size_t reply = 0; reply < replies.size(); ++reply) {
        if (!replies[reply].readable) {
            continue;
        }
        const std::string_view serial = serialText(replies[reply].texts[kSerialNumberColumn]);
        if (serial.empty()) {
            continue;
        }
        held[reply] |= kHasSerial;
        Find(inventory, Inventory::kSerialKey, serial, [&](std::uint32_t item) {
            if (claimed[item] == 0) {
                claim(reply, item);
            }
            // Finish allows one device per serial number, so there is no other to try. A second
            // reply with the same number stays unmatched here.
            return false;
        });
    }
    for (std::size_t reply = 0; reply < replies.size(); ++reply) {
        // Replies matched by serial number are done and keep their device.
        if (!replies[reply].readable || matched[reply] != kNone) {
            continue;
        }
        MacDigits buffer{};
        const std::string_view mac = MacKeyText(macText(replies[reply].texts[kMacColumn]), buffer);
        if (mac.empty()) {
            continue;
        }
        held[reply] |= kHasMac;
        Find(inventory, Inventory::kMacKey, mac, [&](std::uint32_t item) {
            if (claimed[item] == 0 && !conflicts(item, reply, kSerialNumberColumn, kHasSerial)) {
                claim(reply, item);
            }
            return false;
        });
    }
    for (std::size_t reply = 0; reply < replies.size(); ++reply) {
        if (!replies[reply].readable || matched[reply] != kNone) {
            continue;
        }
        const std::string_view ip = ipText(replies[reply].texts[kIpColumn]);
        if (ip.empty()) {
            continue;
        }
        Find(inventory, Inventory::kIpKey, ip, [&](std::uint32_t item) {
            if (claimed[item] != 0 || conflicts(item, reply, kSerialNumberColumn, kHasSerial) ||
                conflicts(item, reply, kMacColumn, kHasMac)) {
                return true;  // try the next device with this address
            }
            claim(reply, item);
            return false;
        });
    }

    InventoryComparison comparison;
    comparison.replies.reserve(replies.size());
    Utf8Text nowText;
    for (std::size_t reply = 0; reply < replies.size(); ++reply) {
        if (!replies[reply].readable) {
            // An entry without a verdict keeps comparison.replies in step with `replies` by index;
            // it adds to none of the counts.
            comparison.replies.emplace_back();
            continue;
        }
        if (matched[reply] == kNone) {
            comparison.replies.push_back(InventoryVerdict{InventoryState::kNew, std::nullopt, 0});
            ++comparison.counts.added;
            continue;
        }
        const std::uint32_t item = matched[reply];
        std::uint8_t changes = 0;
        // The serial number and the MAC are not among them, as they serve to recognise the device:
        // a difference there is not reported as a change.
        constexpr std::array<std::pair<std::size_t, InventoryChange>, 3> kCompared{
            {{kIpColumn, kIpChanged},
             {kDeviceTypeColumn, kDeviceTypeChanged},
             {kOsVersionColumn, kOsVersionChanged}}};
        for (const auto& [column, change] : kCompared) {
            const std::string_view recorded = inventory.Text(item, column);
            if (recorded.empty()) {
                continue;  // not recorded
            }
            if (nowText(replies[reply].texts[column]) != recorded) {
                changes |= change;
            }
        }
        const InventoryState state =
            changes == 0 ? InventoryState::kPresent : InventoryState::kChanged;
        comparison.replies.push_back(InventoryVerdict{state, item, changes});
        ++(changes == 0 ? comparison.counts.present : comparison.counts.changed);
    }
    // Yields the missing devices in file order. Present, changed and missing together make up the
    // inventory; present, changed and new make up the readable replies.
    for (std::size_t item = 0; item < inventory.size(); ++item) {
        if (claimed[item] == 0) {
            comparison.missing.push_back(item);
        }
    }
    comparison.counts.missing = comparison.missing.size();
    return comparison;
}

InventoryLoad ParseInventory(QByteArrayView content) {
    return InventoryAccess::Parse(content);
}

// Reads in chunks and checks the sum before keeping each, so the limit holds even when the size is
// unknown or changes during the reading. The path may thus name a pipe as well as a file.
InventoryLoad LoadInventory(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return InventoryError{0, u"the file cannot be read: %1"_s.arg(file.errorString())};
    }
    const QString tooLarge = u"the file is larger than %1 MiB"_s.arg(kInventoryFileLimit >> 20);
    // A pipe has no size to ask for in advance; a regular file that is too large is refused before
    // any of it is read.
    if (!file.isSequential()) {
        if (file.size() > kInventoryFileLimit) {
            return InventoryError{0, tooLarge};
        }
        // A file that grows meanwhile is still cut off below.
    }
    QByteArray content;
    if (!file.isSequential()) {
        content.reserve(file.size());
    }
    std::array<char, 64 * 1024> chunk{};
    for (;;) {
        const qint64 got = file.read(chunk.data(), static_cast<qint64>(chunk.size()));
        // read gives -1 for an error and 0 at the end of the file, so the two must be told apart.
        if (got < 0) {
            return InventoryError{0, u"the file cannot be read: %1"_s.arg(file.errorString())};
        }
        if (got == 0) {
            break;
        }
        if (content.size() + got > kInventoryFileLimit) {
            return InventoryError{0, tooLarge};
        }
        content.append(chunk.data(), static_cast<qsizetype>(got));
    }
    return ParseInventory(content);
}

QString InventoryErrorText(const InventoryError& error) {
    if (error.line <= 0) {
        return error.reason;
    }
    return u"line %1: %2"_s.arg(error.line).arg(error.reason);
}

InventoryComparison CompareWithInventory(const Inventory& inventory,
                                         std::span<const DeviceRow> replies) {
    return InventoryAccess::Compare(inventory, replies);
}

const char* InventoryStateName(InventoryState state) {
    switch (state) {
        case InventoryState::kPresent:
            return "present";
        case InventoryState::kChanged:
            return "changed";
        case InventoryState::kMissing:
            return "missing";
        case InventoryState::kNew:
            return "new";
    }
    // Reached for a value outside the enum. The switch has no default, so that a compiler can
    // point out a state added without a name.
    return "";
}

QString InventoryNoteText(const Inventory& inventory, const InventoryVerdict& verdict) {
    if (verdict.state != InventoryState::kChanged || !verdict.item) {
        return QLatin1StringView(InventoryStateName(verdict.state));
    }
    QString note;
    // Must list the same fields as kCompared in Compare, or a change found there would be missing
    // from the note.
    constexpr std::array<std::pair<std::size_t, InventoryChange>, 3> kShown{
        {{kIpColumn, kIpChanged},
         {kDeviceTypeColumn, kDeviceTypeChanged},
         {kOsVersionColumn, kOsVersionChanged}}};
    for (const auto& [column, change] : kShown) {
        if ((verdict.changes & change) == 0) {
            continue;
        }
        if (!note.isEmpty()) {
            note += u", "_s;
        }
        // Both texts go in with one call, so a "%2" within a recorded text is left as it is.
        note += u"%1 was %2"_s.arg(QLatin1StringView(kDeviceColumnHeaders[column]),
                                   FromUtf8(inventory.Text(*verdict.item, column)));
    }
    return note;
}

// Joins the two with "; ", the inventory's part first, and adds no separator when either is empty.
QString ComparedNoteText(const QString& inventoryNote, const QString& note) {
    if (note.isEmpty()) {
        return inventoryNote;
    }
    if (inventoryNote.isEmpty()) {
        return note;
    }
    return inventoryNote + u"; "_s + note;
}

QString InventoryCountsText(const InventoryCounts& counts) {
    return u"%1 present, %2 changed, %3 missing, %4 new"_s.arg(counts.present)
        .arg(counts.changed)
        .arg(counts.missing)
        .arg(counts.added);
}

// Fills in the recorded texts alone; the rest of the row keeps its defaults, as no reply tells
// where the device is.
DeviceRow MissingDeviceRow(const Inventory& inventory, std::size_t item) {
    DeviceRow row;
    row.texts = inventory.Texts(item);
    return row;
}

// Empty for a reply without a verdict and for a new device, which has no item to take a label
// from.
QString InventoryLabelText(const Inventory& inventory,
                           const std::optional<InventoryVerdict>& verdict) {
    if (!verdict || !verdict->item) {
        return {};
    }
    return inventory.Label(*verdict->item);
}

QString InventoryColumnText(const Inventory& inventory,
                            const std::optional<InventoryVerdict>& verdict) {
    if (!verdict) {
        return {};
    }
    const QString state = QString::fromLatin1(InventoryStateName(verdict->state));
    if (verdict->state != InventoryState::kChanged) {
        return state;
    }
    return state + QStringLiteral(": ") + InventoryNoteText(inventory, *verdict);
}

// Adds the label and then the inventory column, the order in which ComparedRowTexts adds its
// texts; the two must be changed together.
std::vector<QString> ComparedHeaderTexts() {
    std::vector<QString> texts = NotedHeaderTexts();
    texts.push_back(QString::fromLatin1(kLabelColumnHeader));
    texts.push_back(QString::fromLatin1(kInventoryColumnHeader));
    return texts;
}

std::vector<QString> ComparedRowTexts(const DeviceRow& row, const Inventory& inventory,
                                      const std::optional<InventoryVerdict>& verdict) {
    std::vector<QString> texts = NotedTexts(row);
    texts.push_back(InventoryLabelText(inventory, verdict));
    texts.push_back(InventoryColumnText(inventory, verdict));
    return texts;
}

}  // namespace quillscan
