// "Save list as…": the bytes that quillscan-cli prints for the same devices
// in the order the list shows them (newest on top, or a column's order),
// only the rows a filter shows, the file type's suffix, a cancelled dialog, targets that cannot be
// written (the reason shown, nothing half-written, an old file untouched), the new file's mode,
// links that another user put in a shared folder, Ctrl+S, and the save
// dialog that the screen prompter shows.
#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/device_writer.h"
#include "gui/list_file.h"
#include "gui/prompter.h"
#include "gui/quillscan_dlg.h"
#include "gui/window_settings.h"
#include "gui_test_support.h"

using Devices = std::vector<quillscan::DeviceRecord>;

namespace {
Devices Reversed(Devices devices) {
    std::reverse(devices.begin(), devices.end());
    return devices;
}
// The bytes of a list of `devices` (in the order they answered) as the
// window lists them, newest on top, as the device writer gives them.
QByteArray FormatJson(const Devices& devices) {
    return quillscan::FormatJsonRows(quillscan::ToDeviceRows(Reversed(devices)));
}
QByteArray FormatCsv(const Devices& devices) {
    return quillscan::FormatCsvRows(quillscan::ToDeviceRows(Reversed(devices)));
}
}  // namespace
Q_DECLARE_METATYPE(Devices)

namespace quillscan::gui {

using test::AnsweringDevice;
using test::FakePrompter;
using test::FakeSession;
using test::MakeRecord;
using test::TemporaryKeyStore;

namespace {

const QString kCsv = QString::fromLatin1(kCsvFilter);
const QString kJson = QString::fromLatin1(kJsonFilter);

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every name in `folder`, hidden ones too, so that a temporary file left
// behind shows.
QStringList Names(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

unsigned ModeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0;
    }
    return status.st_mode & 07777;
}

QString ErrorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Two devices whose texts need quoting in CSV and escaping in JSON.
Devices TwoDevices() {
    return {MakeRecord("10.0.0.1", "0251000000A1", "UZ-200", "V3.0.1", "SN0001"),
            MakeRecord("192.168.1.20", "0251000000B2", "UZ-300, Pro", "V4.0 \"beta\"", "SN0002")};
}

Devices ManyDevices(int count) {
    Devices devices;
    for (int device = 0; device < count; ++device) {
        devices.push_back(MakeRecord(quillscan::test::DeviceIp(device), "025100000001", "UZ-200",
                                     "V3.0.1", "SN-" + std::to_string(device)));
    }
    return devices;
}

// The file size limit of this process, lowered for a while: a write past
// it fails with EFBIG, for root too, after a part of it went to the file.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    [[nodiscard]] bool active() const { return active_; }

  private:
    rlimit saved_{};
    void (*savedSignal_)(int) = SIG_DFL;
    bool active_ = false;
};

}  // namespace

class SaveListTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<CQuillscanDlg> MakeWindow(ScanSettings settings) {
        return std::make_unique<CQuillscanDlg>(session_, prompter_, keys_.keys(),
                                               std::move(settings));
    }
    // A window whose first scan has ended with `devices` listed.
    std::unique_ptr<CQuillscanDlg> WindowListing(Devices devices) {
        session_.AnswerAtStart(std::move(devices));
        ScanSettings settings;
        settings.clock = test::FastClock();
        // A short scan: what is saved does not depend on its length.
        settings.period = std::chrono::seconds(1);
        auto window = MakeWindow(std::move(settings));
        return test::ScanEnded(*window) ? std::move(window) : nullptr;
    }
    // The next save dialogs answer `name` in the test's folder, with the
    // file type `filter`.
    void AnswerSave(const QString& name, const QString& filter) {
        prompter_.saveAnswer = [path = Path(name), filter](QString& selectedFilter) {
            selectedFilter = filter;
            return path;
        };
    }
    [[nodiscard]] QString Path(const QString& name) const { return folder_->filePath(name); }

    FakeSession session_;
    FakePrompter prompter_;
    TemporaryKeyStore keys_;
    std::optional<QTemporaryDir> folder_;

  private slots:
    void init() {
        session_.ReleaseStart();
        session_.AnswerAtStart({});
        prompter_ = FakePrompter();
        folder_.emplace();
        QVERIFY(folder_->isValid());
    }
    void cleanup() {
        // A folder a case made read-only must go all the same.
        QFile::setPermissions(Path(QStringLiteral("read-only")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        folder_.reset();
    }

    // The list shows the newest device on top; the file has them in that
    // order, as the command line prints the same rows, through the one
    // writer both use.
    void savedListIsWhatTheCommandLinePrints_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<Devices>("devices");
        const std::vector<std::pair<const char*, Devices>> sets{
            {"no devices", {}},
            {"two devices to quote", TwoDevices()},
            {"line breaks and CJK texts",
             {MakeRecord("10.0.0.7", "0251000000C3", "设备\r\n型号", "版本 2", "SN\n\"7\""),
              MakeRecord("10.0.0.8", "0251000000C4", " UZ-1 ", "", "")}},
            {"300 devices", ManyDevices(300)},
        };
        for (const auto& [name, devices] : sets) {
            for (const QString& filter : {kCsv, kJson}) {
                QTest::addRow("%s, %s", qPrintable(filter.section(u' ', 0, 0)), name)
                    << filter << devices;
            }
        }
    }
    void savedListIsWhatTheCommandLinePrints() {
        QFETCH(QString, filter);
        QFETCH(Devices, devices);
        const auto window = WindowListing(devices);
        QVERIFY(window);
        const QAbstractItemModel* list = window->deviceList()->model();
        QCOMPARE(list->rowCount(), static_cast<int>(devices.size()));
        if (!devices.empty()) {
            QCOMPARE(list->index(0, 0).data().toString(),
                     QString::fromStdString(std::string(FieldText(devices.back().ip))));
        }
        AnswerSave(QStringLiteral("devices"), filter);
        window->saveListAction()->trigger();
        const bool json = filter == kJson;
        const QString path =
            Path(json ? QStringLiteral("devices.json") : QStringLiteral("devices.csv"));
        QCOMPARE(Contents(path), json ? FormatJson(devices) : FormatCsv(devices));
        QVERIFY(prompter_.warnings.empty());
    }

    void knownAnswers_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<QByteArray>("expected");
        // The file lists them as the window does, the last to answer first.
        QTest::newRow("CSV, two devices")
            << kCsv << Reversed(TwoDevices())
            << QByteArray(
                   "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
                   "10.0.0.1,0251000000A1,UZ-200,V3.0.1,SN0001,\r\n"
                   "192.168.1.20,0251000000B2,\"UZ-300, Pro\",\"V4.0 \"\"beta\"\"\",SN0002,\r\n");
        QTest::newRow("JSON, two devices") << kJson << Reversed(TwoDevices())
                                           << QByteArray(
                                                  "[\n"
                                                  "    {\n"
                                                  "        \"ip\": \"10.0.0.1\",\n"
                                                  "        \"mac\": \"0251000000A1\",\n"
                                                  "        \"deviceType\": \"UZ-200\",\n"
                                                  "        \"osVersion\": \"V3.0.1\",\n"
                                                  "        \"serialNumber\": \"SN0001\",\n"
                                                  "        \"interface\": null,\n"
                                                  "        \"sameSubnet\": null\n"
                                                  "    },\n"
                                                  "    {\n"
                                                  "        \"ip\": \"192.168.1.20\",\n"
                                                  "        \"mac\": \"0251000000B2\",\n"
                                                  "        \"deviceType\": \"UZ-300, Pro\",\n"
                                                  "        \"osVersion\": \"V4.0 \\\"beta\\\"\",\n"
                                                  "        \"serialNumber\": \"SN0002\",\n"
                                                  "        \"interface\": null,\n"
                                                  "        \"sameSubnet\": null\n"
                                                  "    }\n"
                                                  "]\n");
        // An empty list is still a document a program can read.
        QTest::newRow("CSV, empty list")
            << kCsv << Devices{} << QByteArray("IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n");
        QTest::newRow("JSON, empty list") << kJson << Devices{} << QByteArray("[]\n");
    }
    void knownAnswers() {
        QFETCH(QString, filter);
        QFETCH(Devices, devices);
        QFETCH(QByteArray, expected);
        const auto window = WindowListing(devices);
        QVERIFY(window);
        AnswerSave(filter == kJson ? QStringLiteral("list.json") : QStringLiteral("list.csv"),
                   filter);
        window->saveListAction()->trigger();
        QCOMPARE(Contents(Path(filter == kJson ? QStringLiteral("list.json")
                                               : QStringLiteral("list.csv"))),
                 expected);
    }

    // A saved list has each device's note: the "NOTE" column of CSV, the
    // "interface" and "sameSubnet" keys of JSON, as the command line prints.
    void savedListsCarryTheNotes() {
        const std::vector<quillscan::DeviceRow> rowsInOrder{
            {{QStringLiteral("10.0.0.5"), QStringLiteral("m"), QStringLiteral("t"),
              QStringLiteral("o"), QStringLiteral("s")},
             {QStringLiteral("eth1"), true, {}, true}},
            {{QStringLiteral("10.9.0.5"), QStringLiteral("m"), QStringLiteral("t"),
              QStringLiteral("o"), QStringLiteral("s")},
             {QStringLiteral("eth1"), false, {}, true}},
        };
        const std::vector<const quillscan::DeviceRow*> rows{&rowsInOrder[0], &rowsInOrder[1]};
        QCOMPARE(quillscan::gui::FormatListFile(rows, quillscan::gui::ListFileType::Csv),
                 QByteArray("IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
                            "10.0.0.5,m,t,o,s,eth1\r\n"
                            "10.9.0.5,m,t,o,s,eth1 (other subnet)\r\n"));
        const QByteArray json =
            quillscan::gui::FormatListFile(rows, quillscan::gui::ListFileType::Json);
        QCOMPARE(json, quillscan::FormatJsonRows(rowsInOrder));
        QVERIFY(json.contains("\"interface\": \"eth1\",\n        \"sameSubnet\": false\n"));
    }

    // While a scan runs the file gets what the list shows when the name is
    // confirmed, in its order, and the scan goes on.
    void savingWhileAScanRuns() {
        const Devices devices = ManyDevices(3);
        session_.AnswerAtStart({devices[0], devices[1]});
        const auto window = MakeWindow({});  // a real 15-second scan
        QTRY_COMPARE(window->deviceList()->model()->rowCount(), 2);
        QVERIFY(window->scanRunning());
        QVERIFY(window->saveListAction()->isEnabled());

        AnswerSave(QStringLiteral("first.csv"), kCsv);
        window->saveListAction()->trigger();
        QCOMPARE(Contents(Path(QStringLiteral("first.csv"))), FormatCsv({devices[0], devices[1]}));

        // A device that answers while the dialog is open is listed by then.
        bool listedMeanwhile = false;
        prompter_.saveAnswer = [&](QString& selectedFilter) {
            session_.table.AddIfNew(devices[2]);
            listedMeanwhile = QTest::qWaitFor(
                [&window] { return window->deviceList()->model()->rowCount() == 3; });
            selectedFilter = kJson;
            return Path(QStringLiteral("second.json"));
        };
        window->saveListAction()->trigger();
        QVERIFY(listedMeanwhile);
        QVERIFY(window->scanRunning());
        QCOMPARE(window->deviceList()->model()->index(0, 0).data().toString(),
                 QString::fromStdString(quillscan::test::DeviceIp(2)));
        QCOMPARE(Contents(Path(QStringLiteral("second.json"))), FormatJson(devices));
        window->reject();
        QVERIFY(!window->scanRunning());
    }

    // A name without a suffix gets the chosen type's; a name ending in one
    // of the two types' suffixes is written as that type.
    // Under a filter and a column's order, the file holds the rows shown,
    // in the order shown, and the dialog says that only those are saved.
    void savingAFilteredSortedList_data() {
        QTest::addColumn<QString>("filterText");
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QStringList>("savedIps");
        QTest::addColumn<bool>("someHidden");
        QTest::newRow("IP ascending, no filter")
            << QString() << QStringLiteral("ip")
            << QStringList{"10.0.0.2", "10.0.0.10", "192.168.1.9"} << false;
        QTest::newRow("IP descending, filter on a network's texts")
            << QStringLiteral("10.0.0.") << QStringLiteral("ip:desc")
            << QStringList{"10.0.0.10", "10.0.0.2"} << true;
        QTest::newRow("arrival, filter on a type")
            << QStringLiteral("uz-3") << QStringLiteral("arrival")
            << QStringList{"192.168.1.9", "10.0.0.2"} << true;
        QTest::newRow("filter that matches nothing")
            << QStringLiteral("no such device") << QStringLiteral("ip") << QStringList{} << true;
    }
    void savingAFilteredSortedList() {
        QFETCH(QString, filterText);
        QFETCH(QString, sort);
        QFETCH(QStringList, savedIps);
        QFETCH(bool, someHidden);
        const Devices devices{
            MakeRecord("10.0.0.2", "0251000000A1", "UZ-300", "V3.0.1", "SN1"),
            MakeRecord("10.0.0.10", "0251000000A2", "UZ-200", "V3.0.1", "SN2"),
            MakeRecord("192.168.1.9", "0251000000A3", "UZ-300", "V3.0.1", "SN3"),
        };
        QSettings(keys_.path(), QSettings::NativeFormat)
            .setValue(QLatin1String(kSortSettingKey), sort);
        const auto window = WindowListing(devices);
        QSettings(keys_.path(), QSettings::NativeFormat).remove(QLatin1String(kSortSettingKey));
        QVERIFY(window);
        QTest::keyClicks(window->filterField(), filterText);
        QCOMPARE(window->deviceList()->model()->rowCount(), savedIps.size());

        AnswerSave(QStringLiteral("shown.csv"), kCsv);
        window->saveListAction()->trigger();
        QCOMPARE(prompter_.saveDialogs.size(), 1u);
        const QString caption = prompter_.saveDialogs[0].caption;
        if (someHidden) {
            QCOMPARE(caption, QStringLiteral("Save list as (only the %1 shown devices of 3)")
                                  .arg(savedIps.size()));
        } else {
            QCOMPARE(caption, QStringLiteral("Save list as"));
        }
        Devices expected;
        for (const QString& ip : savedIps) {
            for (const DeviceRecord& device : devices) {
                if (QString::fromStdString(std::string(FieldText(device.ip))) == ip) {
                    expected.push_back(device);
                }
            }
        }
        QCOMPARE(Contents(Path(QStringLiteral("shown.csv"))),
                 quillscan::FormatCsvRows(quillscan::ToDeviceRows(expected)));
    }

    void suffixAndType_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("type");
        QTest::newRow("no suffix, CSV") << "list" << kCsv << "list.csv" << kCsv;
        QTest::newRow("no suffix, JSON") << "list" << kJson << "list.json" << kJson;
        QTest::newRow("a dot in the folder's name only")
            << "folder.d/list" << kJson << "folder.d/list.json" << kJson;
        QTest::newRow("another suffix is kept") << "list.txt" << kJson << "list.txt" << kJson;
        QTest::newRow("the other type's suffix") << "list.json" << kCsv << "list.json" << kJson;
        QTest::newRow("upper-case suffix") << "LIST.CSV" << kJson << "LIST.CSV" << kCsv;
    }
    void suffixAndType() {
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QFETCH(QString, type);
        if (typed.contains(u'/')) {
            QVERIFY(QDir(folder_->path()).mkdir(typed.section(u'/', 0, 0)));
        }
        const Devices devices = TwoDevices();
        const auto window = WindowListing(devices);
        QVERIFY(window);
        AnswerSave(typed, filter);
        window->saveListAction()->trigger();
        QCOMPARE(Contents(Path(written)), type == kJson ? FormatJson(devices) : FormatCsv(devices));
        const QString writtenName = written.section(u'/', -1);
        QCOMPARE(Names(QFileInfo(Path(written)).absolutePath()), QStringList{writtenName});
        QVERIFY(prompter_.questions.empty());
        QVERIFY(prompter_.warnings.empty());
    }

    // The dialog asked about the name it was given; when the suffix added
    // to that name makes the name of a file that exists, the window asks.
    void suffixOntoAnExistingFilesNameAsks_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("replace") << true;
        QTest::newRow("keep") << false;
    }
    void suffixOntoAnExistingFilesNameAsks() {
        QFETCH(bool, replace);
        const Devices devices = TwoDevices();
        const auto window = WindowListing(devices);
        QVERIFY(window);
        Put(Path(QStringLiteral("list.csv")), "old contents\n");
        prompter_.confirmAnswer = replace;
        AnswerSave(QStringLiteral("list"), kCsv);
        window->saveListAction()->trigger();
        QCOMPARE(prompter_.questions.size(), std::size_t{1});
        QVERIFY(prompter_.questions[0].text.contains(Path(QStringLiteral("list.csv"))));
        QCOMPARE(Contents(Path(QStringLiteral("list.csv"))),
                 replace ? FormatCsv(devices) : QByteArray("old contents\n"));
        QCOMPARE(Names(folder_->path()), QStringList{QStringLiteral("list.csv")});
    }

    void cancelledDialogWritesNothing() {
        const auto window = WindowListing(TwoDevices());
        QVERIFY(window);
        prompter_.saveAnswer = [](QString&) { return QString(); };
        window->saveListAction()->trigger();
        QCOMPARE(prompter_.saveDialogs.size(), std::size_t{1});
        QVERIFY(Names(folder_->path()).isEmpty());
        QVERIFY(prompter_.warnings.empty());
        QVERIFY(prompter_.questions.empty());
    }

    // The first dialog offers CSV in the home folder; the next one starts
    // in the folder and with the type of the last list saved.
    void dialogStartsWhereTheLastListWent() {
        const auto window = WindowListing({});
        QVERIFY(window);
        window->saveListAction()->trigger();
        AnswerSave(QStringLiteral("list.json"), kJson);
        window->saveListAction()->trigger();
        window->saveListAction()->trigger();
        QCOMPARE(prompter_.saveDialogs.size(), std::size_t{3});
        for (const FakePrompter::SaveDialog& dialog : prompter_.saveDialogs) {
            QCOMPARE(dialog.parent, window.get());
            QCOMPARE(dialog.caption, QStringLiteral("Save list as"));
            QCOMPARE(dialog.filters, (QStringList{kCsv, kJson}));
        }
        QCOMPARE(prompter_.saveDialogs[0].startPath,
                 QDir::home().filePath(QStringLiteral("quillscan-devices.csv")));
        QCOMPARE(prompter_.saveDialogs[0].selectedFilter, kCsv);
        QCOMPARE(prompter_.saveDialogs[1].startPath, prompter_.saveDialogs[0].startPath);
        QCOMPARE(prompter_.saveDialogs[2].startPath,
                 QDir(folder_->path()).filePath(QStringLiteral("quillscan-devices.json")));
        QCOMPARE(prompter_.saveDialogs[2].selectedFilter, kJson);
    }

    // A new file gets the mode the user's umask leaves; a file replaced
    // keeps its own, so that a list made private stays private.
    void fileModes_data() {
        QTest::addColumn<unsigned>("mask");
        QTest::addColumn<unsigned>("existingMode");
        QTest::addColumn<unsigned>("expectedMode");
        QTest::newRow("new file, umask 022") << 0022u << 0u << 0644u;
        QTest::newRow("new file, umask 077") << 0077u << 0u << 0600u;
        QTest::newRow("replaced private file") << 0022u << 0600u << 0600u;
    }
    void fileModes() {
        QFETCH(unsigned, mask);
        QFETCH(unsigned, existingMode);
        QFETCH(unsigned, expectedMode);
        const auto window = WindowListing(TwoDevices());
        QVERIFY(window);
        const QString path = Path(QStringLiteral("list.csv"));
        if (existingMode != 0) {
            Put(path, "old contents\n");
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), existingMode), 0);
        }
        AnswerSave(QStringLiteral("list.csv"), kCsv);
        const mode_t saved = ::umask(mask);
        window->saveListAction()->trigger();
        ::umask(saved);
        QCOMPARE(Contents(path), FormatCsv(TwoDevices()));
        QCOMPARE(ModeOf(path), expectedMode);
    }

    // Each fails for root too, except the read-only folder. The box names
    // the file and gives the system's reason; nothing new is left, and a
    // file that was there keeps its contents.
    void unwritableTargets_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("limitFileSize");
        QTest::newRow("parent is a regular file") << "plain/list.csv" << ENOTDIR << false;
        QTest::newRow("missing folder") << "missing/list.csv" << ENOENT << false;
        QTest::newRow("the disk takes only a part") << "list.csv" << EFBIG << true;
        QTest::newRow("read-only folder") << "read-only/list.csv" << EACCES << false;
    }
    void unwritableTargets() {
        QFETCH(QString, name);
        QFETCH(int, reason);
        QFETCH(bool, limitFileSize);
        if (reason == EACCES && ::geteuid() == 0) {
            QSKIP("root writes into a read-only folder");
        }
        Put(Path(QStringLiteral("plain")), "a plain file\n");
        QVERIFY(QDir(folder_->path()).mkdir(QStringLiteral("read-only")));
        Put(Path(QStringLiteral("read-only/list.csv")), "old contents\n");
        QVERIFY(QFile::setPermissions(Path(QStringLiteral("read-only")),
                                      QFile::ReadOwner | QFile::ExeOwner));
        Put(Path(QStringLiteral("list.csv")), "old contents\n");
        const QStringList before = Names(folder_->path());
        const QStringList readOnlyBefore = Names(Path(QStringLiteral("read-only")));

        const auto window = WindowListing(ManyDevices(20));
        QVERIFY(window);
        AnswerSave(name, kCsv);
        {
            std::optional<FileSizeLimit> limit;
            if (limitFileSize) {
                limit.emplace(8);
                QVERIFY(limit->active());
            }
            window->saveListAction()->trigger();
        }

        QCOMPARE(prompter_.warnings.size(), std::size_t{1});
        QCOMPARE(prompter_.warnings[0].parent, window.get());
        QCOMPARE(prompter_.warnings[0].text,
                 QStringLiteral("The list could not be saved as %1.").arg(Path(name)));
        QCOMPARE(prompter_.warnings[0].informativeText, ErrorText(reason));
        QCOMPARE(Names(folder_->path()), before);
        QCOMPARE(Names(Path(QStringLiteral("read-only"))), readOnlyBefore);
        QCOMPARE(Contents(Path(QStringLiteral("plain"))), QByteArray("a plain file\n"));
        QCOMPARE(Contents(Path(QStringLiteral("list.csv"))), QByteArray("old contents\n"));
        QCOMPARE(Contents(Path(QStringLiteral("read-only/list.csv"))),
                 QByteArray("old contents\n"));
    }

    // A link in a folder that everyone may write to and only owners may
    // delete from (as /tmp) is followed only when it is the user's or the
    // folder owner's; another user's link there is refused, also at the
    // end of a link of the user's own. Root stands in for the user and
    // "nobody" for the other user.
    void linksInASharedFolder_data() {
        QTest::addColumn<unsigned>("folderMode");
        QTest::addColumn<bool>("folderOfNobody");
        QTest::addColumn<bool>("linkOfNobody");
        QTest::addColumn<bool>("throughOwnLink");
        QTest::addColumn<bool>("refused");
        QTest::newRow("another user's link in /tmp's kind of folder")
            << 01777u << false << true << false << true;
        QTest::newRow("the same, at the end of the user's own link")
            << 01777u << false << true << true << true;
        QTest::newRow("the user's own link") << 01777u << false << false << false << false;
        QTest::newRow("the folder owner's link") << 01777u << true << true << false << false;
        QTest::newRow("a folder that is not sticky") << 0777u << false << true << false << false;
        QTest::newRow("a sticky folder not everyone writes to")
            << 01775u << false << true << false << false;
    }
    void linksInASharedFolder() {
        QFETCH(unsigned, folderMode);
        QFETCH(bool, folderOfNobody);
        QFETCH(bool, linkOfNobody);
        QFETCH(bool, throughOwnLink);
        QFETCH(bool, refused);
        if (::geteuid() != 0) {
            QSKIP("giving a link to another user needs root");
        }
        constexpr uid_t kNobody = 65534;
        QVERIFY(QDir(folder_->path()).mkdir(QStringLiteral("private")));
        const QString target = Path(QStringLiteral("private/devices.csv"));
        Put(target, "old contents\n");
        QVERIFY(QDir(folder_->path()).mkdir(QStringLiteral("shared")));
        const QString shared = Path(QStringLiteral("shared"));
        const QString planted = Path(QStringLiteral("shared/list.csv"));
        QVERIFY(QFile::link(target, planted));
        if (linkOfNobody) {
            QCOMPARE(::lchown(QFile::encodeName(planted).constData(), kNobody, kNobody), 0);
        }
        if (folderOfNobody) {
            QCOMPARE(::chown(QFile::encodeName(shared).constData(), kNobody, kNobody), 0);
        }
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), folderMode), 0);
        QString chosen = QStringLiteral("shared/list.csv");
        if (throughOwnLink) {
            QVERIFY(QFile::link(planted, Path(QStringLiteral("own.csv"))));
            chosen = QStringLiteral("own.csv");
        }

        const auto window = WindowListing(TwoDevices());
        QVERIFY(window);
        AnswerSave(chosen, kCsv);
        window->saveListAction()->trigger();

        if (refused) {
            QCOMPARE(prompter_.warnings.size(), std::size_t{1});
            QCOMPARE(prompter_.warnings[0].text,
                     QStringLiteral("The list could not be saved as %1.").arg(Path(chosen)));
            const QString& reason = prompter_.warnings[0].informativeText;
            QVERIFY2(reason.contains(planted) && reason.contains(QStringLiteral("another user")),
                     qPrintable(reason));
            QCOMPARE(Contents(target), QByteArray("old contents\n"));
        } else {
            QVERIFY(prompter_.warnings.empty());
            QCOMPARE(Contents(target), FormatCsv(TwoDevices()));
        }
        // The link stays, and nothing is left beside the target.
        QVERIFY(QFileInfo(planted).isSymLink());
        QCOMPARE(Names(Path(QStringLiteral("private"))),
                 QStringList{QStringLiteral("devices.csv")});
    }

    void ctrlSOpensTheSaveDialog() {
        const auto window = WindowListing({});
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Wherever the focus is in the window, with no menu open.
        for (QWidget* focus : {static_cast<QWidget*>(window->deviceList()),
                               static_cast<QWidget*>(window->refreshButton())}) {
            focus->setFocus();
            QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
        }
        QCOMPARE(prompter_.saveDialogs.size(), std::size_t{2});
        QVERIFY(prompter_.dialogs.empty());
    }

    // The screen's dialog puts the chosen type's suffix on a bare name
    // itself, so that its question before replacing a file is about the
    // file that will be written; choosing the other type changes it.
    void screenSaveDialog() {
        const QString start = Path(QStringLiteral("quillscan-devices.json"));
        const std::unique_ptr<QFileDialog> dialog = MakeSaveDialog(
            nullptr, QStringLiteral("Save list as"), start, ListFileFilters(), kJson);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save list as"));
        QCOMPARE(dialog->nameFilters(), (QStringList{kCsv, kJson}));
        QCOMPARE(dialog->selectedNameFilter(), kJson);
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("json"));
        QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(dialog->selectedFiles(), QStringList{start});
        dialog->selectFile(QStringLiteral("list"));
        QCOMPARE(dialog->selectedFiles(), QStringList{Path(QStringLiteral("list.json"))});

        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types);
        QTest::keyClick(types, Qt::Key_Up);
        QCOMPARE(dialog->selectedNameFilter(), kCsv);
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("csv"));
        dialog->selectFile(QStringLiteral("list"));
        QCOMPARE(dialog->selectedFiles(), QStringList{Path(QStringLiteral("list.csv"))});
    }
};

}  // namespace quillscan::gui

QTEST_MAIN(quillscan::gui::SaveListTest)
#include "save_list_test.moc"
