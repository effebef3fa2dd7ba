// quillscan-cli: one scan from a terminal, or --store-key.
#include <QCoreApplication>
#include <QString>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/key_input.h"
#include "cli/output_format.h"
#include "cli/scan_run.h"
#include "common/key_store.h"
#include "quillscan/capture_backend.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"

namespace quillscan::cli {

namespace {

void PrintError(const QString& text) {
    std::fprintf(stderr, "quillscan-cli: %s\n", text.toLocal8Bit().constData());
}

bool WriteOut(const QByteArray& bytes) {
    return std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout) ==
               static_cast<std::size_t>(bytes.size()) &&
           std::fflush(stdout) == 0;
}

// The countdown and the device count, rewritten in place on one terminal
// line, and wiped at the end so that only the result stays on screen.
class TerminalProgress {
  public:
    void Show(const ScanProgress& progress) {
        const QString text = QStringLiteral("Scanning... %1 s left, %2 found")
                                 .arg(progress.secondsLeft.count())
                                 .arg(progress.devicesFound);
        if (text == shown_) {
            return;
        }
        shown_ = text;
        std::fprintf(stderr, "\r\033[K%s", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    ~TerminalProgress() {
        if (!shown_.isEmpty()) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
    }
    TerminalProgress() = default;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

  private:
    QString shown_;
};

int Scan(const CommandLine& command) {
    DeviceTable table;
    const std::unique_ptr<CaptureBackend> backend = MakeLibpcapBackend();
    CaptureLinkOptions linkOptions;
    if (command.interfaceName) {
        linkOptions.interfaceName = command.interfaceName->toLocal8Bit().toStdString();
    } else {
        linkOptions.interfaceName = InterfaceFromEnvironment();
    }
    CaptureLink link(*backend, table, linkOptions);

    const KeyStore keys;
    bool keyFound = false;
    const DiscoveryKeySource discoveryKey = [&keys, &keyFound] {
        std::optional<std::string> key = keys.DiscoveryKey();
        keyFound = key.has_value();
        return key;
    };
    const ScanSteps steps{
        [&link, &discoveryKey] { return link.StartDiscovery(discoveryKey); },
        [&link] { link.StopDiscovery(); },
    };

    ScanResult result;
    {
        std::optional<TerminalProgress> progress;
        if (::isatty(STDERR_FILENO) == 1) {
            progress.emplace();
        }
        result = RunScan(table, steps, command.period, ScanClock{},
                         [&progress](const ScanProgress& now) {
                             if (progress) {
                                 progress->Show(now);
                             }
                         });
    }

    if (result.startResult != kDiscoveryStarted) {
        StartFailure failure;
        failure.startResult = result.startResult;
        failure.keyFound = keyFound;
        failure.adapterFailure = link.adapterFailure();
        if (linkOptions.interfaceName) {
            failure.interfaceName = QString::fromLocal8Bit(*linkOptions.interfaceName);
        }
        failure.programPath = QCoreApplication::applicationFilePath();
        PrintError(StartFailureText(failure));
        return kExitFailure;
    }
    if (!WriteOut(FormatDevices(result.devices, command.format))) {
        PrintError(QStringLiteral("the result could not be written to standard output."));
        return kExitFailure;
    }
    return kExitSuccess;
}

int StoreKey() {
    const KeyInput input = ReadKeyToStore();
    switch (input.status) {
        case KeyInput::Status::Read:
            break;
        case KeyInput::Status::Cancelled:
            PrintError(QStringLiteral("cancelled; no key was stored."));
            return kExitFailure;
        case KeyInput::Status::NotConfirmed:
            PrintError(QStringLiteral(
                "the two entries differ or the key is too long; no key was stored."));
            return kExitFailure;
        case KeyInput::Status::TooLong:
            PrintError(QStringLiteral("the key is longer than %1 bytes; no key was stored.")
                           .arg(kMaxKeyBytes));
            return kExitFailure;
        case KeyInput::Status::Failed:
            PrintError(QStringLiteral("the key could not be read; no key was stored."));
            return kExitFailure;
    }
    if (input.key.isEmpty()) {
        PrintError(QStringLiteral("the key is empty; no key was stored."));
        return kExitUsage;
    }
    const KeyStore keys;
    const StoreKeyResult stored = keys.Store(input.key);
    if (!stored.stored) {
        PrintError(stored.error);
        return kExitFailure;
    }
    return kExitSuccess;
}

int Run(const QStringList& arguments) {
    const CommandLine command = ParseCommandLine(arguments);
    switch (command.action) {
        case CommandLine::Action::UsageError:
            PrintError(command.text);
            std::fputs("Try 'quillscan-cli --help'.\n", stderr);
            return kExitUsage;
        case CommandLine::Action::Help:
        case CommandLine::Action::Version:
            return WriteOut(command.text.toLocal8Bit()) ? kExitSuccess : kExitFailure;
        case CommandLine::Action::StoreKey:
            return StoreKey();
        case CommandLine::Action::Scan:
            break;
    }
    return Scan(command);
}

}  // namespace

}  // namespace quillscan::cli

int main(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillscan-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLSCAN_VERSION));
    return quillscan::cli::Run(QCoreApplication::arguments());
}
