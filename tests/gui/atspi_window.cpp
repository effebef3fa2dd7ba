// The window on a real display with simulated devices, for the test that
// reads it as a screen reader does (atspi_window_test.py): a fake session
// answers every scan with the same devices, no adapter is read and nothing
// is sent; the settings file is a temporary one. A page the window would
// open is printed on standard output instead.
#include <QApplication>
#include <QTextStream>

#include <cstdio>
#include <string>
#include <vector>

#include "gui/quillscan_dlg.h"
#include "gui_test_support.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    using namespace quillscan;
    using test::MakeRecord;

    test::FakeSession session;
    session.AnswerAtStart({
        MakeRecord("10.0.0.10", "025100000010", "UZ-200", "V1.0.10", "SN-0010"),
        MakeRecord("10.0.0.2", "025100000002", "UZ-300", "V1.0.9", "SN-0002"),
        MakeRecord("192.168.1.7", "025100000007", "UZ-200", "V2.1.0", "SN-0007"),
        MakeRecord("9.1.1.1", "025100000009", "UZ-500", "V1.0.2", "SN-0009"),
        MakeRecord("10.0.0.1", "025100000001", "UZ-300", "V3.0.0", "SN-0001"),
    });
    gui::test::FakePrompter prompter;
    const gui::test::TemporaryKeyStore keys;
    gui::ScanSettings settings;
    settings.clock = gui::test::FastClock();
    settings.adapters = [] { return std::vector<Adapter>{}; };
    settings.openUrl = [](const QUrl& url) {
        QTextStream(stdout) << "opened " << url.toString() << Qt::endl;
        return true;
    };
    gui::CQuillscanDlg window(session, prompter, keys.keys(), std::move(settings));
    window.show();
    return QApplication::exec();
}
