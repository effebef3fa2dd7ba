// Makes docs/screenshot-compare.png: the window compared with an inventory
// after a scan of simulated devices (the window tests' fake session), one
// device moved by DHCP, one not in the inventory and one silent, grabbed as
// it draws itself. Run by scripts/screenshot-compare.sh.
//
//   compare_screenshot OUTPUT.png
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>

#include "gui/quillscan_dlg.h"
#include "gui_test_support.h"

// Exits with 2 on a wrong argument count, and with 1 when the inventory cannot be opened, the scan
// does not end or the image cannot be saved. The steps depend on their order: the inventory is on
// disk before the comparison, and the scan has ended before the comparison starts.
int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: compare_screenshot OUTPUT.png\n", stderr);
        return 2;
    }
    namespace test = quillscan::gui::test;
    using quillscan::gui::CQuillscanDlg;
    using quillscan::gui::ScanSettings;
    QTemporaryDir folder;
    const QString inventory = folder.filePath(QStringLiteral("site.csv"));
    {
        // The inner block closes the file, so its buffered rows are written out before the window
        // reads them.
        QFile file(inventory);
        if (!file.open(QIODevice::WriteOnly)) {
            return 1;
        }
        file.write(
            "SN,MAC,IP,LABEL\n"
            "UZ0000000001,025100000001,192.168.1.21,Front door\n"
            "UZ0000000002,025100000002,192.168.1.22,Gate\n"
            "UZ0000000003,025100000003,192.168.1.23,Yard\n"
            "UZ0000000004,025100000004,192.168.1.24,Hall\n"
            "UZ0000000005,025100000005,192.168.1.25,Stairs\n");
    }
    test::FakeSession session;
    // Against the inventory, serial ...0002 answers at .40 instead of .22, ...0003 has no record
    // here, and ...0077 has no inventory row.
    session.AnswerAtStart({
        test::MakeRecord("192.168.1.21", "025100000001", "UZ-200", "V3.0.1", "UZ0000000001"),
        test::MakeRecord("192.168.1.40", "025100000002", "UZ-300 Pro", "V4.0.2", "UZ0000000002"),
        test::MakeRecord("192.168.1.24", "025100000004", "UZ-200", "V3.0.1", "UZ0000000004"),
        test::MakeRecord("192.168.1.25", "025100000005", "UZ-200", "V3.0.1", "UZ0000000005"),
        test::MakeRecord("192.168.1.77", "025100000077", "UZ-200", "V3.0.1", "UZ0000000077"),
    });
    test::FakePrompter prompter;
    // Answers the open dialog that the compare command brings up, so no one has to pick a file.
    prompter.openAnswer = [inventory] { return inventory; };
    const test::TemporaryKeyStore keys;
    ScanSettings settings;
    settings.clock = test::FastClock();
    settings.period = std::chrono::seconds(1);
    CQuillscanDlg window(session, prompter, keys.keys(), std::move(settings));
    // Multiplies before dividing: in integers 3 / 2 alone is 1 and would leave the width
    // unchanged.
    window.resize(window.size().width() * 3 / 2, window.size().height());
    window.show();
    if (!test::ScanEnded(window)) {
        return 1;
    }
    window.compareAction()->trigger();
    // Rows count from 0, so this is the third one shown.
    window.deviceList()->selectRow(2);
    // qWait keeps handling events, so pending repaints run; a plain sleep would hold them back.
    QTest::qWait(200);  // the last paint
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
