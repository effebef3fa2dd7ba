// The window program as it starts: first of all it lowers its core file
// limit to zero, so that a crash leaves no core file with the key in it.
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
