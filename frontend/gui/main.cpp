// quillscan: the window that lists the UZ devices on the local segment.
#include <QApplication>

#include "gui/quillscan_app.h"

int main(int argc, char* argv[]) {
    const QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillscan"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLSCAN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillscan"));
    quillscan::gui::CQuillscanApp quillscan;
    return quillscan.InitInstance();
}
