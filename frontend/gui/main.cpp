// quillscan: the window that lists the UZ devices on the local segment.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/core_dumps.h"
#include "gui/quillscan_app.h"
#include "gui/translations.h"

namespace {

constexpr char kUsage[] =
    "Usage: quillscan [Qt options]\n"
    "Open the Quillscan window, which lists the UZ devices on the local Ethernet\n"
    "segment; it scans at once, and again at each press of Refresh.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -v, --version  print the version and exit\n"
    "\n"
    "Environment:\n"
    "  QUILLSCAN_DISCOVERY_KEY       the discovery key, instead of the one entered\n"
    "                                in the window\n"
    "  QUILLSCAN_DISCOVERY_KEY_FILE  a file that holds the discovery key\n"
    "  QUILLSCAN_INTERFACE           the adapters to scan, separated by blanks\n"
    "\n"
    "The window needs a display (DISPLAY or WAYLAND_DISPLAY); quillscan-cli scans\n"
    "without one. See quillscan(1).\n";

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether Qt has a platform to open the window on: a display, or a platform
// chosen by QT_QPA_PLATFORM or -platform.
bool HasPlatform(int argc, char* argv[]) {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) {
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "-platform" || argument == "--platform" ||
            argument.starts_with("-platform=") || argument.starts_with("--platform=")) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    quillscan::DisableCoreDumps();  // no core file, with the key in it, from a crash
    // Answered before Qt starts: no display is needed, no window opens and
    // nothing is sent.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (argument == "--version" || argument == "-v") {
            std::fputs("quillscan " QUILLSCAN_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    if (!HasPlatform(argc, argv)) {
        std::fputs(
            "quillscan: no display to open the window on (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set); quillscan-cli scans without one.\n",
            stderr);
        return 1;
    }
    const QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillscan"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLSCAN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillscan"));
    // Qt took its own options out; the window has no others.
    if (const QStringList left = QApplication::arguments(); left.size() > 1) {
        std::fprintf(stderr, "quillscan: unknown option %s; see quillscan --help\n",
                     qUtf8Printable(left.at(1)));
        return 2;
    }
    // Before any window or text is made: the locale chooses the language.
    const quillscan::gui::WindowLanguage language;
    quillscan::gui::CQuillscanApp quillscan;
    return quillscan.InitInstance();
}
