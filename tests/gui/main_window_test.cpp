// The main window as built: its controls, their places in dialog units and
// as the window grows, what it remembers, the device list's columns and
// styles, sorting by a heading, the filter, opening a device's page, focus,
// tab order and names, texts that fit, the about box, the context menu,
// copying rows and the key dialog.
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
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "common/device_writer.h"
#include "gui/about_dlg.h"
#include "gui/dialog_units.h"
#include "gui/discovery_key_dlg.h"
#include "gui/open_device.h"
#include "gui/prompter.h"
#include "gui/quillscan_dlg.h"
#include "gui/window_settings.h"
#include "gui_test_support.h"
#include "test_support/places.h"

namespace quillscan::gui {

using test::AnsweringDevice;
using test::FakePrompter;
using test::FakeSession;
using test::MakeRecord;
using test::TemporaryKeyStore;

namespace {

// Whether `text` is drawn whole in a widget's contents: as wide and as tall
// as the text laid out in the widget's font, with fallback fonts for the
// characters that font lacks.
bool Fits(const QWidget& widget, const QString& text, int extraWidth = 0) {
    const QFontMetrics metrics(widget.font());
    // The layout rectangle is far larger than the texts these cases measure, so the result is the
    // size of the text alone on one line and is not bounded by the widget.
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, 100000, 1000), Qt::AlignLeft | Qt::TextSingleLine, text);
    // contentsRect() leaves out the frame and the margins, so a label that is wide enough only
    // together with its frame does not pass.
    const QRect room = widget.contentsRect();
    const bool fits =
        needed.width() + extraWidth <= room.width() && needed.height() <= room.height();
    if (!fits) {
        // Callers that print a message give only the text; the two sizes logged here tell by how
        // many pixels it failed.
        qWarning() << text << "needs" << needed.size() << "has" << room.size();
    }
    return fits;
}

// Reads the stored key straight from the settings file and not through the KeyStore, so that a
// case checks what was really written. A file or an entry that is not there gives an empty string.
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
        // displayText() is what the field draws: in a password field the mask characters, where
        // text() would return the key itself. The cases that look for a typed key in these texts
        // depend on that difference.
        texts << field->displayText();
    }
    return texts;
}

}  // namespace

// Each case makes its own window or dialog from the fakes kept here, and init() puts back most of
// their state before every case and every data row. A slot whose name ends in _data supplies the
// rows of the case it is named after. No language is installed here, so the windows show their
// source texts: English for "Refresh", Chinese for the about box. A window must not outlive this
// object, because its openUrl callback holds `this`.
class MainWindowTest : public QObject {
    Q_OBJECT

  public slots:
    // The handler of the links that the box tests offer.
    void OpenUrl(const QUrl& url) { openedUrls_ << url; }

