// quillscan: the window that lists the UZ devices on the local segment.
#include <QApplication>

#include "common/core_dumps.h"
#include "gui/quillscan_app.h"

int main(int argc, char* argv[]) {
    quillscan::DisableCoreDumps();  // no core file, with the key in it, from a crash
    const QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillscan"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLSCAN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillscan"));
    quillscan::gui::CQuillscanApp quillscan;
    return quillscan.InitInstance();
}
