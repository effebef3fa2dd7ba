// The window in one language at a time: under English (and C, and a
// language it has no catalog for) every text a person sees in the window,
// its context menu, the about box, the key dialog and the failure box is
// English; under Simplified Chinese the window's Chinese texts are the ones
// it has always shown, and the rest is Chinese. The system's locale chooses.
#include <QAbstractItemModel>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include <memory>
#include <optional>

#include "gui/about_dlg.h"
#include "gui/discovery_key_dlg.h"
#include "gui/prompter.h"
#include "gui/quillscan_dlg.h"
#include "gui/translations.h"
#include "gui_test_support.h"

namespace quillscan::gui {

using test::FakePrompter;
using test::FakeSession;
using test::TemporaryKeyStore;

namespace {

// Han characters and the full-width forms (the about box's comma, the
// colons and brackets of Chinese texts).
bool HasChinese(const QString& text) {
    static const QRegularExpression chinese(
        QStringLiteral("[\\x{3000}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    return chinese.match(text).hasMatch();
}

// Names that are the same in every language: the program's, and the list's
// column headers, which are the devices' own field names.
bool IsName(const QString& text) {
    static const QStringList names{QStringLiteral("Quillscan"), QStringLiteral("Static"),
                                   QStringLiteral("IP"),        QStringLiteral("MAC"),
                                   QStringLiteral("UZ-TYPE"),   QStringLiteral("OS-VER"),
                                   QStringLiteral("SN"),        QStringLiteral("NOTE")};
    return names.contains(text);
}

// Every text of `widget` and its children that a person sees or a screen
// reader reads out: titles, labels, buttons, list items and headers,
// tooltips and accessible names.
QStringList TextsOf(const QWidget& widget) {
    QStringList texts{widget.windowTitle()};
    for (const QWidget* child : widget.findChildren<QWidget*>()) {
        if (const auto* label = qobject_cast<const QLabel*>(child)) {
            texts << label->text();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(child)) {
            texts << button->text();
        } else if (const auto* choice = qobject_cast<const QComboBox*>(child)) {
            for (int item = 0; item < choice->count(); ++item) {
                texts << choice->itemText(item);
            }
        }
        texts << child->toolTip() << child->accessibleName();
    }
    for (const QTableView* table : widget.findChildren<QTableView*>()) {
        const QAbstractItemModel* model = table->model();
        for (int column = 0; column < model->columnCount(); ++column) {
            texts << model->headerData(column, Qt::Horizontal).toString();
        }
    }
    texts.removeAll(QString());
    return texts;
}

// The scan over, in any language: its last request enabled "Refresh".
bool ScanOver(const CQuillscanDlg& window) {
    return QTest::qWaitFor(
        [&window] { return !window.scanRunning() && window.refreshButton()->isEnabled(); }, 30'000);
}

QStringList MenuTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator()) {
            texts << action->text();
        }
    }
    return texts;
}

}  // namespace

class LanguageTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<CQuillscanDlg> MakeWindow() {
        ScanSettings settings;
        settings.clock = test::FastClock();
        // No adapter of this machine: their names are no text of the window.
        settings.adapters = [] { return std::vector<Adapter>{}; };
        return std::make_unique<CQuillscanDlg>(session_, prompter_, keys_.keys(), settings);
    }

    // Everything the window shows in the language installed: the window
    // after a scan, its menu, the about box, the key dialog and the box of
    // a start that failed.
    QStringList EveryText() {
        QStringList texts;
        {
            session_.startCode = kDiscoveryStarted;
            const auto window = MakeWindow();
            if (!ScanOver(*window)) {
                return {QStringLiteral("the scan did not end")};
            }
            texts << TextsOf(*window) << MenuTexts(*window->MakeContextMenu());
            const CAboutDlg about(window.get());
            texts << TextsOf(about);
            const DiscoveryKeyDlg key(keys_.keys(), prompter_, window.get());
            texts << TextsOf(key);
        }
        session_.startCode = kNoCaptureAdapter;
        const auto failed = MakeWindow();
        if (!ScanOver(*failed)) {
            return {QStringLiteral("the failed scan did not end")};
        }
        texts << failed->statusLabel()->text();
        for (const FakePrompter::Warning& warning : prompter_.warnings) {
            texts << warning.text << warning.informativeText;
        }
        session_.startCode = kDiscoveryStarted;
        prompter_ = FakePrompter();
        return texts;
    }