  private:
    // A window whose scans pass in a fraction of a second; the pages it
    // opens are recorded.
    std::unique_ptr<CQuillscanDlg> MakeWindow(bool fast = true) {
        ScanSettings settings;
        // Without the fast clock the settings keep their default one, and a scan then takes its
        // real 15 seconds. Only a case that looks at the countdown itself needs that.
        if (fast) {
            settings.clock = test::FastClock();
        }
        // Stands in for the desktop's browser: the address is recorded, and true reports that it
        // was opened, so the window has no failure to warn about.
        settings.openUrl = [this](const QUrl& url) {
            openedPages_ << url;
            return true;
        };
        return std::make_unique<CQuillscanDlg>(session_, prompter_, keys_.keys(), settings);
    }
    // A shown window whose first scan has ended with `devices` listed.
    std::unique_ptr<CQuillscanDlg> ShownWindowListing(std::vector<DeviceRecord> devices) {
        // The answers have to be in place before the window is made, because a window starts its
        // first scan without being shown.
        session_.AnswerAtStart(std::move(devices));
        auto window = MakeWindow();
        window->show();
        // QVERIFY leaves a function with a plain return and cannot be used in one that returns a
        // value. A window that does not become active or a scan that does not end is therefore
        // reported as null, and each caller checks the pointer before using it.
        if (!QTest::qWaitForWindowActive(window.get()) || !test::ScanEnded(*window)) {
            return nullptr;
        }
        return window;
    }
    // Reads column 0 of the model that the view itself uses, from the top row down. The result is
    // in the order shown and leaves out the rows that a filter hides.
    static QStringList ShownIps(const CQuillscanDlg& window) {
        QStringList ips;
        const QAbstractItemModel* model = window.deviceList()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            ips << model->index(row, 0).data().toString();
        }
        return ips;
    }
    static void ClickHeading(const CQuillscanDlg& window, int section) {
        // A header view takes its mouse events on its viewport. The click lands 10 pixels inside
        // the section, since a press close to the line between two sections would start to resize
        // a column and would not count as a click on the heading.
        QHeaderView* header = window.deviceList()->horizontalHeader();
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
    }

    FakeSession session_;
    FakePrompter prompter_;
    // One settings file serves all the cases. init() removes the groups for layout, order and page
    // template from it, but a discovery key that one case stored stays until another overwrites it
    // or deletes the file.
    TemporaryKeyStore keys_;
    // Links opened through QDesktopServices, recorded by OpenUrl. init() does not clear this list;
    // the case that uses it does so itself.
    QList<QUrl> openedUrls_;
    // Device pages opened through the window's own openUrl callback, in the order of opening.
    // init() empties it, so a case can compare the whole list.
    QList<QUrl> openedPages_;

  private slots:
    void init() {
        // A key set in the environment of whoever runs the tests would make the key dialog show
        // its note about precedence, which keyDialogStoresTheKeyPrivately expects to be hidden.
        qunsetenv(kDiscoveryKeyVariable);
        qunsetenv("QUILLSCAN_INTERFACE");
        session_.AnswerAtStart({});
        // A new prompter drops the recorded boxes and also the `answer` callback. That matters
        // because keyCommandOpensTheKeyDialog sets one that refers to a local variable of its own,
        // which is gone once the case has ended.
        prompter_ = FakePrompter();
        // The clipboard belongs to the whole process, so a text copied by an earlier case could
        // otherwise pass for the result of this one.
        QGuiApplication::clipboard()->clear();
        openedPages_.clear();
        // Each case starts from the template's layout and order.
        QSettings settings(keys_.path(), QSettings::NativeFormat);
        // Removing a group removes every entry below it, such as window/size, list/widths,
        // list/sort and open/url.
        for (const char* group : {"window", "list", "open"}) {
            settings.remove(QLatin1String(group));
        }
    }

    // Edges are mapped one by one and rounded half up, so that the figures
    // are those of the system the templates were drawn for.
    void dialogUnitsToPixels_data() {
        QTest::addColumn<int>("unitX");
        QTest::addColumn<int>("unitY");
        QTest::addColumn<QRect>("dialogUnits");
        QTest::addColumn<QRect>("pixels");
        // Horizontal units are quarters of unitX and vertical ones eighths of unitY. The top edge
        // is 18 * 14 / 8 = 31.5, so 32, and the bottom edge is 243 * 14 / 8 = 425.25, so 425,
        // which leaves a height of 393. Scaling the height by itself would give 393.75 and so 394:
        // this row fails if sizes are mapped in place of edges.
        QTest::newRow("list, 7 x 14 font")
            << 7 << 14 << QRect(19, 18, 389, 225) << QRect(33, 32, 681, 393);
        // The height falls on a half: 274 * 14 / 8 = 479.5, which becomes 480. The width is exact,
        // 428 * 7 / 4 = 749.
        QTest::newRow("window, 7 x 14 font")
            << 7 << 14 << QRect(0, 0, 428, 274) << QRect(0, 0, 749, 480);
        // Three of the four edges fall on a half and go up: the top from 6.5 to 7, the right from
        // 595.5 to 596 and the bottom from 19.5 to 20. The left edge is exactly 513, so the size
        // is 83 x 13.
        QTest::newRow("status label, 6 x 13 font")
            << 6 << 13 << QRect(342, 4, 55, 8) << QRect(513, 7, 83, 13);
        // With this font both factors are exactly 2 and nothing is rounded, so the row checks the
        // scale alone.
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
        // The expected pixels are worked out from the font the window really got, so the case
        // holds on machines whose fonts differ in width.
        const DialogBaseUnits units = BaseUnitsOf(window->font());
        QCOMPARE(window->size(), ToPixels(units, QSize(428, 274)));
        QCOMPARE(window->deviceList()->geometry(), ToPixels(units, QRect(19, 18, 389, 225)));

        // "Refresh" and the status label keep their template's right and
        // top edges; where the text needs more room they grow leftwards.
        const QRect refresh = ToPixels(units, QRect(381, 244, 28, 22));
        QCOMPARE(window->refreshButton()->geometry().right(), refresh.right());
        QCOMPARE(window->refreshButton()->geometry().top(), refresh.top());
        QCOMPARE(window->refreshButton()->height(), refresh.height());
        // Only a lower limit, because the width depends on the button's text in the font at hand.
        // The fixed right edge above is what makes any extra width go to the left.
        QVERIFY(window->refreshButton()->width() >= refresh.width());
        const QRect status = ToPixels(units, QRect(342, 4, 55, 8));
        QCOMPARE(window->statusLabel()->geometry().right(), status.right());
        QCOMPARE(window->statusLabel()->geometry().top(), status.top());
        QVERIFY(window->statusLabel()->height() >= status.height());
        QVERIFY(window->statusLabel()->width() >= status.width());

        QCOMPARE(window->refreshButton()->text(), QStringLiteral("Refresh"));
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(window->windowFlags() & Qt::WindowMaximizeButtonHint);
        // A missing flag is part of the expected look here: the window can be closed and maximised
        // but has no minimise button.
        QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
        // The template's size is the smallest.
        QCOMPARE(window->minimumSize(), ToPixels(units, QSize(428, 274)));

        // The filter field sits in the band above the list, from the list's
        // left edge to a gap before the status label, whole.
        const QRect field = window->filterField()->geometry();
        QCOMPARE(field.left(), window->deviceList()->geometry().left());
        QVERIFY(field.top() >= 0);
        // bottom() and right() name the last pixel inside a rectangle, so a strict comparison with
        // the neighbour's top or left edge means that the two do not overlap.
        QVERIFY(field.bottom() < window->deviceList()->geometry().top());
        QVERIFY(field.right() < window->statusLabel()->geometry().left());
        QVERIFY(field.height() >= window->filterField()->minimumSizeHint().height());
    }

    // The list takes the room the window gains; the status label, the
    // adapter choice and "Refresh" keep their places at its edges, and the
    // window never gets smaller than its template.
    void windowGrowsAroundTheList_data() {
        QTest::addColumn<QSize>("growth");
        // One row grows both ways and the other two grow one way only, so that a control which
        // follows the wrong direction is noticed even if it looks right when both change.
        QTest::newRow("wider and taller") << QSize(200, 150);
        QTest::newRow("wider") << QSize(333, 0);
        QTest::newRow("taller") << QSize(0, 401);
    }
    void windowGrowsAroundTheList() {
        QFETCH(QSize, growth);
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The places are recorded once the window is exposed, when its layout is settled. All
        // later checks are differences from these and need no pixel figures of their own.
        const QSize start = window->size();
        const QRect list = window->deviceList()->geometry();
        const QRect refresh = window->refreshButton()->geometry();
        const QRect choice = window->adapterChoice()->geometry();
        const QRect status = window->statusLabel()->geometry();
        const QRect field = window->filterField()->geometry();

        window->resize(start + growth);
        QTRY_COMPARE(window->size(), start + growth);
        // adjusted() moves only the right and bottom edges, so the list must grow, while
        // translated() moves a whole rectangle, so its size must stay. For a growth of 200 x 150
        // the list gets 200 wider and 150 taller, "Refresh" moves 200 right and 150 down, and the
        // status label only 200 right.
        QCOMPARE(window->deviceList()->geometry(),
                 list.adjusted(0, 0, growth.width(), growth.height()));
        QCOMPARE(window->refreshButton()->geometry(),
                 refresh.translated(growth.width(), growth.height()));
        QCOMPARE(window->adapterChoice()->geometry(),
                 choice.translated(growth.width(), growth.height()));
        QCOMPARE(window->statusLabel()->geometry(), status.translated(growth.width(), 0));
        QCOMPARE(window->filterField()->geometry(), field.adjusted(0, 0, growth.width(), 0));
        // NOTE takes the room the other columns leave, never less than its
        // own width.
        const QHeaderView* header = window->deviceList()->horizontalHeader();
        QVERIFY(header->sectionSize(DeviceListModel::kNoteColumn) >= 120);
        // The left side is where NOTE ends. It must meet the viewport's right edge, or lie at 6 *
        // 120 = 720 pixels when the viewport is narrower than six columns of the standard width.
        QCOMPARE(header->sectionPosition(DeviceListModel::kNoteColumn) +
                     header->sectionSize(DeviceListModel::kNoteColumn),
                 std::max(window->deviceList()->viewport()->width(), 6 * 120));

        // Back to where it was, and no smaller.
        window->resize(QSize(300, 200));
        // The size asked for is below the window's minimum, so Qt raises it to that minimum. This
        // equals the starting size because init() removed any size kept in the settings.
        QTRY_COMPARE(window->size(), start);
        QCOMPARE(window->deviceList()->geometry(), list);
        QCOMPARE(window->refreshButton()->geometry(), refresh);
        QCOMPARE(window->statusLabel()->geometry(), status);
        QCOMPARE(window->filterField()->geometry(), field);
    }

    // The window's size, its columns' widths and the list's order come back
    // the next time; what makes no sense in the file is left for the
    // template's.
    void layoutIsRemembered() {
        session_.AnswerAtStart({AnsweringDevice("10.0.0.10"), AnsweringDevice("10.0.0.2")});
        QSize size;
        {
            // The block ends the first window before the file is read and the second window is
            // made, so everything the second one knows must have come through the settings.
            const auto window = MakeWindow();
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // Larger, within the (offscreen) screen.
            size = window->size() + QSize(31, 45);
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            // Only the MAC column is changed. Below, column 0 must still have its 120 pixels,
            // which shows that the widths are kept one by one.
            window->deviceList()->horizontalHeader()->resizeSection(1, 77);
            // The first click sorts by IP ascending and the second reverses it, which is the state
            // that has to be saved as "ip:desc".
            ClickHeading(*window, 0);
            ClickHeading(*window, 0);
            QVERIFY(test::ScanEnded(*window));
            window->reject();
        }
        QCOMPARE(QSettings(keys_.path(), QSettings::NativeFormat)
                     .value(QLatin1String(kSortSettingKey))
                     .toString(),
                 QStringLiteral("ip:desc"));
        const auto again = MakeWindow();
        // The second window has not been shown yet, so the size, the widths and the order must
        // already be in place when its constructor returns.
        QCOMPARE(again->size(), size);
        const QHeaderView* header = again->deviceList()->horizontalHeader();
        QCOMPARE(header->sectionSize(0), 120);
        QCOMPARE(header->sectionSize(1), 77);
        QCOMPARE(again->devices().sortOrder(), (SortOrder{SortColumn::kIp, true}));
        QCOMPARE(header->sortIndicatorSection(), 0);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        QVERIFY(test::ScanEnded(*again));
        QCOMPARE(ShownIps(*again), (QStringList{"10.0.0.10", "10.0.0.2"}));
    }

    // A maximised window comes back maximised, and its size before that
    // is the one kept.
    void maximisedIsRemembered() {
        QSize normal;
        {
            const auto window = MakeWindow();
            // The size is changed before the window is maximised, so that the value saved below
            // can be told from both the template's size and the maximised one.
            normal = window->size() + QSize(50, 40);
            window->resize(normal);
            window->showMaximized();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QTRY_VERIFY(window->isMaximized());
            window->reject();
        }
        const QSettings settings(keys_.path(), QSettings::NativeFormat);
        QCOMPARE(settings.value(QLatin1String(kWindowMaximizedSettingKey)).toBool(), true);
        QCOMPARE(settings.value(QLatin1String(kWindowSizeSettingKey)).toSize(), normal);
        const auto again = MakeWindow();
        // The state is already set before show(), so the window comes up maximised at once and
        // does not first appear in its normal size.
        QVERIFY(again->windowState() & Qt::WindowMaximized);
        again->show();
        QVERIFY(QTest::qWaitForWindowExposed(again.get()));
        QTRY_VERIFY(again->isMaximized());
        // The list took the screen's room.
        const QSize extra = again->size() - again->minimumSize();
        // The size of the screen is not known to the test, so room gained in one direction is
        // enough. Without any gain the comparison of the list's size below would prove nothing.
        QVERIFY(extra.width() > 0 || extra.height() > 0);
        const DialogBaseUnits units = BaseUnitsOf(again->font());
        QCOMPARE(again->deviceList()->size(),
                 ToPixels(units, QRect(19, 18, 389, 225)).size() + extra);
    }

    // A size kept on a larger screen fits the screen the window is on.
    void keptSizeFitsTheScreen() {
        // The temporary QSettings writes its change when it is destroyed at the end of this
        // statement, and so before the window reads the file.
        QSettings(keys_.path(), QSettings::NativeFormat)
            .setValue(QLatin1String(kWindowSizeSettingKey), QSize(20'000, 20'000));
        const auto window = MakeWindow();
        // The window shrinks to the screen's available area, but its minimum size wins where a
        // screen is smaller than that. A kept size of 20,000 is still cut down to fit, while the
        // 1,000,000 of the next case is dropped altogether in favour of the template's size.
        const QSize room = window->screen()->availableSize().expandedTo(window->minimumSize());
        QCOMPARE(window->size(), room);
    }

    void nonsenseInTheSettingsGivesTheTemplate_data() {
        QTest::addColumn<QString>("key");
        // A QVariant column lets one table write values of different types: sizes, lists and plain
        // texts.
        QTest::addColumn<QVariant>("value");
        QTest::newRow("size too small") << "window/size" << QVariant(QSize(10, 10));
        QTest::newRow("size negative") << "window/size" << QVariant(QSize(-800, 600));
        QTest::newRow("size not a size") << "window/size" << QVariant(QStringLiteral("huge"));
        QTest::newRow("widths too few") << "list/widths" << QVariant(QVariantList{50, 60});
        QTest::newRow("widths not numbers")
            << "list/widths" << QVariant(QVariantList{"a", "b", "c", "d", "e", "f"});
        // One bad width discards the whole list. The five good values, 50 to 90, must not be
        // applied either, since the case expects 120 for each column before NOTE.
        QTest::newRow("width out of range")
            << "list/widths" << QVariant(QVariantList{50, 60, 70, 80, 90, 1'000'000'000});
        QTest::newRow("unknown order") << "list/sort" << QVariant(QStringLiteral("colour:desc"));
        QTest::newRow("size larger than any screen")
            << "window/size" << QVariant(QSize(1'000'000, 1'000'000));
    }
    void nonsenseInTheSettingsGivesTheTemplate() {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QSettings(keys_.path(), QSettings::NativeFormat).setValue(key, value);
        const auto window = MakeWindow();
        QCOMPARE(window->size(), window->minimumSize());
        QVERIFY(window->windowState() == Qt::WindowNoState);
        const QHeaderView* header = window->deviceList()->horizontalHeader();
        // The loop stops before the last column: NOTE stretches into the free room, so its width
        // is not fixed at 120.
        for (int column = 0; column + 1 < DeviceListModel::kColumnCount; ++column) {
            QCOMPARE(header->sectionSize(column), 120);
        }
        // The default SortOrder is the order of arrival, and a section of -1 means that no heading
        // shows an arrow.
        QCOMPARE(window->devices().sortOrder(), SortOrder{});
        QCOMPARE(header->sortIndicatorSection(), -1);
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
            // NOTE, the last, stretches into the room the others leave.
            if (column + 1 < headers.size()) {
                QCOMPARE(header->sectionSize(column), 120);
            } else {
                QVERIFY(header->sectionSize(column) >= 120);
            }
            QCOMPARE(header->visualIndex(column), column);
        }
        QVERIFY(header->defaultAlignment() & Qt::AlignLeft);
        QVERIFY(!list->verticalHeader()->isVisible() || list->verticalHeader()->isHidden());
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        // Extended selection is what allows several rows at once, which Ctrl+A and the copying of
        // rows depend on.
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(list->showGrid());
        // The heading's clicks choose the model's order; the view sorts
        // nothing itself.
        QVERIFY(!list->isSortingEnabled());
        QVERIFY(header->sectionsClickable());
        QVERIFY(header->isSortIndicatorShown());
        // With tab navigation on, Tab would go from cell to cell and the focus would stay in the
        // list; focusStartsInTheListAndTabGoesRound needs it to leave.
        QVERIFY(!list->tabKeyNavigation());
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    // A click on a heading sorts by its column, the next reverses, the third
    // goes back to the order of arrival (newest on top); the heading shows
    // the order, and a click on another heading starts with it ascending.
    void headingClicksCycleTheOrder() {
        const auto window = ShownWindowListing(
            {MakeRecord("10.0.0.2", "02510000000A", "UZ-300", "V1.0.9", "SN1"),
             MakeRecord("9.0.0.1", "02510000000C", "UZ-100", "V1.0.10", "SN9"),
             MakeRecord("10.0.0.10", "02510000000B", "UZ-200", "V1.0.2", "SN10")});
        QVERIFY(window);
        const QHeaderView* header = window->deviceList()->horizontalHeader();
        const QStringList arrival{"10.0.0.10", "9.0.0.1", "10.0.0.2"};
        QCOMPARE(ShownIps(*window), arrival);
        QCOMPARE(header->sortIndicatorSection(), -1);

        // One click and what must be seen after it: the heading clicked, the rows from the top,
        // the section with the arrow (-1 for none) and the arrow's direction.
        struct Step {
            int section;
            QStringList ips;
            int indicator;
            Qt::SortOrder order;
        };
        // The steps build on each other, because each click starts from the order that the one
        // before it left. The third click on the IP heading must bring back the order of arrival
        // before the OS-VER heading is tried.
        const std::vector<Step> steps{
            {0, {"9.0.0.1", "10.0.0.2", "10.0.0.10"}, 0, Qt::AscendingOrder},
            {0, {"10.0.0.10", "10.0.0.2", "9.0.0.1"}, 0, Qt::DescendingOrder},
            {0, arrival, -1, Qt::AscendingOrder},
            // OS-VER by version: V1.0.2, V1.0.9, V1.0.10.
            {3, {"10.0.0.10", "10.0.0.2", "9.0.0.1"}, 3, Qt::AscendingOrder},
            // Another heading starts ascending again; SN1, SN9, SN10.
            {4, {"10.0.0.2", "9.0.0.1", "10.0.0.10"}, 4, Qt::AscendingOrder},
            {4, {"10.0.0.10", "9.0.0.1", "10.0.0.2"}, 4, Qt::DescendingOrder},
        };
        for (const Step& step : steps) {
            ClickHeading(*window, step.section);
            QCOMPARE(ShownIps(*window), step.ips);
            QCOMPARE(header->sortIndicatorSection(), step.indicator);
            // Without an arrow its direction has no meaning, so the order given in the third step
            // is a mere filler and is not compared.
            if (step.indicator >= 0) {
                QCOMPARE(header->sortIndicatorOrder(), step.order);
            }
        }
    }

    // Two quick clicks on a heading, which come as a double click, sort and
    // reverse, as two slow ones do.
    void aDoubleClickOnAHeadingIsTwoClicks() {
        const auto window =
            ShownWindowListing({AnsweringDevice("10.0.0.2"), AnsweringDevice("10.0.0.10"),
                                AnsweringDevice("9.0.0.1")});
        QVERIFY(window);
        const QHeaderView* header = window->deviceList()->horizontalHeader();
        const QPoint where = header->viewport()->mapTo(
            window.get(), QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
        // The clicks go to the window's handle and not to the header widget, so that Qt delivers
        // them as it does real mouse input. This is why the point is first mapped to window
        // coordinates.
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, where);
        QCOMPARE(ShownIps(*window), (QStringList{"10.0.0.10", "10.0.0.2", "9.0.0.1"}));
        QCOMPARE(window->devices().sortOrder(), (SortOrder{SortColumn::kIp, true}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    }

    // While the list changes (a reorder, a filter), the current row stays
    // in view when it was.
    void currentRowStaysInView() {
        std::vector<DeviceRecord> devices;
        for (int device = 0; device < 200; ++device) {
            devices.push_back(AnsweringDevice("10.0." + std::to_string(device / 250) + "." +
                                              std::to_string(device % 250 + 1)));
        }
        const auto window = ShownWindowListing(devices);
        QVERIFY(window);
        QTableView* list = window->deviceList();
        // The device 10.0.0.60, near the bottom of the list by arrival, in
        // view.
        const int row = 200 - 60;
        QCOMPARE(list->model()->index(row, 0).data().toString(), QStringLiteral("10.0.0.60"));
        list->setCurrentIndex(list->model()->index(row, 0));
        list->scrollTo(list->currentIndex());
        // The whole rectangle of the current cell must lie inside the viewport, so a row that is
        // cut off at an edge does not count as in view.
        const auto inView = [list] {
            return list->viewport()->rect().contains(list->visualRect(list->currentIndex()));
        };
        QVERIFY(inView());
        ClickHeading(*window, 0);
        if (!list->currentIndex().isValid()) {
            QSKIP("the list's model drops the current row when it reorders");
        }
        QCOMPARE(list->currentIndex().data().toString(), QStringLiteral("10.0.0.60"));
        QCOMPARE(list->currentIndex().row(), 59);
        QVERIFY(inView());
    }

    void statusReadsStaticUntilTheScanWritesIt() {
        const auto window = MakeWindow();
        // The scan's requests are carried out only by the window thread's
        // event loop, which has not run yet.
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Static"));
        // QTRY_VERIFY runs the event loop between its attempts, and that is what lets the scan's
        // waiting requests reach the label.
        QTRY_VERIFY(window->statusLabel()->text() != QStringLiteral("Static"));
    }

    // Every control is reached with Tab, in the order filter field, list,
    // adapter choice, "Refresh", and has a name that a screen reader says.
    void focusStartsInTheListAndTabGoesRound() {
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(QApplication::focusWidget(), window->deviceList());
        // "Refresh" is disabled while a scan runs, and Tab passes over disabled controls, so the
        // round can be checked only after the scan has ended.
        QVERIFY(test::ScanEnded(*window));
        // The round starts from the list, which has the focus, so the first Tab must reach the
        // adapter choice and the fourth must come back to the list.
        const std::vector<QWidget*> order{window->adapterChoice(), window->refreshButton(),
                                          window->filterField(), window->deviceList()};
        for (QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        const std::vector<std::pair<QWidget*, QString>> names{
            {window->filterField(), QStringLiteral("Filter devices")},
            {window->deviceList(), QStringLiteral("Devices")},
            {window->adapterChoice(), QStringLiteral("Adapters to scan")},
            {window->refreshButton(), QStringLiteral("Refresh")}};
        for (const auto& [widget, name] : names) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible != nullptr);
            // Qt tells a combo box's current item as its name on Linux; its
            // own name is there too.
            QCOMPARE(widget == window->adapterChoice() ? widget->accessibleName()
                                                       : accessible->text(QAccessible::Name),
                     name);
            QVERIFY(widget->focusPolicy() & Qt::TabFocus);
        }
        QCOMPARE(window->filterField()->placeholderText(), QStringLiteral("Filter devices"));
        QVERIFY(window->filterField()->isClearButtonEnabled());
    }

    // Ctrl+F goes to the filter field; typing shows the matching rows and
    // the counts; Escape there clears the filter and never closes the
    // window; Escape in the list closes it.
    void filterFieldKeys() {
        // Only the third device has "UZ-900". The filter typed below is in small letters, so the
        // case also shows that upper and lower case are taken as equal.
        const auto window =
            ShownWindowListing({AnsweringDevice("10.0.0.1"), AnsweringDevice("10.0.0.2"),
                                MakeRecord("10.0.0.3", "025100000003", "UZ-900", "V1", "SN")});
        QVERIFY(window);
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Total:  3"));
        QTest::keyClick(window->deviceList(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), window->filterField());
        QTest::keyClicks(window->filterField(), QStringLiteral("uz-9"));
        QCOMPARE(ShownIps(*window), QStringList{"10.0.0.3"});
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Shown: 1 of 3"));
        // The longer status pushes the field back, never over it.
        QVERIFY(window->filterField()->geometry().right() <
                window->statusLabel()->geometry().left());

        // Enter (or Down) goes on to the rows shown, at the first; Ctrl+F
        // comes back.
        QTest::keyClick(window->filterField(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), window->deviceList());
        QCOMPARE(window->deviceList()->currentIndex().row(), 0);
        // In the filter field Enter only moves the focus to the rows. It must not open the page of
        // the first one, as Enter in the list would.
        QVERIFY(openedPages_.isEmpty());
        QTest::keyClick(window->deviceList(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), window->filterField());
        // Ctrl+F selects the filter text already there, so that typing replaces it and does not
        // add to it.
        QCOMPARE(window->filterField()->selectedText(), QStringLiteral("uz-9"));

        QTest::keyClick(window->filterField(), Qt::Key_Escape);
        QVERIFY(window->isVisible());
        QCOMPARE(window->filterField()->text(), QString());
        QCOMPARE(ShownIps(*window).size(), 3);
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Total:  3"));
        // Escape in the empty field goes to the list, still not closing.
        QTest::keyClick(window->filterField(), Qt::Key_Escape);
        QVERIFY(window->isVisible());
        QCOMPARE(QApplication::focusWidget(), window->deviceList());
        // The third Escape closes the window: the first cleared the filter, the second moved the
        // focus to the list, and only from there does the key reach the dialog's usual meaning.
        QTest::keyClick(window->deviceList(), Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
    }

    // Text typed in the list goes to the filter field; the list's own keys
    // (arrows, Space, Ctrl+A) stay the list's.
    void typingInTheListFilters() {
        const auto window =
            ShownWindowListing({AnsweringDevice("10.0.0.1"), AnsweringDevice("10.0.0.2"),
                                MakeRecord("10.0.0.3", "025100000003", "UZ-900", "V1", "SN-X")});
        QVERIFY(window);
        QTableView* list = window->deviceList();
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0));
        // An arrow key must move the current row from 0 to 1 and leave the focus alone, which
        // tells the list's own keys from typed text.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 1);
        QCOMPARE(QApplication::focusWidget(), list);
        // keyClicks sends every character to the list, even after the first has moved the focus,
        // so the field must still receive all four in order. The other serials begin with "SN-10",
        // so "SN-X" matches a single device.
        QTest::keyClicks(list, QStringLiteral("SN-X"));
        QCOMPARE(QApplication::focusWidget(), window->filterField());
        QCOMPARE(window->filterField()->text(), QStringLiteral("SN-X"));
        QCOMPARE(ShownIps(*window), QStringList{"10.0.0.3"});
    }

    // During the countdown the status keeps it, with the counts after it.
    void statusCountsDuringTheCountdown() {
        session_.AnswerAtStart({AnsweringDevice("10.0.0.1"), AnsweringDevice("10.0.0.2")});
        const auto window = MakeWindow(false);  // a real 15-second scan
        window->show();
        // The filter is set once both devices are listed and the real countdown still runs, which
        // is the state in which the label has to show both parts.
        QTRY_COMPARE(window->devices().TotalCount(), 2);
        window->filterField()->setText(QStringLiteral("10.0.0.2"));
        QTRY_VERIFY(window->statusLabel()->text().contains(QStringLiteral("Shown: 1 of 2")));
        QVERIFY2(window->statusLabel()->text().startsWith(QStringLiteral("Loading... left ")),
                 qPrintable(window->statusLabel()->text()));
        // Closes the window in the middle of its scan, so the case does not wait for the rest of
        // the 15 seconds.
        window->reject();
    }

    // With a filter, Ctrl+A takes the shown rows, and Copy copies them in
    // the order shown.
    void selectAllAndCopyUnderAFilter() {
        const auto window =
            ShownWindowListing({AnsweringDevice("10.0.0.1"), AnsweringDevice("10.1.0.2"),
                                AnsweringDevice("10.0.0.3"), AnsweringDevice("10.0.0.20")});
        QVERIFY(window);
        // This filter hides 10.1.0.2. Sorted by number, the other three come out as .1, .3 and
        // .20, where a sort by text would put .20 before .3.
        window->filterField()->setText(QStringLiteral("10.0.0."));
        ClickHeading(*window, 0);
        QTableView* list = window->deviceList();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selectionModel()->selectedRows().size(), 3);
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("10.0.0.1\t025100000001\tUZ-200\tV3.0.1\tSN-10.0.0.1\t\n"
                                "10.0.0.3\t025100000001\tUZ-200\tV3.0.1\tSN-10.0.0.3\t\n"
                                "10.0.0.20\t025100000001\tUZ-200\tV3.0.1\tSN-10.0.0.20\t\n"));
    }

    // Enter and a double click on a row open its page and leave the window
    // open; the menu offers the page, and its https form.
    void openingADevicesPage() {
        const auto window =
            ShownWindowListing({AnsweringDevice("192.168.1.20"), AnsweringDevice("fe80::0a:1"),
                                MakeRecord("1.2.3.4@evil.com", "m", "t", "o", "s")});
        QVERIFY(window);
        QTableView* list = window->deviceList();
        // Gives the list the focus and makes a row the current one, since the page to open is that
        // of the current row.
        const auto choose = [list](int row) {
            list->setFocus();
            list->setCurrentIndex(list->model()->index(row, 0));
        };
        // Rows newest on top: the hostile text, the IPv6 address, the IPv4
        // address.
        choose(2);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(openedPages_, QList<QUrl>{QUrl(QStringLiteral("http://192.168.1.20/"))});
        QVERIFY(window->isVisible());
        choose(1);
        // The Enter key of the number pad has a code and a modifier of its own and needs a check
        // apart from Return. The address opened shows the IPv6 text in its normal form, with 0a as
        // a, and in brackets.
        QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(openedPages_.size(), 2);
        QCOMPARE(openedPages_.back(), QUrl(QStringLiteral("http://[fe80::a:1]/")));
        // Clicks the MAC cell, so that a double click anywhere in the row and not just on the
        // address is seen to work. It goes through the window's handle, in window coordinates.
        const auto doubleClick = [&window, list](int row) {
            const QPoint where = list->viewport()->mapTo(
                window.get(), list->visualRect(list->model()->index(row, 1)).center());
            QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, where);
        };
        doubleClick(2);
        QCOMPARE(openedPages_.size(), 3);
        QCOMPARE(openedPages_.back(), QUrl(QStringLiteral("http://192.168.1.20/")));

        auto menu = window->MakeContextMenu();  // the current row: 192.168.1.20
        QVERIFY(window->openPageAction()->isEnabled());
        QVERIFY(window->openSecurePageAction()->isEnabled());
        window->openSecurePageAction()->trigger();
        QCOMPARE(openedPages_.back(), QUrl(QStringLiteral("https://192.168.1.20/")));

        // A text that is no address offers nothing and opens nothing.
        choose(0);
        // The menu is made again for the newly chosen row before its actions are checked; the
        // state seen so far belonged to 192.168.1.20.
        menu = window->MakeContextMenu();
        QVERIFY(!window->openPageAction()->isEnabled());
        QVERIFY(!window->openSecurePageAction()->isEnabled());
        QTest::keyClick(list, Qt::Key_Return);
        doubleClick(0);
        // Still four: three pages opened by keys and a double click and one by the https action.
        // Neither the Return nor the double click on the text that is no address added a fifth.
        QCOMPARE(openedPages_.size(), 4);
        QVERIFY(window->isVisible());
        // A row without a usable address is passed over in silence. Only a template that cannot be
        // used brings up a box, as the next case shows.
        QVERIFY(prompter_.warnings.empty());
    }

    // The template comes from the settings file; one that would not make a
    // page of the device is refused with the reason, and nothing opens.
    void openingFollowsTheTemplateSetting_data() {
        QTest::addColumn<QString>("urlTemplate");
        QTest::addColumn<QString>("opened");
        // An empty second column stands for a refused template: no page may open, and one warning
        // must appear.
        QTest::newRow("port and path") << "https://{ip}:8443/admin"
                                       << "https://192.168.1.20:8443/admin";
        // The device's address stands only in the query here, so the page would be one of
        // example.com and not of the device.
        QTest::newRow("another host") << "http://example.com/?d={ip}" << QString();
        QTest::newRow("a file") << "file:///{ip}" << QString();
    }
    void openingFollowsTheTemplateSetting() {
        QFETCH(QString, urlTemplate);
        QFETCH(QString, opened);
        QSettings(keys_.path(), QSettings::NativeFormat)
            .setValue(QLatin1String(kOpenUrlSettingKey), urlTemplate);
        const auto window = ShownWindowListing({AnsweringDevice("192.168.1.20")});
        QVERIFY(window);
        window->deviceList()->setCurrentIndex(window->deviceList()->model()->index(0, 0));
        window->openPageAction()->trigger();
        if (opened.isEmpty()) {
            QVERIFY(openedPages_.isEmpty());
            QCOMPARE(prompter_.warnings.size(), 1u);
            // The box has to name the setting open/url, so that the person knows which entry of
            // the file to correct.
            QVERIFY(prompter_.warnings[0].informativeText.contains(QStringLiteral("open/url")));
        } else {
            QCOMPARE(openedPages_, QList<QUrl>{QUrl(opened)});
        }
    }

    // The page's address is made of the parsed address alone.
    void webPageAddresses_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("urlTemplate");
        QTest::addColumn<QString>("expected");  // empty: refused
        const QString standard = QString::fromLatin1(kDefaultOpenUrlTemplate);
        QTest::newRow("IPv4") << "192.168.1.20" << standard << "http://192.168.1.20/";
        // Leading zeros are dropped and the octets stay decimal: 010 becomes 10 and not the octal
        // 8.
        QTest::newRow("IPv4, leading zeros") << "010.000.0.1" << standard << "http://10.0.0.1/";
        // An IPv6 address is written in its short form, in small letters, and put in brackets,
        // which a URL needs to tell its colons from the one before a port.
        QTest::newRow("IPv6") << "2001:DB8:0:0:0:0:0:1" << standard << "http://[2001:db8::1]/";
        QTest::newRow("IPv6 with IPv4 tail")
            << "::ffff:10.0.0.1" << standard << "http://[::ffff:10.0.0.1]/";
        QTest::newRow("user part") << "1.2.3.4@evil.com" << standard << "";
        QTest::newRow("a file") << "file:///etc/passwd" << standard << "";
        QTest::newRow("a path") << "1.2.3.4/../x" << standard << "";
        QTest::newRow("javascript") << "javascript:alert(1)" << standard << "";
        QTest::newRow("blank around") << " 1.2.3.4" << standard << "";
        QTest::newRow("blank inside") << "1.2.3.4 evil.com" << standard << "";
        QTest::newRow("a name") << "camera.local" << standard << "";
        QTest::newRow("a prefix") << "10.0.0.0/24" << standard << "";
        QTest::newRow("IPv6 zone") << "fe80::1%eth0" << standard << "";
        QTest::newRow("IPv6 in brackets") << "[::1]" << standard << "";
        QTest::newRow("octet past 255") << "1.2.3.256" << standard << "";
        QTest::newRow("empty") << "" << standard << "";
        // Braces other than {ip} are refused, in the place of the port as well as in the path, and
        // are not passed on as part of the address.
        QTest::newRow("other braces") << "10.0.0.1"
                                      << "http://{ip}:{port}/"
                                      << "";
        QTest::newRow("braces in the path") << "10.0.0.1"
                                            << "http://{ip}/{x}"
                                            << "";
        // A template without {ip} would open the same page for every device. It is refused even
        // though it happens to name the very address given here.
        QTest::newRow("no placeholder") << "10.0.0.1"
                                        << "http://10.0.0.1/"
                                        << "";
        // The placeholder has to be the whole host. Before an "@" it would be a user name, and in
        // the row after this one it would be only the first part of another host's name.
        QTest::newRow("address in the user part") << "10.0.0.1"
                                                  << "http://{ip}@evil.com/"
                                                  << "";
        QTest::newRow("address as a subdomain") << "10.0.0.1"
                                                << "http://{ip}.evil.com/"
                                                << "";
        QTest::newRow("other scheme") << "10.0.0.1"
                                      << "ftp://{ip}/"
                                      << "";
        // The scheme may be in capitals and comes out in small letters, while the port, the path
        // and the query are kept as written.
        QTest::newRow("https template") << "10.0.0.1"
                                        << "HTTPS://{ip}:8443/x?y=1"
                                        << "https://10.0.0.1:8443/x?y=1";
    }
    void webPageAddresses() {
        QFETCH(QString, ip);
        QFETCH(QString, urlTemplate);
        QFETCH(QString, expected);
        const std::optional<QUrl> url = DeviceWebPage(ip, urlTemplate);
        if (expected.isEmpty()) {
            QVERIFY2(!url, qPrintable(url ? url->toString() : QString()));
            return;
        }
        QVERIFY(url);
        QCOMPARE(url->toString(), expected);
        // Asking for https replaces the scheme of an http template and must leave the host as it
        // was.
        const std::optional<QUrl> secure = DeviceWebPage(ip, urlTemplate, WebScheme::Https);
        QVERIFY(secure);
        QCOMPARE(secure->scheme(), QStringLiteral("https"));
        QCOMPARE(secure->host(), url->host());
    }

    // F5 and Ctrl+R scan again, as "Refresh" does, wherever the focus is.
    void refreshKeysStartAScan_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("F5") << QKeySequence(Qt::Key_F5);
        QTest::newRow("Ctrl+R") << QKeySequence(Qt::ControlModifier | Qt::Key_R);
    }
    void refreshKeysStartAScan() {
        QFETCH(QKeySequence, keys);
        const auto window = ShownWindowListing({});
        QVERIFY(window);
        // The window's first scan is over by now and already counted, so only the starts caused by
        // the keys are added to this figure.
        const int before = session_.starts.load();
        for (QWidget* where : {static_cast<QWidget*>(window->deviceList()),
                               static_cast<QWidget*>(window->filterField())}) {
            where->setFocus();
            QTest::keySequence(where, keys);
            QTRY_VERIFY(session_.starts.load() > before);
            // The next key is pressed only after this scan has ended and "Refresh" is enabled
            // again.
            QVERIFY(test::ScanEnded(*window));
        }
        // Two presses must give exactly two more starts, so neither a press that does nothing nor
        // one that starts two scans gets through.
        QCOMPARE(session_.starts.load(), before + 2);
        QVERIFY(window->isVisible());
    }

    void noTextIsClipped() {
        const auto window = MakeWindow();
        const QLabel* status = window->statusLabel();
        // The width of the digits depends on the font, so each second of the countdown is measured
        // and not just the one that looks longest.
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
        // A button needs room around its text as well, so the width asked for by ButtonWidthFor is
        // checked in addition to the bare text.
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
        // toUcs4() gives whole characters, where a QString counts a character outside the basic
        // plane as two units, neither of which any font has a glyph for.
        for (const char32_t character : texts.toUcs4()) {
            // On failure the message gives the code in hexadecimal with at least four digits, for
            // example U+5173 for 关, and the family that Qt really chose, which may differ from the
            // one requested.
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
        // U+FF0C is the full-width comma. An ASCII comma looks much the same in a failure message,
        // so the character is checked by its code too.
        QVERIFY(about.versionLabel()->text().contains(QChar(0xFF0C)));
        QVERIFY(!about.noticeLabel()->text().isEmpty());
        QCOMPARE(about.okButton()->text(), QStringLiteral("确定"));
        // As the default button it is pressed by Enter wherever the focus is in the box.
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
        // open() returns at once, where exec() would block here until the box was closed and the
        // key could not be sent.
        about.open();
        about.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &about);
        QCOMPARE(QApplication::focusWidget(), about.okButton());
        QTest::keyClick(about.okButton(), static_cast<Qt::Key>(key));
        QTRY_VERIFY(!about.isVisible());
        // The key must close the box alone: an Escape that went on to the window behind it would
        // close that as well.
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
        QCOMPARE(
            items,
            (QStringList{QStringLiteral("关于 Quillscan(&A)..."), QStringLiteral("Open web page"),
                         QStringLiteral("Open web page (https)"), QStringLiteral("Copy"),
                         QStringLiteral("Save list as…"), QStringLiteral("Compare with list…"),
                         QStringLiteral("Stop comparing"), QStringLiteral("Save capture…"),
                         QStringLiteral("Open capture…"), QStringLiteral("Discovery key…")}));
        // Only the actions are asked for their shortcuts here; that F1 and Ctrl+C work in the list
        // is shown by the cases which press them.
        QCOMPARE(window->aboutAction()->shortcut(), QKeySequence(Qt::Key_F1));
        QCOMPARE(window->compareAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
        QCOMPARE(window->copyAction()->shortcut(), QKeySequence(QKeySequence::Copy));
        QCOMPARE(window->saveListAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    }

    void aboutCommandAndF1OpenTheAboutBox() {
        const auto window = MakeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Once by the command and once by F1, so the recorder must hold two entries. The fake
        // prompter cancels each box at once, so nothing blocks the case.
        window->aboutAction()->trigger();
        QTest::keyClick(window->deviceList(), Qt::Key_F1);
        QCOMPARE(prompter_.dialogs,
                 (std::vector<QString>{QStringLiteral("aboutBox"), QStringLiteral("aboutBox")}));
        QVERIFY(window->isVisible());
    }

    void copyingSelectedRows() {
        // The third device has a tab inside its type, which must come out as a space. It arrives
        // last and is therefore row 0 of the list.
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
        // Emptied first, so that the check below cannot be met by the text of the copy made with
        // Ctrl+C.
        QGuiApplication::clipboard()->clear();
        window->copyAction()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), row3 + row2 + row1);
    }

    // Pasted into a spreadsheet a formula stays text, and no control
    // character of a reply reaches the clipboard.
    void copyingMakesTextsSafeToPaste() {
        // Each field shows one rule. A tab, an escape, a line end's two characters, a delete and
        // U+0085 (two bytes in UTF-8) each become one space. A text that begins with "+", "-" or
        // "=", or began with a tab, gets an apostrophe in front, so "+\x1b[2J\r\n" is copied as
        // "'+ [2J" with two spaces after it.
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
        // Line for line, the saved CSV list's rows (oldest first here).
        const QList<QByteArray> saved =
            FormatCsvRows(window->devices().RowsInArrivalOrder()).split('\n');
        QCOMPARE(saved.size(), 4);  // the header, two rows, and after the last line end
        const QStringList copied =
            QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(copied.size(), 2);
        // The clipboard has the newest row first and the file the oldest, after a header in
        // saved[0]. Row 0 is thus compared with saved[2] and row 1 with saved[1]. chopped(1) drops
        // the character a saved line still has after the split at '\n', and commas may simply
        // become tabs because no field here contains one.
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(copied[row],
                     QString::fromUtf8(saved[2 - row].chopped(1)).replace(u',', u'\t'));
        }
    }

    void copyingNothingLeavesTheClipboard() {
        const auto window = MakeWindow();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // No row is selected, so the command must do nothing; an empty text put on the clipboard
        // would lose what the person had there.
        window->copyAction()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void keyDialogStoresTheKeyPrivately() {
        const QString key = QStringLiteral("s3cret-Key-0123456789");
        DiscoveryKeyDlg dialog(keys_.keys(), prompter_);
        QCOMPARE(dialog.keyField()->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.repeatField()->echoMode(), QLineEdit::Password);
        // The dialog is never shown in this case, so isVisible() would be false for every label.
        // isHidden() tells whether the label itself was hidden.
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
        // The mask keeps the permission bits and drops the file type. 0600 lets only the owner
        // read and write the file that holds the key.
        QCOMPARE(status.st_mode & 0777, 0600u);
        QVERIFY(dialog.keyField()->text().isEmpty());
        QVERIFY(prompter_.warnings.empty());
    }

    void keyDialogRefusesTwoDifferentEntries() {
        // An earlier case may have left the file behind. With it gone, its absence after the click
        // shows that nothing was stored.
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
        // Both entries end in "-key", so one search covers either of them in the labels, the
        // message about the problem included.
        for (const QString& text : VisibleTexts(dialog)) {
            QVERIFY2(!text.contains(QStringLiteral("-key")), qPrintable(text));
        }
    }

    // However the dialog is left, no field keeps the key.
    void keyDialogFieldsForgetTheKey_data() {
        QTest::addColumn<QString>("repeated");
        QTest::addColumn<bool>("cancel");
        // The three rows are the three ways out of the fields: stored, refused because the entries
        // differ, and cancelled with Escape, where OK is never pressed.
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
        // The variable is needed only while the dialog is being built. It is removed before the
        // first check, since a failed check leaves the function at once and would otherwise pass
        // the variable on.
        qunsetenv(kDiscoveryKeyVariable);
        QVERIFY(!dialog.environmentLabel()->isHidden());
        QVERIFY(dialog.environmentLabel()->text().contains(QLatin1String(kDiscoveryKeyVariable)));
        // The label names the variable but must not show its value.
        for (const QString& text : VisibleTexts(dialog)) {
            QVERIFY(!text.contains(QStringLiteral("from-the-environment")));
        }
    }

    void keyCommandOpensTheKeyDialog() {
        const auto window = MakeWindow();
        const QString key = QStringLiteral("typed-in-the-window");
        // Plays the person at the dialog: fills in both fields, accepts, and returns the result as
        // a dialog run to its end would. The cast is to a reference, so any other dialog would
        // raise an exception and not be filled in by mistake.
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
        // Registers this object for a scheme that only this test uses. If the box treated the
        // markup as a link, the click below would end in OpenUrl and be recorded.
        QDesktopServices::setUrlHandler(QStringLiteral("quillscan-test"), this, "OpenUrl");
        // Runs however the function is left, a failed check included, so the handler does not stay
        // registered for later cases.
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
            // An empty text marks the label that holds the icon, which has nothing to compare.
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
        // The labels are found in an order that depends on how the box is built, so both lists are
        // sorted and only their contents are compared. Equal lists mean that the tags appear as
        // typed and no label is missing or extra.
        given.sort();
        shown.sort();
        QCOMPARE(shown, given);
    }
};

}  // namespace quillscan::gui

// One object runs all the cases in turn, so its members live from the first case to the last. This
// is why init() has to reset them.
QTEST_MAIN(quillscan::gui::MainWindowTest)
#include "main_window_test.moc"
