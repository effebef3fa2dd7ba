#include "cli/scan_report.h"

#include "cli/command_line.h"

namespace quillscan::cli {

void PrintError(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "quillscan-cli: %s\n", text.toLocal8Bit().constData());
}

bool WriteAll(std::FILE* stream, const QByteArray& bytes) {
    return std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream) ==
               static_cast<std::size_t>(bytes.size()) &&
           std::fflush(stream) == 0;
}

void TerminalProgress::Show(const ScanProgress& progress) {
    const QString text = QStringLiteral("Scanning... %1 s left, %2 found")
                             .arg(progress.secondsLeft.count())
                             .arg(progress.devicesFound);
    if (text == shown_) {
        return;
    }
    shown_ = text;
    std::fprintf(stream_, "\r\033[K%s", text.toLocal8Bit().constData());
    std::fflush(stream_);
}

TerminalProgress::~TerminalProgress() {
    if (!shown_.isEmpty()) {
        std::fputs("\r\033[K", stream_);
        std::fflush(stream_);
    }
}

int ReportScan(const ScanResult& result, OutputFormat format, std::FILE* out, std::FILE* err) {
    if (result.startResult != kDiscoveryStarted) {
        PrintError(err, result.failureCause);
        return kExitFailure;
    }
    if (result.limitReached) {
        PrintError(err, QStringLiteral("the device table is full: only the first %1 devices that "
                                       "answered are listed.")
                            .arg(result.devices.size()));
    }
    if (!WriteAll(out, FormatDevices(result.devices, format))) {
        PrintError(err, QStringLiteral("the result could not be written to standard output."));
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace quillscan::cli
