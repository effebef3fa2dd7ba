// quillscan-cli: one scan from a terminal, a watch, a recording's devices, or
// --store-key.
#include <QCoreApplication>
#include <QScopeGuard>
#include <QString>

#include <openssl/crypto.h>

#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "cli/adapter_list.h"
#include "cli/capture_read.h"
#include "cli/command_line.h"
#include "cli/key_input.h"
#include "cli/output_format.h"
#include "cli/scan_report.h"
#include "cli/scan_run.h"
#include "cli/start_failure_remedies.h"
#include "cli/stop_signals.h"
#include "cli/watch_run.h"
#include "common/core_dumps.h"
#include "common/discovery_session.h"
#include "common/inventory.h"
#include "common/key_store.h"
#include "common/live_discovery.h"
#include "quillscan/capture_recording.h"
#include "quillscan/capture_rights.h"
#include "quillscan/helper_monitor.h"

namespace quillscan::cli {

namespace {

// Writes the one-shot scan's frames to the --save-capture file; false, with
// the reason on standard error, when it could not.
bool SaveRecording(const CaptureRecording& recording, const std::filesystem::path& path) {
    const std::optional<CaptureFileError> error = SaveCaptureFile(recording, path);
    if (error) {
        PrintError(stderr, QString::fromStdString(DescribeCaptureFileError(path, *error)));
        return false;
    }
    return true;
}

int OneScan(const CommandLine& command, DiscoverySession& session,
            const std::shared_ptr<CaptureRecording>& recording, const ListingOptions& listing) {
    // An interrupt ends the listening early; what answered until then is
    // printed all the same. Replies that reached the adapter before the
    // signal may still be on their way from the capture into the table:
    // the listening ends once none has come for a tenth of a second (half a
    // second at most).
    std::stop_source stop;
    std::stop_source signalled;
    const std::stop_callback drain(signalled.get_token(), [&session, &stop] {
        constexpr auto kQuiet = std::chrono::milliseconds(100);
        constexpr int kMostWaits = 5;
        for (int wait = 0; wait < kMostWaits && session.WaitForMoreThan(session.Size(), kQuiet, {});
             ++wait) {
        }
        stop.request_stop();
    });
    std::optional<StopOnSignals> signalWaiter;
    try {
        signalWaiter.emplace(signalled);
    } catch (const std::system_error&) {
        UnblockStopSignals();  // they end the program, as by default
    }
    // JSON lines are printed as the polls find the devices, the other
    // formats from the table once the scan is over; so are JSON lines that
    // are sorted or compared, which only the whole list decides, each with
    // the time its poll handed it over.
    std::optional<DeviceStream> stream;
    std::vector<std::chrono::system_clock::time_point> firstSeen;
    const bool listedAtEnd = listing.sort || listing.inventory != nullptr;
    if (command.format == OutputFormat::JsonLines && !listedAtEnd) {
        stream.emplace(OutputFormat::JsonLines, stdout);
    }
    ScanResult result;
    {
        std::optional<TerminalProgress> progress;
        if (::isatty(STDERR_FILENO) == 1) {
            progress.emplace(stderr);
        }
        const bool timed = command.format == OutputFormat::JsonLines && !stream;
        const RowsCallback onRows = [&progress, &stream, &firstSeen,
                                     timed](std::span<const DeviceRow> rows) {
            if (timed) {
                firstSeen.insert(firstSeen.end(), rows.size(), std::chrono::system_clock::now());
            }
            if (!stream) {
                return;
            }
            // Standard output may be the countdown's terminal too.
            if (progress) {
                progress->Wipe();
            }
            stream->Write(rows);
        };
        result = RunScan(
            session, command.period, ScanClock::CountingFromNow(),
            [&progress](const ScanProgress& now) {
                if (progress) {
                    progress->Show(now);
                }
            },
            onRows, stop.get_token());
    }
    // A signal from now on changes nothing: the list is printed whole.
    signalWaiter.reset();
    int status = stream ? ReportStreamedScan(result, *stream, stderr)
                        : ReportScan(result, command.format, stdout, stderr, listing, firstSeen);
    if (result.cutShort && result.startResult == kDiscoveryStarted) {
        PrintError(stderr, QStringLiteral("the scan was cut short by a signal; the devices listed "
                                          "answered before it."));
        // The interruption is what ended the scan, whatever was heard before
        // it (devices that had no time to answer are no news); only a failed
        // write says more.
        if (status == kExitSuccess || status == kExitUnreadable ||
            status == kExitInventoryDiffers) {
            status = kExitCutShort;
        }
    }
    if (recording && command.captureFile) {
        // The discovery has stopped: nothing is added any more. A scan that
        // could not start sent and heard nothing worth a file.
        if (result.startResult != kDiscoveryStarted) {
            PrintError(stderr, QStringLiteral("nothing was recorded; %1 was not written.")
                                   .arg(QString::fromLocal8Bit(command.captureFile->c_str())));
        } else if (!SaveRecording(*recording, *command.captureFile)) {
            // Told by its own status whatever the scan found: the file asked
            // for is missing.
            return kExitFailure;
        }
    }
    return status;
}

int Watch(const CommandLine& command, DiscoverySession& session, const CaptureRecording* recording,
          const Inventory* inventory) {
    // A reader that goes away then shows as a failed write, which ends the
    // watch through its end steps rather than killing the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::stop_source stop;
    std::optional<StopOnSignals> signalWaiter;
    try {
        signalWaiter.emplace(stop);
    } catch (const std::system_error&) {
        PrintError(stderr, QStringLiteral("the watch could not start its signal thread."));
        return kExitFailure;
    }
    WatchSettings settings;
    settings.interval = command.interval;
    settings.format = command.format;
    settings.events = command.events;
    settings.textfile = command.textfile;
    settings.goneAfter = command.goneAfter;
    settings.forgetAfter = command.forgetAfter;
    settings.inventory = inventory;
    settings.recording = recording;
    settings.captureFile = command.captureFile;
    return RunWatch(session, settings, WatchClock{}, stdout, stderr, stop.get_token());
}

int Scan(const CommandLine& command, std::shared_ptr<HelperLauncher> helperLauncher,
         const Inventory* inventory) {
    LiveDiscoverySettings settings{std::nullopt, CommandLineRemedies()};
    settings.helperLauncher = std::move(helperLauncher);
    // Only a watch keeps presence; a scan's table keeps each first reply.
    settings.trackPresence = command.watch;
    if (command.watch) {
        settings.maxDevices = command.maxDevices;
    }
    if (command.interfaceNames) {
        std::vector<std::string> names;
        for (const QString& name : *command.interfaceNames) {
            names.push_back(name.toLocal8Bit().toStdString());
        }
        settings.interfaceNames = std::move(names);
    }
    std::shared_ptr<CaptureRecording> recording;
    if (command.captureFile) {
        // A watch runs for hours: its recording keeps less, and its file is
        // written again as it grows (watch_run.h).
        recording = std::make_shared<CaptureRecording>(command.watch ? kWatchRecordingLimits
                                                                     : CaptureRecordingLimits{});
        settings.recording = recording;
    }
    LiveDiscovery discovery(std::move(settings));
    if (command.watch) {
        return Watch(command, discovery.session(), recording.get(), inventory);
    }
    return OneScan(command, discovery.session(), recording, {command.sort, inventory});
}

int ListInterfaces(const CommandLine& command) {
    const std::optional<std::vector<Adapter>> adapters = ReadAdapters();
    if (!adapters) {
        PrintError(stderr, QStringLiteral("the network adapters could not be listed."));
        return kExitFailure;
    }
    if (!WriteAll(stdout, FormatAdapters(*adapters, command.format, TargetOf(stdout)))) {
        PrintError(stderr, QStringLiteral("the list could not be written to standard output."));
        return kExitFailure;
    }
    return kExitSuccess;
}

int ReadCapture(const CommandLine& command, const Inventory* inventory) {
    // Read where a scan reads it; no capture helper is started.
    const KeyStore keys;
    KeyAnswer key = keys.DiscoveryKey();
    const auto wipe = qScopeGuard([&key] {
        if (std::string* bytes = std::get_if<std::string>(&key)) {
            OPENSSL_cleanse(bytes->data(), bytes->size());
        }
    });
    return ReadCaptureFile(*command.captureFile, key, command.format, stdout, stderr,
                           {command.sort, inventory});
}

int StoreKey() {
    const KeyInput input = ReadKeyToStore();
    switch (input.status) {
        case KeyInput::Status::Read:
            break;
        case KeyInput::Status::Cancelled:
            PrintError(stderr, QStringLiteral("cancelled; no key was stored."));
            return kExitFailure;
        // A key refused as given is a usage error, whichever rule it broke.
        case KeyInput::Status::NotConfirmed:
            PrintError(stderr, QStringLiteral("the two entries differ; no key was stored."));
            return kExitUsage;
        case KeyInput::Status::TooLong:
            PrintError(stderr, QStringLiteral("the key is longer than %1 bytes; no key was stored.")
                                   .arg(kMaxKeyBytes));
            return kExitUsage;
        case KeyInput::Status::Failed:
            PrintError(stderr, QStringLiteral("the key could not be read; no key was stored."));
            return kExitFailure;
    }
    if (input.key.isEmpty()) {
        PrintError(stderr, QStringLiteral("the key is empty; no key was stored."));
        return kExitUsage;
    }
    const KeyStore keys;
    const StoreKeyResult stored = keys.Store(input.key);
    if (!stored.stored) {
        PrintError(stderr, stored.error);
        return kExitFailure;
    }
    return kExitSuccess;
}

// The first name given with --interface that the kernel does not know,
// found before anything is opened or sent.
std::optional<QString> UnknownInterface(const CommandLine& command) {
    if (!command.interfaceNames) {
        return std::nullopt;
    }
    for (const QString& name : *command.interfaceNames) {
        if (::if_nametoindex(name.toLocal8Bit().constData()) == 0) {
            return name;
        }
    }
    return std::nullopt;
}

// The --compare file, read whole before anything is scanned; nullopt, said
// on standard error with the line and the reason, when it is not an
// inventory.
std::optional<Inventory> ReadInventory(const QString& path) {
    InventoryLoad load = LoadInventory(path);
    if (const InventoryError* error = std::get_if<InventoryError>(&load)) {
        PrintError(stderr,
                   QStringLiteral("--compare %1: %2.").arg(path, InventoryErrorText(*error)));
        return std::nullopt;
    }
    Inventory& inventory = std::get<Inventory>(load);
    if (const std::size_t left = inventory.unreadableRowsLeftOut(); left != 0) {
        PrintError(stderr, QStringLiteral("--compare %1: %2 rows marked unreadable are left out.")
                               .arg(path)
                               .arg(left));
    }
    return std::move(inventory);
}

int Run(const QStringList& arguments, std::shared_ptr<HelperLauncher> helperLauncher) {
    const CommandLine command = ParseCommandLine(arguments);
    // A scan and a watch take the stop signals as their stop, and
    // --store-key cancels on them; everything else ends on them as programs
    // do.
    if (command.action != CommandLine::Action::StoreKey &&
        command.action != CommandLine::Action::Scan) {
        UnblockStopSignals();
    }
    switch (command.action) {
        case CommandLine::Action::UsageError:
            PrintError(stderr, command.text);
            std::fputs("Try 'quillscan-cli --help'.\n", stderr);
            return kExitUsage;
        case CommandLine::Action::Help:
        case CommandLine::Action::Version:
            return WriteAll(stdout, command.text.toLocal8Bit()) ? kExitSuccess : kExitFailure;
        case CommandLine::Action::StoreKey:
            return StoreKey();
        case CommandLine::Action::ListInterfaces:
            return ListInterfaces(command);
        case CommandLine::Action::ReadCapture:
        case CommandLine::Action::Scan:
            break;
    }
    std::optional<Inventory> inventory;
    if (command.inventoryFile) {
        try {
            inventory = ReadInventory(*command.inventoryFile);
        } catch (const std::bad_alloc&) {
            PrintError(stderr, QStringLiteral("--compare %1: out of memory while reading it.")
                                   .arg(*command.inventoryFile));
            return kExitFailure;
        }
        if (!inventory) {
            return kExitUsage;
        }
    }
    const Inventory* compared = inventory ? &*inventory : nullptr;
    if (command.action == CommandLine::Action::ReadCapture) {
        return ReadCapture(command, compared);
    }
    if (const std::optional<QString> unknown = UnknownInterface(command)) {
        PrintError(
            stderr,
            QStringLiteral("--interface %1: there is no such network interface.").arg(*unknown));
        std::fputs("Try 'quillscan-cli --list-interfaces'.\n", stderr);
        return kExitUsage;
    }
    return Scan(command, std::move(helperLauncher), compared);
}

}  // namespace

}  // namespace quillscan::cli

int main(int argc, char* argv[]) {
    // First of all: the capabilities it was started with (capture_rights.h).
    if (!quillscan::GiveUpInheritedRights()) {
        return 1;
    }
    // Under the service, quillscan-monitor keeps the right and starts the
    // helpers (helper_monitor.h); this process then needs none at all.
    const quillscan::MonitorConnection monitor = quillscan::TakeMonitorFromEnvironment();
    if (monitor.status == quillscan::MonitorConnection::Status::Invalid) {
        std::fprintf(stderr, "quillscan-cli: %s.\n", monitor.problem.c_str());
        return 1;
    }
    if (monitor.status == quillscan::MonitorConnection::Status::Taken &&
        !quillscan::DropAllCapabilities()) {
        std::fputs("quillscan-cli: could not give up its capabilities.\n", stderr);
        return 1;
    }
    quillscan::DisableCoreDumps();  // no core file, with the key in it, from a crash
    // Before any thread starts, so that every thread inherits the mask.
    quillscan::cli::BlockStopSignals();
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillscan-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLSCAN_VERSION));
    return quillscan::cli::Run(QCoreApplication::arguments(), monitor.launcher);
}
