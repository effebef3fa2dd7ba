// The window compared with an inventory, and the recording of its last scan:
// "Compare with list…" and "Stop comparing" (each device's state in NOTE,
// the missing devices greyed, the label in NOTE's tooltip, the counts in the
// status, the filter by state, a saved list that loads back as the next
// inventory, a file refused with its line, the file remembered), then "Save
// capture…" and "Open capture…" (a recording saved and listed again, its
// refusals).
#include <QAbstractItemModel>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QScopeGuard>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture_file_support.h"
#include "common/capture_devices.h"
#include "common/inventory.h"
#include "gui/list_file.h"
#include "gui/quillscan_dlg.h"
#include "gui/window_settings.h"
#include "gui_test_support.h"
#include "quillscan/capture_recording.h"

namespace quillscan::gui {

using test::AnsweringDevice;
using test::FakePrompter;
using test::FakeSession;
using test::TemporaryKeyStore;

namespace {

// Three devices answer: one as the inventory has it, one whose address
// changed, and one the inventory does not know; a fourth one of the
// inventory stays silent.
const QByteArray kInventory =
    "IP,SN,LABEL\r\n"
    "10.0.0.1,SN-10.0.0.1,Door\r\n"
    "10.0.0.9,SN-10.0.0.2,\r\n"
    "10.0.0.50,SN-SILENT,Gate 大门\r\n";

// A device with a MAC of its own: the ip's last number decides it.
DeviceRecord Device(const std::string& ip) {
    const std::string last = ip.substr(ip.rfind('.') + 1);
    return test::MakeRecord(ip, "0251000000" + std::string(last.size() < 2 ? "0" : "") + last,
                            "UZ-200", "V3.0.1", "SN-" + ip);
}

std::vector<DeviceRecord> Answering() {
    return {Device("10.0.0.1"), Device("10.0.0.2"), Device("10.0.0.3")};
}

// The status after a scan of `count` devices, with the comparison's counts.
QString Status(int count, const QString& counts = {}) {
    QString text = QString::asprintf(ScanJobText(kTotalFormat).toUtf8().constData(), count);
    return counts.isEmpty() ? text : text + QStringLiteral("  ") + counts;
}

void Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The row of the shown list whose IP is `ip`; -1 when none is.
int RowOf(const QAbstractItemModel& list, const QString& ip) {
    for (int row = 0; row < list.rowCount(); ++row) {
        if (list.index(row, 0).data().toString() == ip) {
            return row;
        }
    }
    return -1;
}

QString NoteOf(const QAbstractItemModel& list, const QString& ip, int role = Qt::DisplayRole) {
    const int row = RowOf(list, ip);
    return row < 0 ? QStringLiteral("<no row>")
                   : list.index(row, DeviceListModel::kNoteColumn).data(role).toString();
}

}  // namespace

class CompareWindowTest : public QObject {
    Q_OBJECT

  private:
    // A window whose first scan has ended with `devices` listed.
    std::unique_ptr<CQuillscanDlg> WindowListing(std::vector<DeviceRecord> devices,
                                                 std::shared_ptr<CaptureRecording> recording = {}) {
        session_.AnswerAtStart(std::move(devices));
        ScanSettings settings;
        settings.clock = test::FastClock();
        settings.period = std::chrono::seconds(1);
        settings.recording = std::move(recording);
        auto window = std::make_unique<CQuillscanDlg>(session_, prompter_, keys_->keys(),
                                                      std::move(settings));
        return test::ScanEnded(*window) ? std::move(window) : nullptr;
    }
    [[nodiscard]] QString Path(const QString& name) const { return folder_->filePath(name); }
    // Compares `window` with the inventory file `name` through the menu's
    // command and its open dialog.
    void CompareWith(CQuillscanDlg& window, const QString& name) {
        prompter_.openAnswer = [path = Path(name)] { return path; };
        window.compareAction()->trigger();
    }

    FakeSession session_;
    FakePrompter prompter_;
    std::optional<TemporaryKeyStore> keys_;
    std::optional<QTemporaryDir> folder_;

  private slots:
    void init() {
        session_.ReleaseStart();
        session_.AnswerAtStart({});
        prompter_ = FakePrompter();
        keys_.emplace();
        folder_.emplace();
        QVERIFY(folder_->isValid());
        Put(Path(QStringLiteral("inventory.csv")), kInventory);
    }
    void cleanup() {
        folder_.reset();
        keys_.reset();
    }

