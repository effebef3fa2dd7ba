/*
 * Checks the exact bytes of the table and CSV outputs, the escaping of text bound for a terminal
 * and the parsing of format names. Records built by MakeRecord go through two small wrappers,
 * which turn them into device rows and call the functions of the same names in cli. Many cases
 * feed in control characters, direction overrides or wide characters, since replies come from the
 * network and their texts decide both column widths and what a terminal does. The one state
 * outside a test is the process locale, which ScopedLocale puts back.
 */
#include "cli/output_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <string>
#include <string_view>
#include <vector>

#include "engine_test_support.h"

namespace quillscan::cli {
namespace {

using namespace Qt::StringLiterals;
using test::MakeRecord;

// The formats take the devices' rows; the cases are written as the records
// that replies give, with no place known (places_output_test.cpp has the
// places).
QByteArray FormatTable(const std::vector<DeviceRecord>& devices) {
    // The cli:: names the function outside this unnamed namespace and not this wrapper, which has
    // the same name.
    return cli::FormatTable(ToDeviceRows(devices));
}
// The one firstSeen stands for all the devices; the CSV cases pass an empty time, as CSV has no
// column for it.
QByteArray FormatDevices(const std::vector<DeviceRecord>& devices, OutputFormat format,
                         std::chrono::system_clock::time_point firstSeen, OutputTarget target) {
    return cli::FormatDevices(ToDeviceRows(devices), format, firstSeen, target);
}

TEST(TableFormat, AlignsColumnsUnderTheWindowsHeaders) {
    const QByteArray table =
        FormatTable({MakeRecord("10.0.0.5", "001122334455", "UZ-100", "2.1", "SN-0001"),
                     MakeRecord("192.168.100.200", "AABBCCDDEEFF", "UZ-2000X", "10.4.1", "")});
    EXPECT_EQ(table.toStdString(),
              "IP               MAC           UZ-TYPE   OS-VER  SN       NOTE\n"
              "10.0.0.5         001122334455  UZ-100    2.1     SN-0001\n"
              "192.168.100.200  AABBCCDDEEFF  UZ-2000X  10.4.1\n");
}

TEST(TableFormat, NoDeviceGivesTheHeaderOnly) {
    EXPECT_EQ(FormatTable({}).toStdString(), "IP  MAC  UZ-TYPE  OS-VER  SN  NOTE\n");
}

// Sets a locale for one test and puts the old one back.
class ScopedLocale {
  public:
    // The name that setlocale returns may be overwritten by the next call, so it is copied into
    // old_ before the body sets the new locale.
    explicit ScopedLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
        // A null result means that the locale is not available and the old one is still in force.
        set_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
    // A copy would put the old locale back a second time, perhaps in the middle of another test.
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    [[nodiscard]] bool set() const { return set_; }

