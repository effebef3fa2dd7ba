// What quillscan-cli writes about a scan: the countdown on a terminal, the
// devices on standard output, and on standard error why the scan could not
// start or that devices were left out.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

#include "cli/device_listing.h"
#include "cli/output_format.h"
#include "cli/scan_run.h"

namespace quillscan::cli {

// One line on `stream`, after the program's name; the text shown as
// TerminalSafeLines shows it.
void PrintError(std::FILE* stream, const QString& text);

// Writes and flushes all of `bytes`; false when that failed.
[[nodiscard]] bool WriteAll(std::FILE* stream, const QByteArray& bytes);

// The countdown and the device count, rewritten in place on one terminal
// line, and wiped at the end so that only the result stays on screen.
class TerminalProgress {
  public:
    explicit TerminalProgress(std::FILE* stream) : stream_(stream) {}
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void Show(const ScanProgress& progress);
    // Wipes the line, so that output to the same terminal starts on a clean
    // line; the next Show writes it again.
    void Wipe();

  private:
    std::FILE* stream_;
    QString shown_;
};

// Devices printed a line each as they come, for output that is read while
// it is written: the header once (the table's with fixed column widths, the
// CSV's; JSON lines have none), then each write's lines, flushed at once.
// Every device has its place: the "NOTE" column, or the "interface" and
// "sameSubnet" keys.
// JSON, a list that ends, is printed as JSON lines. Once a write failed,
// nothing more is written. On a terminal the texts of CSV show as the
// table's do.
class DeviceStream {
  public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    DeviceStream(OutputFormat format, std::FILE* out,
                 WallClock wallNow = std::chrono::system_clock::now);

    // False when the write failed, now or before.
    bool WriteHeader();
    // The devices in table order; in JSON lines, each first seen now.
    bool Write(std::span<const DeviceRow> rows);
    // Lines made elsewhere (a watch's events), about `devices` devices not
    // written before; false as Write.
    bool WriteLines(const QByteArray& lines, std::size_t devices);

    [[nodiscard]] std::size_t devicesWritten() const { return devicesWritten_; }
    [[nodiscard]] bool failed() const { return error_ != 0; }
    // The errno of the write that failed; 0 while none failed.
    [[nodiscard]] int error() const { return error_; }

  private:
    bool Put(const QByteArray& bytes);

    OutputFormat format_;
    std::FILE* out_;
    OutputTarget target_;
    WallClock wallNow_;
    std::size_t devicesWritten_ = 0;
    int error_ = 0;
};

// Names on `err`, a line each, the adapters that take no part in a scan
// that goes on without them.
void ReportAdaptersLeftOut(std::span<const AdapterStartFailure> failures, std::FILE* err);

// The line on standard error after a scan that heard `unreadable` replies
// it could not read, out of `total`: the count, and what to check.
[[nodiscard]] QString UnreadableRepliesText(std::size_t unreadable, std::size_t total);

// Prints the result of a scan, for a terminal when `out` is one, in the
// order and with the comparison of `listing` (device_listing.h); returns the
// exit status: kExitUnreadable when there were devices and none of them
// was readable, else kExitInventoryDiffers when an inventory device is
// missing or changed. The adapters left out of a scan that started are
// named on `err` first; replies that could not be read are counted on `err`
// last, after the comparison's counts. `firstSeen` holds when each device
// was first seen (JSON lines); those past its end were seen at the report.
int ReportScan(const ScanResult& result, OutputFormat format, std::FILE* out, std::FILE* err,
               const ListingOptions& listing = {},
               std::span<const std::chrono::system_clock::time_point> firstSeen = {});

// The end of a scan whose devices went to `stream` as the polls found them:
// the devices that answered after the last poll, then the exit status.
int ReportStreamedScan(const ScanResult& result, DeviceStream& stream, std::FILE* err);

}  // namespace quillscan::cli