    // Each device's state leads its NOTE; the missing one is listed with the
    // inventory's texts, greyed; the label is in NOTE's tooltip.
    void statesInTheList_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("greyed");
        QTest::addColumn<QString>("label");
        QTest::newRow("present") << "10.0.0.1"
                                 << "present" << false << "Door";
        QTest::newRow("changed") << "10.0.0.2"
                                 << "IP was 10.0.0.9" << false << "";
        QTest::newRow("new") << "10.0.0.3"
                             << "new" << false << "";
        QTest::newRow("missing") << "10.0.0.50"
                                 << "missing" << true << "Gate 大门";
    }
    void statesInTheList() {
        QFETCH(QString, ip);
        QFETCH(QString, note);
        QFETCH(bool, greyed);
        QFETCH(QString, label);
        const auto window = WindowListing(Answering());
        QVERIFY(window);
        CompareWith(*window, QStringLiteral("inventory.csv"));
        QVERIFY(prompter_.warnings.empty());
        QVERIFY(window->comparing());
        const QAbstractItemModel& list = *window->deviceList()->model();
        QCOMPARE(list.rowCount(), 4);
        QCOMPARE(NoteOf(list, ip), note);
        const int row = RowOf(list, ip);
        for (int column = 0; column < DeviceListModel::kColumnCount; ++column) {
            const QVariant colour = list.index(row, column).data(Qt::ForegroundRole);
            QCOMPARE(colour.isValid(), greyed);
            if (greyed) {
                QCOMPARE(colour.value<QColor>(),
                         QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
            }
        }
        const QString tip = NoteOf(list, ip, Qt::ToolTipRole);
        QCOMPARE(tip.contains(label), true);
        QCOMPARE(tip.contains(QStringLiteral("Inventory label")), !label.isEmpty());
        // The missing device keeps the inventory's texts.
        if (greyed) {
            QCOMPARE(list.index(row, kSerialNumberColumn).data().toString(),
                     QStringLiteral("SN-SILENT"));
        }
    }

    // The status counts each state after the scan's total; the filter finds
    // rows by state; "Stop comparing" brings back the plain list.
    void countsFilterAndStop() {
        const auto window = WindowListing(Answering());
        QVERIFY(window);
        QVERIFY(!window->stopComparingAction()->isEnabled());
        CompareWith(*window, QStringLiteral("inventory.csv"));
        QVERIFY(window->stopComparingAction()->isEnabled());
        QCOMPARE(window->statusLabel()->text(),
                 Status(3, QStringLiteral("1 present, 1 changed, 1 missing, 1 new")));
        window->filterField()->setText(QStringLiteral("MISSING"));
        const QAbstractItemModel& list = *window->deviceList()->model();
        QCOMPARE(list.rowCount(), 1);
        QCOMPARE(list.index(0, 0).data().toString(), QStringLiteral("10.0.0.50"));
        QVERIFY(window->statusLabel()->text().startsWith(QStringLiteral("Shown: 1 of 4")));
        window->filterField()->setText(QStringLiteral("IP was"));
        QCOMPARE(list.rowCount(), 1);
        QCOMPARE(list.index(0, 0).data().toString(), QStringLiteral("10.0.0.2"));
        window->filterField()->clear();

        window->stopComparingAction()->trigger();
        QVERIFY(!window->comparing());
        QCOMPARE(list.rowCount(), 3);
        QCOMPARE(RowOf(list, QStringLiteral("10.0.0.50")), -1);
        QCOMPARE(NoteOf(list, QStringLiteral("10.0.0.1")), QString());
        QCOMPARE(window->statusLabel()->text(), Status(3));
        QCOMPARE(LoadInventoryPath(keys_->path()), QString());
    }

    // Sorting by NOTE sorts on the states.
    void sortingByNoteUsesTheState() {
        const auto window = WindowListing(Answering());
        QVERIFY(window);
        CompareWith(*window, QStringLiteral("inventory.csv"));
        window->deviceList()->horizontalHeader()->sectionClicked(DeviceListModel::kNoteColumn);
        const QAbstractItemModel& list = *window->deviceList()->model();
        QStringList notes;
        for (int row = 0; row < list.rowCount(); ++row) {
            notes << list.index(row, DeviceListModel::kNoteColumn).data().toString();
        }
        QCOMPARE(notes, (QStringList{QStringLiteral("IP was 10.0.0.9"), QStringLiteral("missing"),
                                     QStringLiteral("new"), QStringLiteral("present")}));
    }

    // A list saved while comparing holds each state and label, and loads
    // back as the next inventory: compared again, the devices that answered
    // are present and the silent one still missing, with its label.
    void savedListIsTheNextInventory_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("CSV") << "next.csv";
        QTest::newRow("JSON") << "next.json";
    }
    void savedListIsTheNextInventory() {
        QFETCH(QString, name);
        const auto window = WindowListing(Answering());
        QVERIFY(window);
        CompareWith(*window, QStringLiteral("inventory.csv"));
        prompter_.saveAnswer = [path = Path(name)](QString& /*selectedFilter*/) { return path; };
        window->saveListAction()->trigger();
        QVERIFY(prompter_.warnings.empty());
        QFile saved(Path(name));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        if (name.endsWith(QLatin1String(".csv"))) {
            QVERIFY(bytes.startsWith("IP,MAC,UZ-TYPE,OS-VER,SN,NOTE,LABEL,INVENTORY\r\n"));
            QVERIFY(bytes.contains(",Door,present\r\n"));
            QVERIFY(bytes.contains(",changed: IP was 10.0.0.9\r\n"));
        } else {
            QVERIFY(bytes.contains("\"state\": \"missing\""));
            QVERIFY(bytes.contains("\"label\": \"Door\""));
        }

        const InventoryLoad load = LoadInventory(Path(name));
        if (const auto* error = std::get_if<InventoryError>(&load)) {
            QFAIL(qPrintable(InventoryErrorText(*error)));
        }
        CompareWith(*window, name);
        QVERIFY(prompter_.warnings.empty());
        QCOMPARE(window->statusLabel()->text(),
                 Status(3, QStringLiteral("3 present, 0 changed, 1 missing, 0 new")));
        const QAbstractItemModel& list = *window->deviceList()->model();
        QCOMPARE(list.rowCount(), 4);
        QVERIFY(NoteOf(list, QStringLiteral("10.0.0.50"), Qt::ToolTipRole).contains(u"Gate 大门"));
        QVERIFY(NoteOf(list, QStringLiteral("10.0.0.1"), Qt::ToolTipRole).contains(u"Door"));
    }

