// Device texts with bytes above 127 reach the list as the locale's encoding
// reads them. The test builds a Latin-1 and a GBK locale of its own with
// localedef (from the "locales" package) in a temporary directory and
// selects them through LOCPATH; without localedef or its sources it skips.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/device_texts.h"
#include "common/scan_job.h"
#include "engine_test_support.h"
#include "scan_test_support.h"

namespace quillscan::test {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Selects a locale for the whole process while it lives, and restores the
// one before. Tests run one at a time on the main thread, and no other
// thread runs meanwhile.
class LocaleSelection {
  public:
    LocaleSelection(const std::optional<QString>& path, const char* name) {
        if (const char* const locPath = std::getenv("LOCPATH")) {
            savedPath_ = locPath;
        }
        saved_ = std::setlocale(LC_ALL, nullptr);
        if (path) {
            ::setenv("LOCPATH", path->toLocal8Bit().constData(), 1);
        }
        selected_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleSelection() {
        if (savedPath_) {
            ::setenv("LOCPATH", savedPath_->c_str(), 1);
        } else {
            ::unsetenv("LOCPATH");
        }
        std::setlocale(LC_ALL, saved_.c_str());
    }
    LocaleSelection(const LocaleSelection&) = delete;
    LocaleSelection& operator=(const LocaleSelection&) = delete;

    [[nodiscard]] bool selected() const { return selected_; }

  private:
    std::string saved_;
    std::optional<std::string> savedPath_;
    bool selected_ = false;
};

struct LocaleCase {
    const char* name;
    const char* locale;      // as setlocale takes it
    const char* source;      // localedef's -i; null: a locale every glibc has
    const char* charmap;     // localedef's -f
    std::string_view bytes;  // as a reply carries them
    QString text;            // what a person must see
    friend void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }
};

class LocaleText : public testing::TestWithParam<LocaleCase> {
  protected:
    static void SetUpTestSuite() { locales_ = std::make_unique<QTemporaryDir>(); }
    static void TearDownTestSuite() { locales_.reset(); }

    // Selects the case's locale for the test, building it on first use;
    // skips the test when it cannot be built.
    void SetUp() override {
        const LocaleCase& c = GetParam();
        std::optional<QString> path;
        if (c.source != nullptr) {
            ASSERT_TRUE(locales_ && locales_->isValid());
            const QString target = locales_->filePath(QString::fromLatin1(c.locale));
            if (!QFileInfo::exists(target)) {
                QProcess localedef;
                localedef.start(u"localedef"_s, {u"-i"_s, QString::fromLatin1(c.source), u"-f"_s,
                                                 QString::fromLatin1(c.charmap), target});
                localedef.waitForFinished(120'000);
                if (!QFileInfo::exists(target)) {
                    GTEST_SKIP() << "localedef could not build " << c.locale
                                 << " (install the package \"locales\"): "
                                 << localedef.errorString().toStdString() << ": "
                                 << localedef.readAllStandardError().toStdString();
                }
            }
            path = locales_->path();
        }
        selection_ = std::make_unique<LocaleSelection>(path, c.locale);
        ASSERT_TRUE(selection_->selected()) << c.locale;
    }
    void TearDown() override { selection_.reset(); }

  private:
    static inline std::unique_ptr<QTemporaryDir> locales_;
    std::unique_ptr<LocaleSelection> selection_;
};

TEST_P(LocaleText, IsDecodedWithTheLocalesEncoding) {
    EXPECT_EQ(FromDeviceText(GetParam().bytes), GetParam().text);
}

TEST_P(LocaleText, ReachesTheListThroughTheScanJob) {
    const LocaleCase& c = GetParam();
    DeviceTable table;
    ScanLog log;
    FakeSession session(table, log);
    RecordingView view(log);
    FakeScanClock time;
    session.onStart = [&] {
        table.AddIfNew(MakeRecord("10.0.0.1", c.bytes, c.bytes, c.bytes, c.bytes));
        return kDiscoveryStarted;
    };
    ScanJob job(session, view, time.clock(), 1s);
    job.Run();

    ASSERT_EQ(view.rows.size(), 1U);
    for (std::size_t column = kMacColumn; column < kDeviceColumnCount; ++column) {
        EXPECT_EQ(view.rows[0].texts[column], c.text) << "column " << column;
    }
    // Every case's MAC holds a byte above 127, which no genuine reply's
    // does: the row is listed, and counted as unreadable.
    EXPECT_EQ(view.statuses.back(), u"Total:  1 (1 unreadable: wrong discovery key?)"_s);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, LocaleText,
    testing::Values(
        LocaleCase{"latin1", "de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", "Ger\xe4t \xb5s",
                   u"Ger\u00e4t \u00b5s"_s},
        LocaleCase{"latin1_utf8_bytes", "de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", "Ger\xc3\xa4t",
                   u"Ger\u00c3\u00a4t"_s},
        LocaleCase{"gbk", "zh_CN.GBK", "zh_CN", "GBK", "UZ-\xc4\xe3\xba\xc3", u"UZ-\u4f60\u597d"_s},
        // A byte that starts no character, and a character cut off at the end.
        LocaleCase{"gbk_invalid", "zh_CN.GBK", "zh_CN", "GBK",
                   "a\xff"
                   "b\xc4",
                   u"a\ufffdb\ufffd"_s},
        LocaleCase{"utf8", "C.UTF-8", nullptr, nullptr, "Ger\xc3\xa4t", u"Ger\u00e4t"_s},
        LocaleCase{"utf8_invalid", "C.UTF-8", nullptr, nullptr, "caf\xe9", u"caf\ufffd"_s}),
    [](const testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillscan::test