  private:
    std::string old_;
    bool set_ = false;
};

TEST(TableFormat, CountsWideCharactersAsTwoColumns) {
    // Must stay a named variable: a temporary would restore the old locale before the table is
    // made.
    const ScopedLocale locale("C.UTF-8");
    if (!locale.set()) {
        GTEST_SKIP() << "the C.UTF-8 locale is not available";
    }
    // Four CJK characters: eight terminal columns, one more than "UZ-TYPE".
    const QByteArray table =
        FormatTable({MakeRecord("10.0.0.1", "000000000001",
                                "\xe8\xae\xbe\xe5\xa4\x87\xe8\xae\xbe\xe5\xa4\x87", "1.0", "X")});
    // The type's 12 bytes fill eight columns, so the header "UZ-TYPE", with seven, gets one space
    // of padding before the two between columns.
    EXPECT_EQ(table.toStdString(),
              "IP        MAC           UZ-TYPE   OS-VER  SN  NOTE\n"
              "10.0.0.1  000000000001  \xe8\xae\xbe\xe5\xa4\x87\xe8\xae\xbe\xe5\xa4\x87  1.0     "
              "X\n");
}

TEST(TableFormat, NoReplyTextReachesTheTerminalAsAControlCharacter) {
    // ESC, CR, LF, tab, BEL and DEL are single bytes; the last two bytes are U+009B in UTF-8, a
    // control character that a check for bytes under 0x20 would miss.
    const std::string_view hostile = "\x1b[2J\r\n\t\x07\x7f\xc2\x9b";
    const QByteArray table = FormatTable({MakeRecord(hostile, hostile, hostile, hostile, hostile)});
    EXPECT_EQ(table.count('\n'), 2) << "one header line and one row";
    for (qsizetype i = 0; i < table.size(); ++i) {
        // Where char is signed, the bytes of UTF-8 text are negative and would fail the comparison
        // with 0x20.
        const auto byte = static_cast<unsigned char>(table[i]);
        EXPECT_TRUE(byte >= 0x20 || byte == '\n') << "control byte " << int(byte) << " at " << i;
        EXPECT_NE(byte, 0x7f);
        // U+0080 to U+009F are encoded as 0xc2 and a byte from 0x80 to 0x9f, so both bytes are
        // needed to tell a control from other text.
        if (byte == 0xc2 && i + 1 < table.size()) {
            const auto next = static_cast<unsigned char>(table[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9f) << "C1 control at " << i;
        }
    }
    // U+009B shows as its code point, \x9b, and not as its two bytes.
    EXPECT_TRUE(table.contains("\\x1b[2J\\x0d\\x0a\\x09\\x07\\x7f\\x9b"));
}

// A serial number that would show as "SN-0001" and hide its real text with
// a right-to-left override.
TEST(TableFormat, NoReplyTextTurnsTheDirectionOfTheLine) {
    // The literal is split after \xae because a hex escape takes in every hex digit that follows,
    // and "1000" would become part of it.
    const QByteArray table = FormatTable({MakeRecord("10.0.0.1", "",
                                                     "\xe2\x80\xae"
                                                     "1000-NS",
                                                     "\xe2\x81\xa6x\xe2\x81\xa9")});
    EXPECT_FALSE(table.contains("\xe2\x80\xae"));
    EXPECT_FALSE(table.contains("\xe2\x81\xa6"));
    EXPECT_TRUE(table.contains("\\u202e1000-NS")) << table.toStdString();
    EXPECT_TRUE(table.contains("\\u2066x\\u2069")) << table.toStdString();
}

// CSV for a terminal shows the controls that the table shows, after the
// "'" of a formula; CSV for a file keeps the texts.
TEST(CsvFormatForATerminal, ShowsControlsAsTheTableDoes) {
    // Control bytes like these make the record unreadable too: its NOTE
    // says so.
    const std::vector<DeviceRecord> devices = {MakeRecord("10.0.0.1", "m", "\x1b]0;owned\x07",
                                                          "=1\r\n",
                                                          "a\\b\xe2\x80\xae"
                                                          "x")};
    // Once CR and LF are escaped, the field holds no line break and needs no quotes. The backslash
    // is doubled to tell it from an escape.
    EXPECT_EQ(FormatDevices(devices, OutputFormat::Csv, {}, OutputTarget::Terminal).toStdString(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
              "10.0.0.1,m,\\x1b]0;owned\\x07,'=1\\x0d\\x0a,a\\\\b\\u202ex,"
              "(unreadable: wrong discovery key?)\r\n");
    // One line formatted alone must equal the whole output without its header, so the header's
    // length is cut off the front.
    EXPECT_EQ(FormatCsvLine(ToDeviceRows(devices).front(), OutputTarget::Terminal),
              FormatDevices(devices, OutputFormat::Csv, {}, OutputTarget::Terminal)
                  .sliced(static_cast<qsizetype>(CsvHeaderLine().size())));
    // In a file CR and LF stay as they are, so the field is quoted; the "'" before the formula is
    // there too, and the backslash stays single.
    EXPECT_EQ(FormatDevices(devices, OutputFormat::Csv, {}, OutputTarget::File).toStdString(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
              "10.0.0.1,m,\x1b]0;owned\x07,\"'=1\r\n\",a\\b\xe2\x80\xae"
              "x,(unreadable: wrong discovery key?)\r\n");
}

struct EscapeCase {
    QString text;
    QString shown;
};

// A text that already holds \x1b as four characters comes out with its backslash doubled, while a
// real ESC comes out as \x1b, so the two remain distinct on the screen.
TEST(TerminalSafe, EscapesControlsAndBackslashesAndNothingElse) {
    const std::vector<EscapeCase> cases = {
        {u"\x1b[2J"_s, u"\\x1b[2J"_s},
        {u"a\nb"_s, u"a\\x0ab"_s},
        {u"\t"_s, u"\\x09"_s},
        {u"\r"_s, u"\\x0d"_s},
        {u"\x7f"_s, u"\\x7f"_s},
        {u"\u0085\u009b"_s, u"\\x85\\x9b"_s},
        {u"a\\x1b"_s, u"a\\\\x1b"_s},
        {u"Ger\u00e4t \ufffd"_s, u"Ger\u00e4t \ufffd"_s},
        {QString(), QString()},
        // The direction embeddings, overrides and isolates, and their
        // neighbours, which change no direction.
        {u"\u202a\u202b\u202c\u202d\u202e"_s, u"\\u202a\\u202b\\u202c\\u202d\\u202e"_s},
        {u"\u2066\u2067\u2068\u2069"_s, u"\\u2066\\u2067\\u2068\\u2069"_s},
        {u"\u2029\u202f\u2065\u206a"_s, u"\u2029\u202f\u2065\u206a"_s},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(TerminalSafe(c.text), c.shown) << c.text.toStdString();
    }
}

// Names match exactly: capitals are not folded and a trailing space is not trimmed. A refused
// name, the empty one included, gives a result that tests as false.
TEST(OutputFormatName, AcceptsTheThreeNamesOnly) {
    EXPECT_EQ(ParseOutputFormat(u"table"), OutputFormat::Table);
    EXPECT_EQ(ParseOutputFormat(u"csv"), OutputFormat::Csv);
    EXPECT_EQ(ParseOutputFormat(u"json"), OutputFormat::Json);
    for (const QString& name : {u"JSON"_s, u""_s, u"xml"_s, u"json "_s}) {
        EXPECT_FALSE(ParseOutputFormat(name)) << name.toStdString();
    }
}

}  // namespace
}  // namespace quillscan::cli