    // Copied rows carry the state and the label as a saved list does.
    void copiedRowsCarryTheState() {
        const auto window = WindowListing(Answering());
        QVERIFY(window);
        CompareWith(*window, QStringLiteral("inventory.csv"));
        const QAbstractItemModel& list = *window->deviceList()->model();
        window->deviceList()->selectRow(RowOf(list, QStringLiteral("10.0.0.50")));
        QCOMPARE(window->SelectedRowsText(),
                 QStringLiteral("10.0.0.50\t\t\t\tSN-SILENT\t\tGate 大门\tmissing\n"));
    }

    // A file that is not an inventory is refused with its line and reason;
    // the comparison in place stays as it was.
    void badFileIsRefused() {
        const auto window = WindowListing(Answering());
        QVERIFY(window);
        CompareWith(*window, QStringLiteral("inventory.csv"));
        Put(Path(QStringLiteral("twice.csv")),
            "IP,SN\r\n10.0.0.1,SN-A\r\n10.0.0.2,SN-B\r\n10.0.0.3,SN-A\r\n");
        CompareWith(*window, QStringLiteral("twice.csv"));
        QCOMPARE(prompter_.warnings.size(), std::size_t{1});
        QVERIFY(prompter_.warnings[0].text.contains(QStringLiteral("twice.csv")));
        QVERIFY2(prompter_.warnings[0].informativeText.startsWith(QStringLiteral("line 4")),
                 qPrintable(prompter_.warnings[0].informativeText));
        QVERIFY(window->inventoryPath().endsWith(QStringLiteral("inventory.csv")));
        QCOMPARE(window->deviceList()->model()->rowCount(), 4);
        QVERIFY(LoadInventoryPath(keys_->path()).endsWith(QStringLiteral("inventory.csv")));
    }

    // The file is remembered and compared with at the next start; one that
    // no longer loads is named in the status's tooltip, without a box.
    void fileIsRemembered() {
        {
            const auto window = WindowListing(Answering());
            QVERIFY(window);
            CompareWith(*window, QStringLiteral("inventory.csv"));
        }
        {
            const auto window = WindowListing(Answering());
            QVERIFY(window);
            QVERIFY(window->comparing());
            QTRY_COMPARE(window->deviceList()->model()->rowCount(), 4);
            QVERIFY(window->statusLabel()->text().contains(QStringLiteral("1 missing")));
        }
        QVERIFY(QFile::remove(Path(QStringLiteral("inventory.csv"))));
        const auto window = WindowListing(Answering());
        QVERIFY(window);
        QVERIFY(!window->comparing());
        QVERIFY(prompter_.warnings.empty());
        QVERIFY2(window->statusLabel()->toolTip().contains(QStringLiteral("inventory.csv")),
                 qPrintable(window->statusLabel()->toolTip()));
        QCOMPARE(window->deviceList()->model()->rowCount(), 3);
    }

