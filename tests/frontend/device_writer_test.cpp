// The shared device writer: the CSV and JSON that quillscan-cli prints and
// the window saves, and the JSON lines of the watch.
#include "common/device_writer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine_test_support.h"

namespace quillscan {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::MakeRecord;

// The writer takes the devices' rows; the cases are written as the records
// that replies give, with no place known (device_place_test.cpp has the
// places).
QByteArray FormatJson(const std::vector<DeviceRecord>& devices) {
    return FormatJsonRows(ToDeviceRows(devices));
}
QByteArray FormatCsv(const std::vector<DeviceRecord>& devices, TextEscape escape = nullptr) {
    return FormatCsvRows(ToDeviceRows(devices), escape);
}
DeviceRow RowOf(const DeviceRecord& record) {
    return ToDeviceRows(std::vector<DeviceRecord>{record}).front();
}

// Bytes as a reply may carry them, and the text a person must see. The test
// program runs in a UTF-8 locale (test_main.cpp); a byte that does not
// decode shows as U+FFFD.
struct TextCase {
    // The generator lambda below makes this the end of the test's name, so it must be unique in
    // the table and made of letters, digits and underscores.
    const char* name;
    // Test output names the case instead of dumping its bytes.
    friend void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }
    // A view onto a literal built from a C string, so a NUL byte in a case would cut the text
    // short there.
    std::string_view bytes;
    QString text;
    // Whether a reply with these bytes as its IP and MAC reads as a
    // device's: both printable ASCII, the IP not empty.
    bool readable;
};

