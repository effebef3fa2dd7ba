// The main window as built: its controls, their places in dialog units, the
// device list's columns and styles, focus and tab order, texts that fit,
// the about box, the context menu, copying rows and the key dialog.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

#include <memory>

#include "common/device_writer.h"
#include "gui/about_dlg.h"
#include "gui/dialog_units.h"
#include "gui/discovery_key_dlg.h"
#include "gui/prompter.h"
#include "gui/quillscan_dlg.h"
#include "gui_test_support.h"
#include "test_support/places.h"

namespace quillscan::gui {

using test::AnsweringDevice;
using test::FakePrompter;
using test::FakeSession;
using test::TemporaryKeyStore;

namespace {

// Whether `text` is drawn whole in a widget's contents: as wide and as tall
// as the text laid out in the widget's font, with fallback fonts for the
// characters that font lacks.
bool Fits(const QWidget& widget, const QString& text, int extraWidth = 0) {
    const QFontMetrics metrics(widget.font());
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, 100000, 1000), Qt::AlignLeft | Qt::TextSingleLine, text);
    const QRect room = widget.contentsRect();
    const bool fits =
        needed.width() + extraWidth <= room.width() && needed.height() <= room.height();
    if (!fits) {
        qWarning() << text << "needs" << needed.size() << "has" << room.size();
    }
    return fits;
}

QString ExpectedSettingsKey(const QString& path) {
    return QSettings(path, QSettings::NativeFormat)
        .value(QStringLiteral("discoveryKey"))
        .toString();
}

