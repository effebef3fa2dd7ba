/*
 * Reads a saved capture into device rows: the key schedule is prepared first, the file is then
 * replayed into a table that lives only for this call, and the table's entries become the rows.
 * Without a usable key or a readable file it returns early, with an outcome and no rows.
 */
#include "common/capture_devices.h"

#include <optional>
#include <string_view>
#include <variant>

#include "quillscan/capture_replay.h"
#include "quillscan/device_table.h"
#include "quillscan/frames.h"

namespace quillscan {

CaptureDevices ReadCaptureDevices(const std::filesystem::path& path, const KeyAnswer& key) {
    CaptureDevices devices;
    ReplyKeySchedule schedule;
    const std::string* keyBytes = std::get_if<std::string>(&key);
    // An answer that holds no string goes on as nullopt, not as an empty key.
    if (PrepareReplyKey(
            schedule, keyBytes ? std::optional<std::string_view>(*keyBytes) : std::nullopt) != 0 ||
        !schedule.ready()) {
        devices.outcome = CaptureDevices::Outcome::NoKey;
        return devices;
    }
    DeviceTable table;
    const CaptureReplayResult replay = ReplayCaptureFile(path, table, schedule);
    switch (replay.outcome) {
        // The outcome keeps its initial value here.
        case CaptureReplayResult::Outcome::Read:
            break;
        case CaptureReplayResult::Outcome::Damaged:
            // Breaks instead of returning, so that the devices gathered from a damaged file are
            // still delivered, along with the reason.
            devices.outcome = CaptureDevices::Outcome::BrokenOff;
            devices.reason = DescribeCaptureReplay(path, replay);
            break;
        case CaptureReplayResult::Outcome::NoKey:
            devices.outcome = CaptureDevices::Outcome::NoKey;
            return devices;
        case CaptureReplayResult::Outcome::CannotOpen:
        case CaptureReplayResult::Outcome::NotEthernet:
            devices.outcome = CaptureDevices::Outcome::Unreadable;
            devices.reason = DescribeCaptureReplay(path, replay);
            return devices;
    }
    // No adapter of this machine took part: each device keeps the adapter
    // its interface block names, with nothing known of its subnet.
    devices.rows = ToDeviceRows(table.EntriesFrom(0), {});
    devices.limitReached = table.limitReached();
    return devices;
}

}  // namespace quillscan
