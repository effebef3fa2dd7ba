#include "cli/capture_read.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cli/scan_report.h"
#include "cli/scan_run.h"
#include "cli/start_failure_remedies.h"
#include "common/device_place.h"
#include "common/start_failure.h"
#include "quillscan/capture_replay.h"
#include "quillscan/device_table.h"
#include "quillscan/frames.h"

namespace quillscan::cli {

int ReadCaptureFile(const std::filesystem::path& path, const KeyAnswer& key, OutputFormat format,
                    std::FILE* out, std::FILE* err, const ListingOptions& listing) {
    ReplyKeySchedule schedule;
    const std::string* keyBytes = std::get_if<std::string>(&key);
    if (PrepareReplyKey(
            schedule, keyBytes ? std::optional<std::string_view>(*keyBytes) : std::nullopt) != 0 ||
        !schedule.ready()) {
        // Worded as the scan words a start without a key.
        StartFailure failure;
        failure.outcome.code = kKeyNotPrepared;
        failure.key = WithoutKey(key);
        PrintError(err, StartFailureText(failure, {CommandLineRemedies(), QString()}));
        return kExitFailure;
    }
    DeviceTable table;
    const CaptureReplayResult replay = ReplayCaptureFile(path, table, schedule);
    if (replay.outcome != CaptureReplayResult::Outcome::Read &&
        replay.outcome != CaptureReplayResult::Outcome::Damaged) {
        PrintError(err, QString::fromStdString(DescribeCaptureReplay(path, replay)));
        return kExitFailure;
    }
    ScanResult result;
    // No adapter of this machine took part: each device keeps the adapter
    // its interface block names, and whether it shares a subnet with it is
    // unknown.
    result.devices = ToDeviceRows(table.EntriesFrom(0), {});
    result.limitReached = table.limitReached();
    const int status = ReportScan(result, format, out, err, listing);
    if (replay.outcome == CaptureReplayResult::Outcome::Damaged) {
        PrintError(err, QString::fromStdString(DescribeCaptureReplay(path, replay)));
        return kExitFailure;
    }
    return status;
}

}  // namespace quillscan::cli