// An invalid byte shows as a U+FFFD of its own: FF FE gives two. In "caf\xe9!" the E9 opens a
// three-byte sequence that "!" does not continue, so E9 alone is replaced and the "!" is kept. C2
// 80 is valid UTF-8 for U+0080, a control character, and decodes to just that.
const std::vector<TextCase> kTextCases = {
    {"plain", "10.0.0.5", u"10.0.0.5"_s, true},
    {"comma_and_quotes", "a,\"b\"", u"a,\"b\""_s, true},
    {"line_ends", "l1\r\nl2", u"l1\r\nl2"_s, false},
    {"above_127", "Ger\xc3\xa4t", u"Ger\u00e4t"_s, false},
    {"invalid_utf8", "\xff\xfe", u"\ufffd\ufffd"_s, false},
    {"latin1_byte", "caf\xe9!", u"caf\ufffd!"_s, false},
    {"control", "\x01\x1b[31m\x7f", u"\x01\x1b[31m\x7f"_s, false},
    {"c1_controls", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", u"\u0080\u0085\u009b\u009f"_s, false},
    {"empty", "", QString(), false},
};

class JsonTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(JsonTextTest, EveryFieldIsConvertedAndTheDocumentStaysValid) {
    const TextCase& c = GetParam();
    const QByteArray json = FormatJson({MakeRecord(c.bytes, c.bytes, c.bytes, c.bytes, c.bytes)});

    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder is lazy: the bytes are decoded when its result is turned into a QString. With
    // auto here, hasError() below would be asked before a byte had been read.
    const QString decoded = utf8(json);
    EXPECT_FALSE(utf8.hasError()) << "output is not UTF-8";
    // Checked on the raw text, since a parser need not object: JSON forbids unescaped characters
    // below U+0020 but allows a bare DEL or C1 control. The category covers those too. The line
    // feed passes because the document's layout uses it.
    for (const QChar character : decoded) {
        EXPECT_TRUE(character.category() != QChar::Other_Control || character == u'\n')
            << "raw control character U+" << std::hex << static_cast<unsigned>(character.unicode());
    }

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(document.isArray());
    const QJsonArray array = document.array();
    ASSERT_EQ(array.size(), 1);
    const QJsonObject object = array.at(0).toObject();
    // QJsonObject gives its keys sorted, not as written, so this list is alphabetical and says
    // nothing about column order; WritesTheKeysInColumnOrder compares the bytes for that.
    QStringList keys{u"deviceType"_s, u"interface"_s,  u"ip"_s,          u"mac"_s,
                     u"osVersion"_s,  u"sameSubnet"_s, u"serialNumber"_s};
    if (!c.readable) {
        // Index 5 is the sorted place, after osVersion and before sameSubnet. A readable device
        // must not have the key, which the comparison of the whole key list checks.
        keys.insert(5, u"readable"_s);
        EXPECT_EQ(object.value(u"readable"_s), QJsonValue(false));
    }
    EXPECT_EQ(object.keys(), keys);
    for (const QString& key :
         {u"ip"_s, u"mac"_s, u"deviceType"_s, u"osVersion"_s, u"serialNumber"_s}) {
        // toString() gives an empty string for a null as well, so without this check the "empty"
        // case would accept a null.
        EXPECT_TRUE(object.value(key).isString()) << key.toStdString();
        EXPECT_EQ(object.value(key).toString(), c.text) << key.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonTextTest, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(JsonFormat, KeepsArrivalOrderAndMapsEachFieldToItsKey) {
    const QByteArray json = FormatJson({MakeRecord("10.0.0.9", "m9", "t9", "o9", "s9"),
                                        MakeRecord("10.0.0.1", "m1", "t1", "o1", "s1")});
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    ASSERT_EQ(array.size(), 2);
    const QJsonObject first = array.at(0).toObject();
    EXPECT_EQ(first.value(u"ip"_s).toString(), u"10.0.0.9"_s);
    EXPECT_EQ(first.value(u"mac"_s).toString(), u"m9"_s);
    EXPECT_EQ(first.value(u"deviceType"_s).toString(), u"t9"_s);
    EXPECT_EQ(first.value(u"osVersion"_s).toString(), u"o9"_s);
    EXPECT_EQ(first.value(u"serialNumber"_s).toString(), u"s9"_s);
    EXPECT_EQ(array.at(1).toObject().value(u"ip"_s).toString(), u"10.0.0.1"_s);
}

TEST(JsonFormat, WritesTheKeysInColumnOrder) {
    const QByteArray json = FormatJson({MakeRecord("10.0.0.9", "m9", "t9", "o9", "s9")});
    // Compared as bytes, since a parsed QJsonObject loses the order of the keys. interface and
    // sameSubnet are null because the record has no known place; they are written all the same.
    EXPECT_EQ(json.toStdString(),
              "[\n"
              "    {\n"
              "        \"ip\": \"10.0.0.9\",\n"
              "        \"mac\": \"m9\",\n"
              "        \"deviceType\": \"t9\",\n"
              "        \"osVersion\": \"o9\",\n"
              "        \"serialNumber\": \"s9\",\n"
              "        \"interface\": null,\n"
              "        \"sameSubnet\": null\n"
              "    }\n"
              "]\n");
}

TEST(JsonFormat, NoDeviceGivesAnEmptyArray) {
    const QJsonDocument document = QJsonDocument::fromJson(FormatJson({}));
    ASSERT_TRUE(document.isArray());
    EXPECT_TRUE(document.array().isEmpty());
}

// One field's bytes and the CSV field it must become (RFC 4180).
struct CsvCase {
    const char* name;
    // Test output names the case instead of dumping its bytes.
    friend void PrintTo(const CsvCase& c, std::ostream* out) { *out << c.name; }
    std::string_view bytes;
    std::string_view field;
};

// A comma, a quote, CR or LF brings quoting, and inner quotes are doubled: a lone quote becomes
// four. The "'" goes on before the quoting, so "\r=1+1" has it inside the quotes, while the tab
// case gets the mark but no quotes. Signs further in bring no mark, and a text that already starts
// with "'" gets no second one.
const std::vector<CsvCase> kCsvCases = {
    {"plain", "SN-1", "SN-1"},
    {"comma", "a,b", "\"a,b\""},
    {"quotes", "say \"hi\"", "\"say \"\"hi\"\"\""},
    {"lf", "l1\nl2", "\"l1\nl2\""},
    {"cr", "l1\rl2", "\"l1\rl2\""},
    {"lone_quote", "\"", "\"\"\"\""},
    {"empty", "", ""},
    {"blanks_kept", " x ", " x "},
    {"above_127", "Ger\xc3\xa4t", "Ger\xc3\xa4t"},
    {"invalid_utf8", "\xff", "\xef\xbf\xbd"},
    // A text that a spreadsheet would run as a formula gets a "'" first.
    {"formula_equals", "=HYPERLINK(\"http://x/\",\"y\")",
     "\"'=HYPERLINK(\"\"http://x/\"\",\"\"y\"\")\""},
    {"formula_plus", "+1+1", "'+1+1"},
    {"formula_minus", "-2+3", "'-2+3"},
    {"formula_at", "@SUM(A1:A9)", "'@SUM(A1:A9)"},
    {"formula_after_tab", "\t=1+1", "'\t=1+1"},
    {"formula_after_cr", "\r=1+1", "\"'\r=1+1\""},
    {"lone_minus", "-", "'-"},
    {"signs_inside", "UZ-100+=@", "UZ-100+=@"},
    {"quote_first", "'=1", "'=1"},
};

class CsvFieldTest : public testing::TestWithParam<CsvCase> {};

TEST_P(CsvFieldTest, IsQuotedOnlyWhenItMustBe) {
    const CsvCase& c = GetParam();
    const QByteArray csv =
        FormatCsv({MakeRecord("10.0.0.5", "001122334455", "UZ-100", "2.1", c.bytes)});
    // The text goes into SN, the last column but one. NOTE follows it empty, since the record has
    // no place, hence the comma before the line end.
    const std::string expected =
        "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
        "10.0.0.5,001122334455,UZ-100,2.1," +
        std::string(c.field) + ",\r\n";
    EXPECT_EQ(csv.toStdString(), expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, CsvFieldTest, testing::ValuesIn(kCsvCases),
                         [](const testing::TestParamInfo<CsvCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CsvFormat, QuotesEveryColumnAndKeepsArrivalOrder) {
    const QByteArray csv = FormatCsv(
        {MakeRecord("a,1", "b,2", "c,3", "d,4", "e,5"), MakeRecord("10.0.0.1", "", "", "", "")});
    EXPECT_EQ(csv.toStdString(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
              "\"a,1\",\"b,2\",\"c,3\",\"d,4\",\"e,5\",\r\n"
              "10.0.0.1,,,,,\r\n");
}

TEST(CsvFormat, EveryColumnIsMadeSafeForASpreadsheet) {
    const QByteArray csv = FormatCsv({MakeRecord("=1", "+2", "-3", "@4", "=5")});
    EXPECT_EQ(csv.toStdString(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
              "'=1,'+2,'-3,'@4,'=5,\r\n");
}

// An escape given for a terminal sees the text after its "'" and before
// the quoting; without one the bytes are the file's.
TEST(CsvFormat, AnEscapeShowsTheTextsForATerminal) {
    // Brackets make the order of steps visible: "=x" is marked to "'=x" and then wrapped as ['=x],
    // and "a,b" is wrapped before it is quoted. Empty columns pass through the escape too, and the
    // header does not.
    const auto bracketed = [](const QString& text) { return u'[' + text + u']'; };
    const std::vector<DeviceRecord> devices = {MakeRecord("10.0.0.1", "=x", "a,b")};
    EXPECT_EQ(FormatCsv(devices, bracketed).toStdString(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
              "[10.0.0.1],['=x],\"[a,b]\",[],[],[]\r\n");
    EXPECT_EQ(CsvLine(RowOf(devices[0]), bracketed).toStdString(),
              "[10.0.0.1],['=x],\"[a,b]\",[],[],[]\r\n");
    EXPECT_EQ(FormatCsv(devices, nullptr), FormatCsv(devices));
}

TEST(CsvFormat, NoDeviceGivesTheHeaderOnly) {
    EXPECT_EQ(FormatCsv({}).toStdString(), "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n");
}

// A CSV list written a row at a time gives the bytes of the whole list.
TEST(DeviceWriter, CsvLinesGiveTheBytesOfTheWholeList) {
    const std::vector<DeviceRow> rows = ToDeviceRows(
        std::vector<DeviceRecord>{MakeRecord("10.0.0.9", "m,9", "Ger\xc3\xa4t", "o\"9\"", "l1\nl2"),
                                  MakeRecord("10.0.0.1", "", "", "", "\xff")});
    // A row's bytes do not depend on the rows around it, which lets a caller write the header once
    // and then append lines as devices come in.
    EXPECT_EQ(FormatCsvRows(rows), CsvHeaderLine() + CsvLine(rows[0]) + CsvLine(rows[1]));
}

// The clipboard's copy of a row: texts made safe for a spreadsheet, and no
// control character, so that a text neither breaks the line nor adds a
// column nor reaches a terminal it is pasted into.
struct TabSeparatedCase {
    const char* name;
    friend void PrintTo(const TabSeparatedCase& c, std::ostream* out) { *out << c.name; }
    QString text;
    QString field;
};

// A control character becomes one space, with no merging, so CR LF gives two. A leading tab or CR
// still brings the "'" although it ends as a space: "\t=1" becomes "' =1". U+00A0 comes right
// after the C1 range and stays. Unlike in the CSV, quotes are neither added nor doubled.
const std::vector<TabSeparatedCase> kTabSeparatedCases = {
    {"plain", u"UZ-200"_s, u"UZ-200"_s},
    {"line_breaks_and_tabs", u"a\tb\r\nc"_s, u"a b  c"_s},
    {"escape_sequence", u"\x1b[2J\x07"_s, u" [2J "_s},
    {"del_and_c1", u"x\x7f\u0085\u009b"_s, u"x   "_s},
    {"formula", u"=HYPERLINK(\"http://x/\")"_s, u"'=HYPERLINK(\"http://x/\")"_s},
    {"plus_minus_at", u"+1"_s, u"'+1"_s},
    {"leading_tab", u"\t=1"_s, u"' =1"_s},
    {"leading_cr", u"\r-1"_s, u"' -1"_s},
    {"not_controls", u"Ger\u00e4t \u00a0\ufffd"_s, u"Ger\u00e4t \u00a0\ufffd"_s},
};

class TabSeparatedLineTest : public testing::TestWithParam<TabSeparatedCase> {};

TEST_P(TabSeparatedLineTest, EveryColumnIsOneSafeField) {
    const TabSeparatedCase& c = GetParam();
    const DeviceTexts row{u"10.0.0.1"_s, c.text, c.text, c.text, c.text};
    const QString line = TabSeparatedLine(row);
    // Five columns and a bare line feed: there is no NOTE here, and the line does not end in CR LF
    // as the CSV's does.
    EXPECT_EQ(line, u"10.0.0.1\t"_s + c.field + u'\t' + c.field + u'\t' + c.field + u'\t' +
                        c.field + u'\n')
        << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Texts, TabSeparatedLineTest, testing::ValuesIn(kTabSeparatedCases),
                         [](const testing::TestParamInfo<TabSeparatedCase>& info) {
                             return std::string(info.param.name);
                         });

// Epoch seconds from `date -u -d ... +%s`.
struct TimeCase {
    const char* name;
    // Test output names the case instead of dumping its bytes.
    friend void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }
    std::chrono::milliseconds sinceEpoch;
    const char* text;
};

// 2000 is a leap year because it divides by 400. 2147483648 seconds is one more than a signed
// 32-bit count holds. ".500" shows that trailing zeros stay. -1 ms must give the last millisecond
// of 1969, which a division that truncates towards zero would miss.
const std::vector<TimeCase> kTimeCases = {
    {"epoch", 0ms, "1970-01-01T00:00:00.000Z"},
    {"example", 1797403201123ms, "2026-12-16T06:40:01.123Z"},
    {"leap_day_last_millisecond", 951868799999ms, "2000-02-29T23:59:59.999Z"},
    {"past_32_bit_seconds", 2147483648001ms, "2038-01-19T03:14:08.001Z"},
    {"century_end", 4102444799500ms, "2099-12-31T23:59:59.500Z"},
    {"before_epoch", -1ms, "1969-12-31T23:59:59.999Z"},
};

class UtcTimeTextTest : public testing::TestWithParam<TimeCase> {};

TEST_P(UtcTimeTextTest, IsIso8601WithMillisecondsInUtc) {
    const std::chrono::system_clock::time_point time{GetParam().sinceEpoch};
    EXPECT_EQ(UtcTimeText(time).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, UtcTimeTextTest, testing::ValuesIn(kTimeCases),
                         [](const testing::TestParamInfo<TimeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(UtcTimeText, RoundsDownToTheMillisecond) {
    // Rounding to the nearest millisecond would give .124 here.
    const std::chrono::system_clock::time_point time{1797403201123ms + 999us};
    EXPECT_EQ(UtcTimeText(time).toStdString(), "2026-12-16T06:40:01.123Z");
}

const std::chrono::system_clock::time_point kSeen{1797403201123ms};

TEST(JsonLine, IsTheObjectOfTheJsonFormatOnOneLineWithFirstSeenLast) {
    const QByteArray line = JsonLine(RowOf(MakeRecord("10.0.0.9", "m9", "t9", "o9", "s9")), kSeen);
    // firstSeen stands after the five texts and before interface and sameSubnet. There is no
    // spacing between tokens, and the one line feed ends the line, so a reader can split a stream
    // of these on it.
    EXPECT_EQ(line.toStdString(),
              R"({"ip":"10.0.0.9","mac":"m9","deviceType":"t9","osVersion":"o9",)"
              R"("serialNumber":"s9","firstSeen":"2026-12-16T06:40:01.123Z",)"
              R"("interface":null,"sameSubnet":null})"
              "\n");
}

TEST(JsonLine, EscapesWhatWouldBreakTheLineAndKeepsUtf8) {
    const QByteArray line = JsonLine(
        RowOf(MakeRecord("10.0.0.1", "a\"b", "l1\r\nl2", "\x1b[2J\\", "Ger\xc3\xa4t\xff")), kSeen);
    EXPECT_EQ(line.toStdString(), R"({"ip":"10.0.0.1","mac":"a\"b","deviceType":"l1\r\nl2",)"
                                  R"("osVersion":"\u001b[2J\\","serialNumber":"Ger)"
                                  "\xc3\xa4t\xef\xbf\xbd"
                                  R"(","firstSeen":"2026-12-16T06:40:01.123Z",)"
                                  R"("interface":null,"sameSubnet":null,"readable":false})"
                                  "\n");
}

// DEL and the C1 controls are escaped as the C0 ones are; the characters
// next to them, and bytes 80..9F inside other characters, are not.
TEST(JsonLine, EscapesDelAndC1ControlsAndNoOtherCharacter) {
    // U+0100 is C4 80 and U+5907 is E5 A4 87, so an escape that went byte by byte would damage
    // them. "~" (7E) and U+00A0 (C2 A0) lie just outside the escaped ranges and must come through
    // as they are.
    const QByteArray line =
        JsonLine(RowOf(MakeRecord("10.0.0.1", "\x7f~\x1f", "\xc2\x80\xc2\x9f\xc2\xa0",
                                  "\xc4\x80\xe5\xa4\x87", "a\xc2\x85\\")),
                 kSeen);
    EXPECT_EQ(line.toStdString(), R"({"ip":"10.0.0.1","mac":"\u007f~\u001f",)"
                                  R"("deviceType":"\u0080\u009f)"
                                  "\xc2\xa0"
                                  R"(","osVersion":")"
                                  "\xc4\x80\xe5\xa4\x87"
                                  R"(","serialNumber":"a\u0085\\",)"
                                  R"("firstSeen":"2026-12-16T06:40:01.123Z",)"
                                  R"("interface":null,"sameSubnet":null,"readable":false})"
                                  "\n");
}

TEST(JsonFormat, EscapesDelAndC1ControlsInTheSavedDocumentToo) {
    const QByteArray json = FormatJson({MakeRecord("10.0.0.1", "\x7f", "\xc2\x9b[2J")});
    // The raw text is searched, since parsing gives the same character whether or not it was
    // escaped.
    EXPECT_TRUE(json.contains(R"("mac": "\u007f",)")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"("deviceType": "\u009b[2J",)")) << json.toStdString();
}

TEST(JsonLine, EmptyTextsStayKeys) {
    // The record holds an IP alone. The other texts are written as "" and not as null, which here
    // stands for the unknown place, and an empty MAC still leaves the device readable.
    const QByteArray line = JsonLine(RowOf(MakeRecord("192.168.100.200")), kSeen);
    EXPECT_EQ(line.toStdString(),
              R"({"ip":"192.168.100.200","mac":"","deviceType":"","osVersion":"",)"
              R"("serialNumber":"","firstSeen":"2026-12-16T06:40:01.123Z",)"
              R"("interface":null,"sameSubnet":null})"
              "\n");
}

}  // namespace
}  // namespace quillscan
