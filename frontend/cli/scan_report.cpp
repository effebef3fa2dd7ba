/*
 * Reports a scan in one of two ways: ReportScan prints the complete list once, while
 * ReportStreamedScan finishes a DeviceStream that has been printing rows as they arrived. Both
 * start with ReportStart, so a scan that did not start puts nothing more on the output, and both
 * take their exit status from ReportReadability once the output is written. A stream's writes all
 * go through Put, which keeps the first error and refuses everything after it. TerminalProgress
 * remembers the text it has on screen, which tells it when to redraw and whether there is anything
 * to wipe.
 */
#include "cli/scan_report.h"

#include <algorithm>
#include <cerrno>

#include "cli/command_line.h"
#include "common/start_failure.h"

namespace quillscan::cli {

void PrintError(std::FILE* stream, const QString& text) {
    // Messages name interfaces and files, whose names may hold any byte.
    std::fprintf(stream, "quillscan-cli: %s\n", TerminalSafeLines(text).toLocal8Bit().constData());
}

bool WriteAll(std::FILE* stream, const QByteArray& bytes) {
    // The flush is part of the test because fwrite may only fill the stream's buffer; a full disk
    // or closed pipe can first show up in fflush. Empty `bytes` compare 0 with 0 and still flush.
    return std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream) ==
               static_cast<std::size_t>(bytes.size()) &&
           std::fflush(stream) == 0;
}

void TerminalProgress::Show(const ScanProgress& progress) {
    const QString text = QStringLiteral("Scanning... %1 s left, %2 found")
                             .arg(progress.secondsLeft.count())
                             .arg(progress.devicesFound);
    // Polls that change neither number leave the line alone, which avoids needless redrawing.
    if (text == shown_) {
        return;
    }
    shown_ = text;
    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the line, so a shorter text leaves no tail of a longer one. Without a newline the text
    // may stay in the buffer, hence the flush.
    std::fprintf(stream_, "\r\033[K%s", text.toLocal8Bit().constData());
    std::fflush(stream_);
}

void TerminalProgress::Wipe() {
    // Empty means nothing is on the line, so the destructor writes nothing after an earlier Wipe
    // or when Show was never called.
    if (!shown_.isEmpty()) {
        std::fputs("\r\033[K", stream_);
        std::fflush(stream_);
        shown_.clear();
    }
}

TerminalProgress::~TerminalProgress() {
    Wipe();
}

DeviceStream::DeviceStream(OutputFormat format, std::FILE* out, WallClock wallNow)
    : format_(format == OutputFormat::Json ? OutputFormat::JsonLines : format),
      out_(out),
      target_(TargetOf(out)),
      wallNow_(std::move(wallNow)) {}

