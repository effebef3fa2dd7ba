#include "cli/output_format.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <clocale>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine_test_support.h"

namespace quillscan::cli {
namespace {

using namespace Qt::StringLiterals;
using test::MakeRecord;

// Bytes as a reply may carry them, and the text a person must see. The test
// program runs in a UTF-8 locale (test_main.cpp); a byte that does not
// decode shows as U+FFFD.
struct TextCase {
    const char* name;
    // Test output names the case instead of dumping its bytes.
    friend void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }
    std::string_view bytes;
    QString text;
};

const std::vector<TextCase> kTextCases = {
    {"plain", "10.0.0.5", u"10.0.0.5"_s},
    {"comma_and_quotes", "a,\"b\"", u"a,\"b\""_s},
    {"line_ends", "l1\r\nl2", u"l1\r\nl2"_s},
    {"above_127", "Ger\xc3\xa4t", u"Ger\u00e4t"_s},
    {"invalid_utf8", "\xff\xfe", u"\ufffd\ufffd"_s},
    {"latin1_byte", "caf\xe9!", u"caf\ufffd!"_s},
    {"control", "\x01\x1b[31m\x7f", u"\x01\x1b[31m\x7f"_s},
    {"empty", "", QString()},
};

class JsonTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(JsonTextTest, EveryFieldIsConvertedAndTheDocumentStaysValid) {
    const TextCase& c = GetParam();
    const QByteArray json = FormatJson({MakeRecord(c.bytes, c.bytes, c.bytes, c.bytes, c.bytes)});

    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(json);
    EXPECT_FALSE(utf8.hasError()) << "output is not UTF-8";
    for (const char byte : json) {
        const auto value = static_cast<unsigned char>(byte);
        EXPECT_TRUE(value >= 0x20 || value == '\n' || value == ' ') << "raw control byte";
    }

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(document.isArray());
    const QJsonArray array = document.array();
    ASSERT_EQ(array.size(), 1);
    const QJsonObject object = array.at(0).toObject();
    EXPECT_EQ(object.keys(),
              (QStringList{u"deviceType"_s, u"ip"_s, u"mac"_s, u"osVersion"_s, u"serialNumber"_s}));
    for (const QString& key : object.keys()) {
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
    EXPECT_EQ(json.toStdString(),
              "[\n"
              "    {\n"
              "        \"ip\": \"10.0.0.9\",\n"
              "        \"mac\": \"m9\",\n"
              "        \"deviceType\": \"t9\",\n"
              "        \"osVersion\": \"o9\",\n"
              "        \"serialNumber\": \"s9\"\n"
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
};

class CsvFieldTest : public testing::TestWithParam<CsvCase> {};

TEST_P(CsvFieldTest, IsQuotedOnlyWhenItMustBe) {
    const CsvCase& c = GetParam();
    const QByteArray csv =
        FormatCsv({MakeRecord("10.0.0.5", "001122334455", "UZ-100", "2.1", c.bytes)});
    const std::string expected =
        "IP,MAC,UZ-TYPE,OS-VER,SN\r\n"
        "10.0.0.5,001122334455,UZ-100,2.1," +
        std::string(c.field) + "\r\n";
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
              "IP,MAC,UZ-TYPE,OS-VER,SN\r\n"
              "\"a,1\",\"b,2\",\"c,3\",\"d,4\",\"e,5\"\r\n"
              "10.0.0.1,,,,\r\n");
}

TEST(CsvFormat, NoDeviceGivesTheHeaderOnly) {
    EXPECT_EQ(FormatCsv({}).toStdString(), "IP,MAC,UZ-TYPE,OS-VER,SN\r\n");
}

TEST(TableFormat, AlignsColumnsUnderTheWindowsHeaders) {
    const QByteArray table =
        FormatTable({MakeRecord("10.0.0.5", "001122334455", "UZ-100", "2.1", "SN-0001"),
                     MakeRecord("192.168.100.200", "AABBCCDDEEFF", "UZ-2000X", "10.4.1", "")});
    EXPECT_EQ(table.toStdString(),
              "IP               MAC           UZ-TYPE   OS-VER  SN\n"
              "10.0.0.5         001122334455  UZ-100    2.1     SN-0001\n"
              "192.168.100.200  AABBCCDDEEFF  UZ-2000X  10.4.1\n");
}

TEST(TableFormat, NoDeviceGivesTheHeaderOnly) {
    EXPECT_EQ(FormatTable({}).toStdString(), "IP  MAC  UZ-TYPE  OS-VER  SN\n");
}

// Sets a locale for one test and puts the old one back.
class ScopedLocale {
  public:
    explicit ScopedLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
        set_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    [[nodiscard]] bool set() const { return set_; }

  private:
    std::string old_;
    bool set_ = false;
};

TEST(TableFormat, CountsWideCharactersAsTwoColumns) {
    const ScopedLocale locale("C.UTF-8");
    if (!locale.set()) {
        GTEST_SKIP() << "the C.UTF-8 locale is not available";
    }
    // Four CJK characters: eight terminal columns, one more than "UZ-TYPE".
    const QByteArray table =
        FormatTable({MakeRecord("10.0.0.1", "000000000001",
                                "\xe8\xae\xbe\xe5\xa4\x87\xe8\xae\xbe\xe5\xa4\x87", "1.0", "X")});
    EXPECT_EQ(table.toStdString(),
              "IP        MAC           UZ-TYPE   OS-VER  SN\n"
              "10.0.0.1  000000000001  \xe8\xae\xbe\xe5\xa4\x87\xe8\xae\xbe\xe5\xa4\x87  1.0     "
              "X\n");
}

TEST(TableFormat, NoReplyTextReachesTheTerminalAsAControlCharacter) {
    const std::string_view hostile = "\x1b[2J\r\n\t\x07\x7f\xc2\x9b";
    const QByteArray table = FormatTable({MakeRecord(hostile, hostile, hostile, hostile, hostile)});
    EXPECT_EQ(table.count('\n'), 2) << "one header line and one row";
    for (qsizetype i = 0; i < table.size(); ++i) {
        const auto byte = static_cast<unsigned char>(table[i]);
        EXPECT_TRUE(byte >= 0x20 || byte == '\n') << "control byte " << int(byte) << " at " << i;
        EXPECT_NE(byte, 0x7f);
        if (byte == 0xc2 && i + 1 < table.size()) {
            const auto next = static_cast<unsigned char>(table[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9f) << "C1 control at " << i;
        }
    }
    EXPECT_TRUE(table.contains("\\x1b[2J\\x0d\\x0a\\x09\\x07\\x7f\\x9b"));
}

struct EscapeCase {
    QString text;
    QString shown;
};

TEST(TerminalSafe, EscapesControlsAndBackslashesAndNothingElse) {
    const std::vector<EscapeCase> cases = {
        {u"\x1b[2J"_s, u"\\x1b[2J"_s}, {u"a\nb"_s, u"a\\x0ab"_s},
        {u"\t"_s, u"\\x09"_s},         {u"\r"_s, u"\\x0d"_s},
        {u"\x7f"_s, u"\\x7f"_s},       {u"\u0085\u009b"_s, u"\\x85\\x9b"_s},
        {u"a\\x1b"_s, u"a\\\\x1b"_s},  {u"Ger\u00e4t \ufffd"_s, u"Ger\u00e4t \ufffd"_s},
        {QString(), QString()},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(TerminalSafe(c.text), c.shown) << c.text.toStdString();
    }
}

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