// Every text a person sees in `dialog`.
QStringList VisibleTexts(const QWidget& dialog) {
    QStringList texts{dialog.windowTitle()};
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        texts << label->text();
    }
    for (const QLineEdit* field : dialog.findChildren<QLineEdit*>()) {
        texts << field->displayText();
    }
    return texts;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  public slots:
    // The handler of the links that the box tests offer.
    void OpenUrl(const QUrl& url) { openedUrls_ << url; }

  private:
    // A window whose scans pass in a fraction of a second.
    std::unique_ptr<CQuillscanDlg> MakeWindow() {
        ScanSettings settings;
        settings.clock = test::FastClock();
        return std::make_unique<CQuillscanDlg>(session_, prompter_, keys_.keys(), settings);
    }

    FakeSession session_;
    FakePrompter prompter_;
    TemporaryKeyStore keys_;
    QList<QUrl> openedUrls_;

  private slots:
    void init() {
        qunsetenv(kDiscoveryKeyVariable);
        qunsetenv("QUILLSCAN_INTERFACE");
        session_.AnswerAtStart({});
        prompter_ = FakePrompter();
        QGuiApplication::clipboard()->clear();
    }

    // Edges are mapped one by one and rounded half up, so that the figures
    // are those of the system the templates were drawn for.
    void dialogUnitsToPixels_data() {
        QTest::addColumn<int>("unitX");
        QTest::addColumn<int>("unitY");
        QTest::addColumn<QRect>("dialogUnits");
        QTest::addColumn<QRect>("pixels");
        QTest::newRow("list, 7 x 14 font")
            << 7 << 14 << QRect(19, 18, 389, 225) << QRect(33, 32, 681, 393);
        QTest::newRow("window, 7 x 14 font")
            << 7 << 14 << QRect(0, 0, 428, 274) << QRect(0, 0, 749, 480);
        QTest::newRow("status label, 6 x 13 font")
            << 6 << 13 << QRect(342, 4, 55, 8) << QRect(513, 7, 83, 13);
        QTest::newRow("Refresh, 8 x 16 font")
            << 8 << 16 << QRect(381, 244, 28, 22) << QRect(762, 488, 56, 44);
    }
    void dialogUnitsToPixels() {
        QFETCH(int, unitX);
        QFETCH(int, unitY);
        QFETCH(QRect, dialogUnits);
        QFETCH(QRect, pixels);
        QCOMPARE(ToPixels(DialogBaseUnits{unitX, unitY}, dialogUnits), pixels);
    }

    void windowFollowsItsTemplate() {
        const auto window = MakeWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("Quillscan"));
        QCOMPARE(window->font().pointSize(), 9);
        QVERIFY(!window->windowIcon().isNull());
        const DialogBaseUnits units = BaseUnitsOf(window->font());
        QCOMPARE(window->size(), ToPixels(units, QSize(428, 274)));
        QCOMPARE(window->deviceList()->geometry(), ToPixels(units, QRect(19, 18, 389, 225)));

        // "Refresh" and the status label keep their template's right and
        // top edges; where the text needs more room they grow leftwards.
        const QRect refresh = ToPixels(units, QRect(381, 244, 28, 22));
        QCOMPARE(window->refreshButton()->geometry().right(), refresh.right());
        QCOMPARE(window->refreshButton()->geometry().top(), refresh.top());
        QCOMPARE(window->refreshButton()->height(), refresh.height());
        QVERIFY(window->refreshButton()->width() >= refresh.width());
        const QRect status = ToPixels(units, QRect(342, 4, 55, 8));
        QCOMPARE(window->statusLabel()->geometry().right(), status.right());
        QCOMPARE(window->statusLabel()->geometry().top(), status.top());
        QVERIFY(window->statusLabel()->height() >= status.height());
        QVERIFY(window->statusLabel()->width() >= status.width());

        QCOMPARE(window->refreshButton()->text(), QStringLiteral("Refresh"));
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    void controlsKeepTheirPlacesOnResize() {
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QRect list = window->deviceList()->geometry();
        const QRect refresh = window->refreshButton()->geometry();
        const QRect status = window->statusLabel()->geometry();
        for (const QSize size : {window->size() + QSize(200, 150), QSize(300, 200)}) {
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            QCOMPARE(window->deviceList()->geometry(), list);
            QCOMPARE(window->refreshButton()->geometry(), refresh);
            QCOMPARE(window->statusLabel()->geometry(), status);
        }
    }

    void deviceListColumnsAndStyles() {
        const auto window = MakeWindow();
        const QTableView* list = window->deviceList();
        const QHeaderView* header = list->horizontalHeader();
        const QStringList headers{QStringLiteral("IP"),      QStringLiteral("MAC"),
                                  QStringLiteral("UZ-TYPE"), QStringLiteral("OS-VER"),
                                  QStringLiteral("SN"),      QStringLiteral("NOTE")};
        QCOMPARE(header->count(), headers.size());
        for (int column = 0; column < headers.size(); ++column) {
            QCOMPARE(list->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
            QCOMPARE(header->sectionSize(column), 120);
            QCOMPARE(header->visualIndex(column), column);
        }
        QVERIFY(header->defaultAlignment() & Qt::AlignLeft);
        QVERIFY(!list->verticalHeader()->isVisible() || list->verticalHeader()->isHidden());
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(list->showGrid());
        QVERIFY(!list->isSortingEnabled());
        QVERIFY(!header->sectionsClickable());
        QVERIFY(!list->tabKeyNavigation());
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    void headerClickDoesNotSort() {
        session_.AnswerAtStart({AnsweringDevice("10.0.0.1"), AnsweringDevice("10.0.0.3"),
                                AnsweringDevice("10.0.0.2")});
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(test::ScanEnded(*window));
        QHeaderView* header = window->deviceList()->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
        QCoreApplication::processEvents();
        const QAbstractItemModel* model = window->deviceList()->model();
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("10.0.0.2"));
        QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("10.0.0.3"));
        QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("10.0.0.1"));
    }

    void statusReadsStaticUntilTheScanWritesIt() {
        const auto window = MakeWindow();
        // The scan's requests are carried out only by the window thread's
        // event loop, which has not run yet.
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Static"));
        QTRY_VERIFY(window->statusLabel()->text() != QStringLiteral("Static"));
    }

    void focusStartsInTheListAndTabGoesToTheChoiceAndRefresh() {
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(QApplication::focusWidget(), window->deviceList());
        QVERIFY(test::ScanEnded(*window));
        QTest::keyClick(window->deviceList(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window->adapterChoice());
        QTest::keyClick(window->adapterChoice(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window->refreshButton());
        QTest::keyClick(window->refreshButton(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window->deviceList());
    }

    void noTextIsClipped() {
        const auto window = MakeWindow();
        const QLabel* status = window->statusLabel();
        for (int secondsLeft = 15; secondsLeft >= 1; --secondsLeft) {
            const QString countdown = QStringLiteral("Loading... left %1s").arg(secondsLeft);
            QVERIFY2(Fits(*status, countdown), qPrintable(countdown));
        }
        for (const QString& text :
             {QStringLiteral("Static"), QStringLiteral("Loading..."), QStringLiteral("Total:  0"),
              QStringLiteral("Scan did not start"), QStringLiteral("Total:  50000"),
              QStringLiteral("Total:  1000000")}) {
            QVERIFY2(Fits(*status, text), qPrintable(text));
        }
        const QPushButton* refresh = window->refreshButton();
        QVERIFY(ButtonWidthFor(*refresh, refresh->text()) <= refresh->width());
        QVERIFY(Fits(*refresh, refresh->text()));

        const CAboutDlg about(window.get());
        for (const QLabel* label : {about.versionLabel(), about.noticeLabel()}) {
            QVERIFY2(Fits(*label, label->text()), qPrintable(label->text()));
        }
        QVERIFY(ButtonWidthFor(*about.okButton(), about.okButton()->text()) <=
                about.okButton()->width());
    }

    // The setup installs a font with the Chinese characters of the about
    // box and of the menu; no character may be drawn as a missing glyph.
    void chineseTextsHaveGlyphs() {
        const QFont font = ChineseDialogFont();
        const QFontMetrics metrics(font);
        const QString texts = QString::fromUtf8(kAboutCaption) +
                              QString::fromUtf8(kAboutVersionText) +
                              QString::fromUtf8(kAboutNotice) + QString::fromUtf8(kAboutOkText) +
                              QString::fromUtf8(kAboutCommandText);
        for (const char32_t character : texts.toUcs4()) {
            QVERIFY2(metrics.inFontUcs4(character),
                     qPrintable(QStringLiteral("U+%1 in %2")
                                    .arg(static_cast<uint>(character), 4, 16, QLatin1Char('0'))
                                    .arg(QFontInfo(font).family())));
        }
    }

    void aboutBoxTexts() {
        const auto window = MakeWindow();
        CAboutDlg about(window.get());
        QCOMPARE(about.windowTitle(), QStringLiteral("关于 Quillscan"));
        // The full version, as --version gives it.
        QCOMPARE(about.versionLabel()->text(),
                 QStringLiteral("Quillscan，" QUILLSCAN_VERSION " 版"));
        QVERIFY(about.versionLabel()->text().contains(QChar(0xFF0C)));
        QVERIFY(!about.noticeLabel()->text().isEmpty());
        QCOMPARE(about.okButton()->text(), QStringLiteral("确定"));
        QVERIFY(about.okButton()->isDefault());
        QVERIFY(!about.iconLabel()->pixmap().isNull());
        QVERIFY(!about.windowIcon().isNull());
        QVERIFY(!(about.windowFlags() & Qt::WindowMinimizeButtonHint));
    }

    void aboutBoxClosesOnItsButtonAndOnEscape_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter on 确定") << static_cast<int>(Qt::Key_Return);
        QTest::newRow("Escape") << static_cast<int>(Qt::Key_Escape);
    }
    void aboutBoxClosesOnItsButtonAndOnEscape() {
        QFETCH(int, key);
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        CAboutDlg about(window.get());
        about.open();
        about.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &about);
        QCOMPARE(QApplication::focusWidget(), about.okButton());
        QTest::keyClick(about.okButton(), static_cast<Qt::Key>(key));
        QTRY_VERIFY(!about.isVisible());
        QVERIFY(window->isVisible());
    }

    void contextMenuItems() {
        const auto window = MakeWindow();
        const std::unique_ptr<QMenu> menu = window->MakeContextMenu();
        QStringList items;
        for (const QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                items << action->text();
            }
        }
        QCOMPARE(items,
                 (QStringList{QStringLiteral("关于 Quillscan(&A)..."), QStringLiteral("Copy"),
                              QStringLiteral("Save list as…"), QStringLiteral("Discovery key…")}));
        QCOMPARE(window->aboutAction()->shortcut(), QKeySequence(Qt::Key_F1));
        QCOMPARE(window->copyAction()->shortcut(), QKeySequence(QKeySequence::Copy));
        QCOMPARE(window->saveListAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    }

    void aboutCommandAndF1OpenTheAboutBox() {
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->aboutAction()->trigger();
        QTest::keyClick(window->deviceList(), Qt::Key_F1);
        QCOMPARE(prompter_.dialogs,
                 (std::vector<QString>{QStringLiteral("aboutBox"), QStringLiteral("aboutBox")}));
        QVERIFY(window->isVisible());
    }

    void copyingSelectedRows() {
        session_.AnswerAtStart({AnsweringDevice("10.0.0.1"), AnsweringDevice("10.0.0.2"),
                                test::MakeRecord("10.0.0.3", "025100000003", "UZ-300\tPro",
                                                 "V4.0.2", "UZ0000000003")});
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QVERIFY(test::ScanEnded(*window));
        QTableView* list = window->deviceList();
        QCOMPARE(list->model()->rowCount(), 3);

        // Rows 2 and 0, selected in that order, copy in list order.
        list->selectionModel()->select(list->model()->index(2, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->selectionModel()->select(list->model()->index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        // A tab inside a field would start a new column when pasted. These
        // devices have no place: their NOTE is empty.
        const QString row3 =
            QStringLiteral("10.0.0.3\t025100000003\tUZ-300 Pro\tV4.0.2\tUZ0000000003\t\n");
        const QString row1 =
            QStringLiteral("10.0.0.1\t025100000001\tUZ-200\tV3.0.1\tSN-10.0.0.1\t\n");
        const QString row2 =
            QStringLiteral("10.0.0.2\t025100000001\tUZ-200\tV3.0.1\tSN-10.0.0.2\t\n");
        QCOMPARE(QGuiApplication::clipboard()->text(), row3 + row1);

        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selectionModel()->selectedRows().size(), 3);
        QGuiApplication::clipboard()->clear();
        window->copyAction()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), row3 + row2 + row1);
    }

    // Pasted into a spreadsheet a formula stays text, and no control
    // character of a reply reaches the clipboard.
    void copyingMakesTextsSafeToPaste() {
        session_.AnswerAtStart(
            {test::MakeRecord("10.0.0.4", "\tX", "+\x1b[2J\r\n", "-1\x7f\xc2\x85",
                              "=HYPERLINK(\"http://x/\",\"y\")")});
        const auto window = MakeWindow();
        QVERIFY(test::ScanEnded(*window));
        QTableView* list = window->deviceList();
        list->selectAll();
        window->copyAction()->trigger();
        // Texts with control bytes are no genuine reply's: NOTE says so, as
        // a saved list does.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("10.0.0.4\t' X\t'+ [2J  \t'-1  \t'=HYPERLINK(\"http://x/\",\"y\")\t"
                                "(unreadable: wrong discovery key?)\n"));
    }

    // Copy and "Save list as" carry the same columns: NOTE too, which says
    // where each device answered.
    void copyingCarriesTheColumnsOfASavedList() {
        session_.adapters = quillscan::test::kScannedAdapters;
        session_.onStart = [this] {
            session_.table.AddIfNew(test::MakeRecord("192.168.1.20", "m1", "t1", "o1", "s1"),
                                    MakeInterfaceName("eth1"));
            session_.table.AddIfNew(test::MakeRecord("172.16.0.5", "m2", "t2", "o2", "s2"),
                                    MakeInterfaceName("eth1"));
            return kDiscoveryStarted;
        };
        const auto window = MakeWindow();
        QVERIFY(test::ScanEnded(*window));
        window->deviceList()->selectAll();
        window->copyAction()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("172.16.0.5\tm2\tt2\to2\ts2\teth1 (other subnet)\n"
                                "192.168.1.20\tm1\tt1\to1\ts1\teth1\n"));
        // Line for line, the saved CSV list's rows, newest first as listed.
        const QList<QByteArray> saved =
            FormatCsvRows(window->devices().RowsInArrivalOrder()).split('\n');
        QCOMPARE(saved.size(), 4);  // the header, two rows, and after the last line end
        const QStringList copied =
            QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(copied.size(), 2);
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(copied[row],
                     QString::fromUtf8(saved[2 - row].chopped(1)).replace(u',', u'\t'));
        }
    }

    void copyingNothingLeavesTheClipboard() {
        const auto window = MakeWindow();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        window->copyAction()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void keyDialogStoresTheKeyPrivately() {
        const QString key = QStringLiteral("s3cret-Key-0123456789");
        DiscoveryKeyDlg dialog(keys_.keys(), prompter_);
        QCOMPARE(dialog.keyField()->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.repeatField()->echoMode(), QLineEdit::Password);
        QVERIFY(dialog.environmentLabel()->isHidden());
        QTest::keyClicks(dialog.keyField(), key);
        QTest::keyClicks(dialog.repeatField(), key);
        for (const QString& text : VisibleTexts(dialog)) {
            QVERIFY2(!text.contains(QStringLiteral("s3cret")), qPrintable(text));
        }
        dialog.buttons()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), static_cast<int>(QDialog::Accepted));
        QCOMPARE(ExpectedSettingsKey(keys_.path()), key);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(keys_.path()).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, 0600u);
        QVERIFY(dialog.keyField()->text().isEmpty());
        QVERIFY(prompter_.warnings.empty());
    }

    void keyDialogRefusesTwoDifferentEntries() {
        QFile::remove(keys_.path());
        DiscoveryKeyDlg dialog(keys_.keys(), prompter_);
        dialog.show();
        QTest::keyClicks(dialog.keyField(), QStringLiteral("first-key"));
        QTest::keyClicks(dialog.repeatField(), QStringLiteral("other-key"));
        dialog.buttons()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(dialog.isVisible());
        QVERIFY(!QFile::exists(keys_.path()));
        QVERIFY(!dialog.problemLabel()->isHidden());
        QVERIFY(dialog.keyField()->text().isEmpty());
        QVERIFY(dialog.repeatField()->text().isEmpty());
        for (const QString& text : VisibleTexts(dialog)) {
            QVERIFY2(!text.contains(QStringLiteral("-key")), qPrintable(text));
        }
    }

    // However the dialog is left, no field keeps the key.
    void keyDialogFieldsForgetTheKey_data() {
        QTest::addColumn<QString>("repeated");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("stored") << QStringLiteral("s3cret-typed") << false;
        QTest::newRow("entries differ") << QStringLiteral("s3cret-other") << false;
        QTest::newRow("cancelled") << QStringLiteral("s3cret-typed") << true;
    }
    void keyDialogFieldsForgetTheKey() {
        QFETCH(QString, repeated);
        QFETCH(bool, cancel);
        DiscoveryKeyDlg dialog(keys_.keys(), prompter_);
        dialog.show();
        QTest::keyClicks(dialog.keyField(), QStringLiteral("s3cret-typed"));
        QTest::keyClicks(dialog.repeatField(), repeated);
        if (cancel) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
        } else {
            dialog.buttons()->button(QDialogButtonBox::Ok)->click();
        }
        QCOMPARE(dialog.keyField()->text(), QString());
        QCOMPARE(dialog.repeatField()->text(), QString());
    }

    void keyDialogSaysTheEnvironmentTakesPrecedence() {
        qputenv(kDiscoveryKeyVariable, "from-the-environment");
        const DiscoveryKeyDlg dialog(keys_.keys(), prompter_);
        qunsetenv(kDiscoveryKeyVariable);
        QVERIFY(!dialog.environmentLabel()->isHidden());
        QVERIFY(dialog.environmentLabel()->text().contains(QLatin1String(kDiscoveryKeyVariable)));
        for (const QString& text : VisibleTexts(dialog)) {
            QVERIFY(!text.contains(QStringLiteral("from-the-environment")));
        }
    }

    void keyCommandOpensTheKeyDialog() {
        const auto window = MakeWindow();
        const QString key = QStringLiteral("typed-in-the-window");
        prompter_.answer = [&key](QDialog& dialog) {
            auto& keyDialog = dynamic_cast<DiscoveryKeyDlg&>(dialog);
            keyDialog.keyField()->setText(key);
            keyDialog.repeatField()->setText(key);
            keyDialog.accept();
            return keyDialog.result();
        };
        window->discoveryKeyAction()->trigger();
        QCOMPARE(prompter_.dialogs, std::vector<QString>{QStringLiteral("discoveryKeyDialog")});
        QCOMPARE(ExpectedSettingsKey(keys_.path()), key);
    }

    void warningBoxHasItsIconButtonAndCause() {
        const std::unique_ptr<QMessageBox> box = MakeWarningBox(
            nullptr, QStringLiteral("To make sure WinPcap.exe is installed properly"),
            QStringLiteral("the cause"));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->text(), QStringLiteral("To make sure WinPcap.exe is installed properly"));
        QCOMPARE(box->informativeText(), QStringLiteral("the cause"));
        QCOMPARE(box->windowTitle(), QCoreApplication::applicationName());
    }

    // A box shows its texts as they are: what looks like markup (in a
    // file's name, in a system's message) is neither rendered nor a link.
    void boxTextsShowLiterally_data() {
        QTest::addColumn<bool>("question");
        QTest::newRow("warning") << false;
        QTest::newRow("question") << true;
    }
    void boxTextsShowLiterally() {
        QFETCH(bool, question);
        const QString text = QStringLiteral("<b>list</b>.csv");
        const QString informative =
            QStringLiteral("<a href=\"quillscan-test:opened\">yyyyyyyyyyyy</a>\n<i>second</i>");
        QDesktopServices::setUrlHandler(QStringLiteral("quillscan-test"), this, "OpenUrl");
        const auto unsetHandler = qScopeGuard(
            [] { QDesktopServices::unsetUrlHandler(QStringLiteral("quillscan-test")); });
        openedUrls_.clear();
        const std::unique_ptr<QMessageBox> box = question
                                                     ? MakeQuestionBox(nullptr, text, informative)
                                                     : MakeWarningBox(nullptr, text, informative);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));

        QStringList shown;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisible()) {
                continue;  // the icon
            }
            // What the label shows, as it tells a screen reader.
            shown << QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
            // A click where a link's text would begin.
            QTest::mouseClick(
                label, Qt::LeftButton, {},
                label->contentsRect().topLeft() + QPoint(4, label->fontMetrics().height() / 2));
        }
        QCOMPARE(openedUrls_, QList<QUrl>{});
        QStringList given{text, informative};
        given.sort();
        shown.sort();
        QCOMPARE(shown, given);
    }
};

}  // namespace quillscan::gui

QTEST_MAIN(quillscan::gui::MainWindowTest)
#include "main_window_test.moc"