bool DeviceStream::Put(const QByteArray& bytes) {
    if (failed()) {
        return false;
    }
    // Cleared so that an errno left by some earlier call is not taken for this write's. If the
    // failed write sets none, EIO stands in, because failed() relies on error_ being nonzero.
    errno = 0;
    if (!WriteAll(out_, bytes)) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool DeviceStream::WriteHeader() {
    switch (format_) {
        case OutputFormat::Table:
            return Put(FixedTableHeaderLine());
        case OutputFormat::Csv:
            return Put(CsvHeaderLine());
        case OutputFormat::Json:
        case OutputFormat::JsonLines:
            break;
    }
    return !failed();
}

bool DeviceStream::Write(std::span<const DeviceRow> rows) {
    if (rows.empty()) {
        return !failed();
    }
    // One time for all of them: they were found together.
    const std::chrono::system_clock::time_point firstSeen =
        format_ == OutputFormat::JsonLines ? wallNow_() : std::chrono::system_clock::time_point{};
    // Gathered first, so a batch costs one write and one flush however many rows it has.
    QByteArray lines;
    for (const DeviceRow& row : rows) {
        switch (format_) {
            case OutputFormat::Table:
                lines += FormatFixedTableLine(row);
                break;
            case OutputFormat::Csv:
                lines += FormatCsvLine(row, target_);
                break;
            case OutputFormat::Json:
            case OutputFormat::JsonLines:
                lines += JsonLine(row, firstSeen);
                break;
        }
    }
    if (!Put(lines)) {
        return false;
    }
    // Counted only after the whole batch went out; a batch that fails partway adds nothing, even
    // if some of its lines were written.
    devicesWritten_ += rows.size();
    return true;
}

void ReportAdaptersLeftOut(std::span<const AdapterStartFailure> failures, std::FILE* err) {
    for (const AdapterStartFailure& failure : failures) {
        PrintError(err, AdapterLeftOutText(failure));
    }
}

bool DeviceStream::WriteLines(const QByteArray& lines, std::size_t devices) {
    if (lines.isEmpty()) {
        return !failed();
    }
    if (!Put(lines)) {
        return false;
    }
    devicesWritten_ += devices;
    return true;
}

namespace {

// False when the scan did not start; says so, and that the table was full.
bool ReportStart(const ScanResult& result, std::FILE* err) {
    if (result.startResult != kDiscoveryStarted) {
        PrintError(err, result.failureCause);
        return false;
    }
    ReportAdaptersLeftOut(result.adapterFailures, err);
    if (result.limitReached) {
        PrintError(err, QStringLiteral("the device table is full: only the first %1 devices that "
                                       "answered are listed.")
                            .arg(result.devices.size()));
    }
    return true;
}

void ReportUnwritten(std::FILE* err) {
    PrintError(err, QStringLiteral("the result could not be written to standard output."));
}

// Counts the devices that could not be read, on `err`; the exit status of a
// scan whose output was written.
int ReportReadability(const ScanResult& result, std::FILE* err) {
    const auto unreadable =
        static_cast<std::size_t>(std::count_if(result.devices.begin(), result.devices.end(),
                                               [](const DeviceRow& row) { return !row.readable; }));
    if (unreadable == 0) {
        return kExitSuccess;
    }
    PrintError(err, UnreadableRepliesText(unreadable, result.devices.size()));
    // With 3 of 3 unreadable the status is kExitUnreadable; with 2 of 3 it is kExitSuccess after
    // the message, which lets ReportScan go on to the inventory's result.
    return unreadable == result.devices.size() ? kExitUnreadable : kExitSuccess;
}

}  // namespace

QString UnreadableRepliesText(std::size_t unreadable, std::size_t total) {
    return QStringLiteral(
               "%1 of %2 replies could not be read: the discovery key is most likely wrong. "
               "Check QUILLSCAN_DISCOVERY_KEY, QUILLSCAN_DISCOVERY_KEY_FILE or the stored key "
               "(--store-key).")
        .arg(unreadable)
        .arg(total);
}

int ReportScan(const ScanResult& result, OutputFormat format, std::FILE* out, std::FILE* err,
               const ListingOptions& listing,
               std::span<const std::chrono::system_clock::time_point> firstSeen) {
    if (!ReportStart(result, err)) {
        return kExitFailure;
    }
    const Listing list =
        MakeListing(result.devices, firstSeen, listing, std::chrono::system_clock::now());
    if (!WriteAll(out, FormatListing(list, listing.inventory, format, TargetOf(out)))) {
        ReportUnwritten(err);
        return kExitFailure;
    }
    if (listing.inventory != nullptr) {
        PrintError(err, QStringLiteral("compared with the inventory: %1.")
                            .arg(InventoryCountsText(list.counts)));
    }
    const int status = ReportReadability(result, err);
    // Unreadable replies say more than the devices they leave unmatched.
    if (status == kExitSuccess && (list.counts.missing != 0 || list.counts.changed != 0)) {
        return kExitInventoryDiffers;
    }
    return status;
}

int ReportStreamedScan(const ScanResult& result, DeviceStream& stream, std::FILE* err) {
    if (!ReportStart(result, err)) {
        return kExitFailure;
    }
    // With 7 devices and a shownCount of 5, the last two are written here. The test also keeps
    // subspan from being given an offset past the end.
    if (result.devices.size() > result.shownCount) {
        stream.Write(std::span(result.devices).subspan(result.shownCount));
    }
    // Covers a failure during the polls as well as one in the write above, whose own result can
    // therefore be ignored.
    if (stream.failed()) {
        ReportUnwritten(err);
        return kExitFailure;
    }
    return ReportReadability(result, err);
}

}  // namespace quillscan::cli
