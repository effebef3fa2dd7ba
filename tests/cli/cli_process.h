// Runs the built quillscan-cli as a child process with a chosen environment
// and captures what it prints.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace quillscan::test {

struct CliRun {
    bool finished = false;  // false when it crashed or outlived the timeout
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The caller's environment without anything that would choose a key, an
// interface or a settings file for the program.
inline QProcessEnvironment CleanEnvironment(const QString& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QUILLSCAN_DISCOVERY_KEY", "QUILLSCAN_DISCOVERY_KEY_FILE",
                             "CREDENTIALS_DIRECTORY", "QUILLSCAN_INTERFACE", "XDG_CONFIG_HOME"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    return environment;
}

// `inChild` runs in the child between fork and exec, e.g. to enter a
// network namespace; it must only make async-signal-safe calls.
inline CliRun RunCli(const QStringList& arguments, const QProcessEnvironment& environment,
                     const QByteArray& input = {}, int timeoutMs = 60000,
                     std::function<void()> inChild = {}) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (inChild) {
        process.setChildProcessModifier(inChild);
    }
    process.start(QStringLiteral(QUILLSCAN_CLI_PATH), arguments);
    CliRun run;
    if (!process.waitForStarted(timeoutMs)) {
        return run;
    }
    process.write(input);
    process.closeWriteChannel();
    run.finished =
        process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

}  // namespace quillscan::test
