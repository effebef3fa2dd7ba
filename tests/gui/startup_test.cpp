// The window program as it starts: first of all it lowers its core file
// limit to zero, so that a crash leaves no core file with the key in it; it
// answers --help and --version on the terminal, and says so when there is
// no display, before Qt would need one.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "test_support/core_file_limit.h"

namespace quillscan::gui {

class StartupTest : public QObject {
    Q_OBJECT

  private slots:
    // Run with an environment that holds no display: a program that got as
    // far as opening a window would abort in Qt instead.
    void answersOnTheTerminalWithoutADisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        const QString usage = QStringLiteral("Usage: quillscan [Qt options]\n");
        const QString version = QStringLiteral("quillscan " QUILLSCAN_VERSION "\n");
        const QString noDisplay = QStringLiteral(
            "quillscan: no display to open the window on (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set); quillscan-cli scans without one.\n");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << QString() << 0 << usage
                                << QString();
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << QString() << 0 << usage
                            << QString();
        QTest::newRow("--help after a Qt option")
            << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"),
                           QStringLiteral("--help")}
            << QString() << 0 << usage << QString();
        QTest::newRow("--version")
            << QStringList{QStringLiteral("--version")} << QString() << 0 << version << QString();
        QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << QString() << 0 << version
                            << QString();
        QTest::newRow("no display") << QStringList() << QString() << 1 << QString() << noDisplay;
        // The window has no options of its own besides these: one it does not
        // know is refused before the window opens.
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--interface=eth0")} << QStringLiteral("offscreen") << 2
            << QString()
            << QStringLiteral("quillscan: unknown option --interface=eth0; see quillscan --help\n");
    }
    void answersOnTheTerminalWithoutADisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, error);
        const QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), home.path());
        // Qt warns without one once it starts.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        if (!platform.isEmpty()) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        }
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUILLSCAN_GUI_PATH), arguments);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString printed = QString::fromUtf8(program.readAllStandardOutput());
        QCOMPARE(program.exitCode(), exitCode);
        QCOMPARE(QString::fromUtf8(program.readAllStandardError()), error);
        if (output == QStringLiteral("Usage: quillscan [Qt options]\n")) {
            QVERIFY2(printed.startsWith(output), qPrintable(printed));
            QVERIFY(printed.contains(QStringLiteral("--version")));
            QVERIFY(printed.contains(QStringLiteral("QUILLSCAN_INTERFACE")));
        } else {
            QCOMPARE(printed, output);
        }
    }

    // The program runs with no key, so its first scan stops before it
    // opens a capture, and in a network namespace of its own, which goes
    // with it, so that nothing it would send reaches a real network.
    void theProgramAllowsNoCoreFile() {
        if (::geteuid() != 0) {
            QSKIP("a network namespace of its own needs root");
        }
        const QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QUILLSCAN_DISCOVERY_KEY"));
        environment.remove(QStringLiteral("QUILLSCAN_INTERFACE"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setChildProcessModifier([] {
            if (::unshare(CLONE_NEWNET) != 0) {
                ::_exit(126);
            }
            // Whatever limit it is given.
            const rlimit any{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_CORE, &any);
        });
        program.start(QStringLiteral(QUILLSCAN_GUI_PATH), {});
        QVERIFY(program.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(
            QString::fromStdString(test::CoreFileLimit(static_cast<pid_t>(program.processId()))),
            QStringLiteral("0 0"), 30000);
        program.kill();
        QVERIFY(program.waitForFinished());
    }
};

}  // namespace quillscan::gui

QTEST_GUILESS_MAIN(quillscan::gui::StartupTest)
#include "startup_test.moc"