    FakeSession session_;
    FakePrompter prompter_;
    TemporaryKeyStore keys_;
    std::optional<WindowLanguage> language_;

  private slots:
    void init() {
        qunsetenv(kDiscoveryKeyVariable);
        qunsetenv("QUILLSCAN_INTERFACE");
        session_.AnswerAtStart({});
        session_.startCode = kDiscoveryStarted;
        prompter_ = FakePrompter();
    }
    void cleanup() { language_.reset(); }

    void englishLocalesShowEnglish_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("en_US") << QStringLiteral("en_US");
        QTest::newRow("en_GB") << QStringLiteral("en_GB");
        QTest::newRow("C") << QStringLiteral("C");
        // No catalog for German: English, not the mixed source texts.
        QTest::newRow("de_DE, no catalog") << QStringLiteral("de_DE");
        // Traditional Chinese has no catalog of its own either.
        QTest::newRow("zh_TW, no catalog") << QStringLiteral("zh_TW");
    }
    void englishLocalesShowEnglish() {
        QFETCH(QString, locale);
        language_.emplace(QLocale(locale));
        QCOMPARE(language_->language(), QStringLiteral("en"));
        // The failure's cause comes from the session as it is.
        session_.cause = QStringLiteral("the cause");
        const QStringList texts = EveryText();
        QVERIFY(texts.size() > 20);
        for (const QString& text : texts) {
            QVERIFY2(!HasChinese(text), qPrintable(text));
        }
        const auto window = MakeWindow();
        QCOMPARE(
            MenuTexts(*window->MakeContextMenu()),
            (QStringList{QStringLiteral("&About Quillscan..."), QStringLiteral("Open web page"),
                         QStringLiteral("Open web page (https)"), QStringLiteral("Copy"),
                         QStringLiteral("Save list as…"), QStringLiteral("Compare with list…"),
                         QStringLiteral("Stop comparing"), QStringLiteral("Save capture…"),
                         QStringLiteral("Open capture…"), QStringLiteral("Discovery key…")}));
        const CAboutDlg about(window.get());
        QCOMPARE(about.windowTitle(), QStringLiteral("About Quillscan"));
        QCOMPARE(about.versionLabel()->text(),
                 QStringLiteral("Quillscan, version " QUILLSCAN_VERSION));
        QCOMPARE(about.noticeLabel()->text(),
                 QStringLiteral("Finds UZ devices on this network segment"));
        QCOMPARE(about.okButton()->text(), QStringLiteral("OK"));
        QCOMPARE(window->refreshButton()->text(), QStringLiteral("Refresh"));
        QCOMPARE(window->adapterChoice()->accessibleName(), QStringLiteral("Adapters to scan"));
        QCOMPARE(window->adapterChoice()->itemText(0), QStringLiteral("All adapters"));
    }

    void simplifiedChineseShowsChinese() {
        language_.emplace(QLocale(QStringLiteral("zh_CN")));
        QCOMPARE(language_->language(), QStringLiteral("zh_CN"));
        session_.cause = QStringLiteral("原因");
        const QStringList texts = EveryText();
        QVERIFY(texts.size() > 20);
        for (const QString& text : texts) {
            QVERIFY2(HasChinese(text) || IsName(text) || text.startsWith(keys_.path()),
                     qPrintable(text));
        }
        // The texts the window has always shown in Chinese, exactly, with
        // the full version.
        const auto window = MakeWindow();
        QCOMPARE(MenuTexts(*window->MakeContextMenu()),
                 (QStringList{QStringLiteral("关于 Quillscan(&A)..."), QStringLiteral("打开网页"),
                              QStringLiteral("打开网页 (https)"), QStringLiteral("复制"),
                              QStringLiteral("列表另存为…"), QStringLiteral("与清单比较…"),
                              QStringLiteral("停止比较"), QStringLiteral("保存抓包…"),
                              QStringLiteral("打开抓包…"), QStringLiteral("发现密钥…")}));
        const CAboutDlg about(window.get());
        QCOMPARE(about.windowTitle(), QStringLiteral("关于 Quillscan"));
        QCOMPARE(about.versionLabel()->text(),
                 QStringLiteral("Quillscan，" QUILLSCAN_VERSION " 版"));
        QCOMPARE(about.noticeLabel()->text(), QStringLiteral("在本网段查找 UZ 设备"));
        QCOMPARE(about.okButton()->text(), QStringLiteral("确定"));
        QCOMPARE(window->refreshButton()->text(), QStringLiteral("刷新"));
        // A screen reader reads the choice in the same language.
        QCOMPARE(window->adapterChoice()->accessibleName(), QStringLiteral("要扫描的网卡"));
        QCOMPARE(window->filterField()->accessibleName(), QStringLiteral("筛选设备"));
        QCOMPARE(window->filterField()->placeholderText(), QStringLiteral("筛选设备"));
        QCOMPARE(window->deviceList()->accessibleName(), QStringLiteral("设备"));
        QCOMPARE(
            QAccessible::queryAccessibleInterface(window->refreshButton())->text(QAccessible::Name),
            QStringLiteral("刷新"));
        // Qt's own buttons, from Qt's catalog, in a failure box as in the
        // key dialog.
        const std::unique_ptr<QMessageBox> box = MakeWarningBox(window.get(), {}, {});
        QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        // The status texts, their numbers in place.
        QTRY_COMPARE(window->statusLabel()->text(), QStringLiteral("总计：0"));
    }

    void chineseStatusCountsAndFailure() {
        language_.emplace(QLocale(QStringLiteral("zh_CN")));
        session_.AnswerAtStart({test::AnsweringDevice("192.168.1.20")});
        const auto window = MakeWindow();
        QTRY_COMPARE(window->statusLabel()->text(), QStringLiteral("总计：1"));
        // The total shows just before "Refresh" comes back; until then the
        // scan still counts as running and its text stays before the counts.
        QTRY_VERIFY(!window->scanRunning() && window->refreshButton()->isEnabled());
        // The counts of a filter that hides rows.
        window->filterField()->setText(QStringLiteral("no such device"));
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("显示：0 / 1"));
        window->filterField()->clear();
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("总计：1"));

        session_.startCode = kNoCaptureAdapter;
        const auto failed = MakeWindow();
        QTRY_COMPARE(failed->statusLabel()->text(), QStringLiteral("扫描未开始"));
        QCOMPARE(prompter_.warnings.size(), 1u);
        QCOMPARE(prompter_.warnings[0].text,
                 QStringLiteral("Quillscan 无法开始扫描。请确认 quillscan-capture 已正确安装。"));
    }

    // The language the program takes at its start comes from the system's
    // locale: the test runs under LANG=zh_CN.UTF-8 and under LANG=C.UTF-8
    // (QUILLSCAN_EXPECTED_LANGUAGE says which).
    void systemLocaleChooses() {
        const QString expected = qEnvironmentVariable("QUILLSCAN_EXPECTED_LANGUAGE");
        if (expected.isEmpty()) {
            QSKIP("run by ctest with a chosen LANG");
        }
        language_.emplace();
        QCOMPARE(language_->language(), expected);
    }
};

}  // namespace quillscan::gui

QTEST_MAIN(quillscan::gui::LanguageTest)
#include "language_test.moc"