    // A new scan lists the devices again and compares them when it ends.
    void nextScanComparesAgain() {
        const auto window = WindowListing(Answering());
        QVERIFY(window);
        CompareWith(*window, QStringLiteral("inventory.csv"));
        session_.AnswerAtStart({Device("10.0.0.1")});
        window->refreshAction()->trigger();
        QVERIFY(test::ScanEnded(*window));
        QTRY_COMPARE(window->statusLabel()->text(),
                     Status(1, QStringLiteral("1 present, 0 changed, 2 missing, 0 new")));
        QCOMPARE(window->deviceList()->model()->rowCount(), 3);
    }

    // "Save capture…" writes the recording of the last scan as pcapng; it
    // is offered only once something was recorded.
    void saveCapture() {
        auto recording = std::make_shared<CaptureRecording>();
        const auto window = WindowListing({}, recording);
        QVERIFY(window);
        {
            const auto menu = window->MakeContextMenu();
            QVERIFY(!window->saveCaptureAction()->isEnabled());
        }
        recording->Add("eth0", FrameDirection::Sent, quillscan::test::RequestFrame());
        recording->Add("eth0", FrameDirection::Received,
                       quillscan::test::ReplyFrame(quillscan::test::Device(1)));
        {
            const auto menu = window->MakeContextMenu();
            QVERIFY(window->saveCaptureAction()->isEnabled());
        }
        const QString path = Path(QStringLiteral("scan.pcapng"));
        prompter_.saveAnswer = [path](QString& /*selectedFilter*/) { return path; };
        window->saveCaptureAction()->trigger();
        QVERIFY(prompter_.warnings.empty());
        QVERIFY(prompter_.saveDialogs.back().startPath.endsWith(
            QStringLiteral("/quillscan-capture.pcapng")));
        // A pcapng file (its section header block first) whose reply lists
        // the device.
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.read(4), QByteArray("\x0a\x0d\x0d\x0a", 4));
        const CaptureDevices devices =
            ReadCaptureDevices(std::filesystem::path(QFile::encodeName(path).toStdString()),
                               KeyAnswer(std::string(quillscan::test::kKey)));
        QCOMPARE(devices.outcome, CaptureDevices::Outcome::Read);
        QCOMPARE(devices.rows.size(), std::size_t{1});
        QCOMPARE(devices.rows[0].texts[kIpColumn], QStringLiteral("10.1.0.1"));

