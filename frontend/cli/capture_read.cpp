/*
 * Lists the devices of a capture file through ReportScan, the report a scan uses, so format,
 * order, comparison and exit status follow the same rules. The outcome of the reading decides
 * first: without a key or a readable file only an error is printed, otherwise the rows go into a
 * ScanResult.
 */
#include "cli/capture_read.h"

#include <QString>

#include <utility>

#include "cli/command_line.h"
#include "cli/scan_report.h"
#include "cli/scan_run.h"
#include "cli/start_failure_remedies.h"
#include "common/capture_devices.h"
#include "common/start_failure.h"

namespace quillscan::cli {

int ReadCaptureFile(const std::filesystem::path& path, const KeyAnswer& key, OutputFormat format,
                    std::FILE* out, std::FILE* err, const ListingOptions& listing) {
    CaptureDevices devices = ReadCaptureDevices(path, key);
    switch (devices.outcome) {
        case CaptureDevices::Outcome::NoKey: {
            // Worded as the scan words a start without a key.
            StartFailure failure;
            failure.outcome.code = kKeyNotPrepared;
            failure.key = WithoutKey(key);
            PrintError(err, StartFailureText(failure, {CommandLineRemedies(), QString()}));
            return kExitFailure;
        }
        case CaptureDevices::Outcome::Unreadable:
            PrintError(err, QString::fromStdString(devices.reason));
            return kExitFailure;
        case CaptureDevices::Outcome::Read:
        case CaptureDevices::Outcome::BrokenOff:
            break;
    }
    ScanResult result;
    result.devices = std::move(devices.rows);
    result.limitReached = devices.limitReached;
    const int status = ReportScan(result, format, out, err, listing);
    // The break is told after the list and its kExitFailure replaces the status of ReportScan, so
    // a truncated file does not pass as a complete one.
    if (devices.outcome == CaptureDevices::Outcome::BrokenOff) {
        PrintError(err, QString::fromStdString(devices.reason));
        return kExitFailure;
    }
    return status;
}

}  // namespace quillscan::cli