        // A new scan starts a new recording.
        window->refreshAction()->trigger();
        QVERIFY(test::ScanEnded(*window));
        QCOMPARE(recording->Summary().frames, std::size_t{0});
    }

    // A name that cannot be written is refused with the reason.
    void saveCaptureRefused() {
        auto recording = std::make_shared<CaptureRecording>();
        const auto window = WindowListing({}, recording);
        QVERIFY(window);
        recording->Add("eth0", FrameDirection::Sent, quillscan::test::RequestFrame());
        const auto menu = window->MakeContextMenu();
        const QString path = Path(QStringLiteral("no-such-folder/scan.pcapng"));
        prompter_.saveAnswer = [path](QString& /*selectedFilter*/) { return path; };
        window->saveCaptureAction()->trigger();
        QCOMPARE(prompter_.warnings.size(), std::size_t{1});
        QVERIFY(prompter_.warnings[0].text.contains(QStringLiteral("scan.pcapng")));
        QVERIFY(!prompter_.warnings[0].informativeText.isEmpty());
        QVERIFY(!QFile::exists(path));
    }

    // A recording saved and opened again lists its devices as the scan
    // would, first reply per IP in arrival order, with the adapter, and the
    // comparison applies to them.
    void openCaptureListsItsDevices() {
        qputenv("QUILLSCAN_DISCOVERY_KEY",
                QByteArray(quillscan::test::kKey.data(), quillscan::test::kKey.size()));
        const auto unset = qScopeGuard([] { qunsetenv("QUILLSCAN_DISCOVERY_KEY"); });
        CaptureRecording recording;
        recording.Add("eth0", FrameDirection::Sent, quillscan::test::RequestFrame());
        for (const int device : {1, 2, 1, 3}) {
            recording.Add(device == 3 ? "eth1" : "eth0", FrameDirection::Received,
                          quillscan::test::ReplyFrame(quillscan::test::Device(device)));
        }
        const QString path = Path(QStringLiteral("recorded.pcapng"));
        QVERIFY(!SaveCaptureFile(recording,
                                 std::filesystem::path(QFile::encodeName(path).toStdString())));

        const auto window = WindowListing({AnsweringDevice("10.9.9.9")});
        QVERIFY(window);
        prompter_.openAnswer = [path] { return path; };
        window->openCaptureAction()->trigger();
        QVERIFY2(prompter_.warnings.empty(),
                 qPrintable(prompter_.warnings.empty() ? QString()
                                                       : prompter_.warnings[0].informativeText));
        const QAbstractItemModel& list = *window->deviceList()->model();
        QCOMPARE(list.rowCount(), 3);
        // Newest on top, as a scan lists them.
        QCOMPARE(list.index(0, 0).data().toString(), QStringLiteral("10.1.0.3"));
        QCOMPARE(list.index(2, 0).data().toString(), QStringLiteral("10.1.0.1"));
        QCOMPARE(list.index(0, DeviceListModel::kNoteColumn).data().toString(),
                 QStringLiteral("eth1"));
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("From capture: 3 devices"));

        Put(Path(QStringLiteral("recorded-inventory.csv")), "SN,LABEL\nSN-1,One\nSN-7,Seven\n");
        CompareWith(*window, QStringLiteral("recorded-inventory.csv"));
        QCOMPARE(window->statusLabel()->text(),
                 QStringLiteral("From capture: 3 devices  1 present, 0 changed, 1 missing, 2 new"));
        QCOMPARE(NoteOf(list, QStringLiteral("10.1.0.3")), QStringLiteral("new; eth1"));
    }

    // While a scan runs, neither recording command is offered nor acts: the
    // recording is the running scan's, and a file's rows would mix with its
    // rows. An inventory loaded meanwhile is compared when the scan ends.
    void recordingCommandsWaitForTheScan() {
        auto recording = std::make_shared<CaptureRecording>();
        const auto window = WindowListing(Answering(), recording);
        QVERIFY(window);
        recording->Add("eth0", FrameDirection::Sent, quillscan::test::RequestFrame());
        session_.HoldStart();
        window->refreshAction()->trigger();
        QTRY_VERIFY(session_.startWaiting());
        QVERIFY(!window->refreshButton()->isEnabled());
        {
            const auto menu = window->MakeContextMenu();
            QVERIFY(!window->saveCaptureAction()->isEnabled());
            QVERIFY(!window->openCaptureAction()->isEnabled());
        }
        prompter_.openAnswer = [path = Path(QStringLiteral("inventory.csv"))] { return path; };
        window->openCaptureAction()->trigger();
        QVERIFY(prompter_.openDialogs.empty());
        window->compareAction()->trigger();
        QVERIFY(window->comparing());
        QCOMPARE(window->devices().TotalCount(), 0);
        session_.ReleaseStart();
        QVERIFY(test::ScanEnded(*window));
        QTRY_COMPARE(window->statusLabel()->text(),
                     Status(3, QStringLiteral("1 present, 1 changed, 1 missing, 1 new")));
    }

    // A file that is no capture is refused with the reason; the list stays.
    void openCaptureRefused() {
        qputenv("QUILLSCAN_DISCOVERY_KEY",
                QByteArray(quillscan::test::kKey.data(), quillscan::test::kKey.size()));
        const auto unset = qScopeGuard([] { qunsetenv("QUILLSCAN_DISCOVERY_KEY"); });
        const auto window = WindowListing({AnsweringDevice("10.9.9.9")});
        QVERIFY(window);
        Put(Path(QStringLiteral("not-a-capture.pcapng")), "hello");
        prompter_.openAnswer = [path = Path(QStringLiteral("not-a-capture.pcapng"))] {
            return path;
        };
        window->openCaptureAction()->trigger();
        QCOMPARE(prompter_.warnings.size(), std::size_t{1});
        QVERIFY(prompter_.warnings[0].text.contains(QStringLiteral("not-a-capture.pcapng")));
        QCOMPARE(window->deviceList()->model()->rowCount(), 1);
        QCOMPARE(window->statusLabel()->text(), Status(1));
    }
};

}  // namespace quillscan::gui

QTEST_MAIN(quillscan::gui::CompareWindowTest)
#include "compare_window_test.moc"
