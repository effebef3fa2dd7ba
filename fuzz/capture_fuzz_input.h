// How the capture fuzzer reads one input, shared with the regression test
// that replays saved inputs in the normal build: the input is a whole
// capture file (pcap or pcapng, any bytes), read by ReplayCapture from a
// memory file under the fuzz key, as --read-capture reads a file from disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quillscan/capture_replay.h"
#include "quillscan/device_table.h"
#include "quillscan/frames.h"
#include "quillscan/unique_fd.h"

namespace quillscan::fuzz {

// The discovery key of the capture corpus's replies.
inline constexpr std::string_view kCaptureFuzzKey = "quillscan-fuzz";

// Runs one input; returns a description of the first broken invariant, or
// nullopt. Memory faults are left to the sanitizers.
inline std::optional<std::string> RunCaptureInput(std::span<const std::uint8_t> input) {
    const UniqueFd file(::memfd_create("capture", MFD_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;  // the system's limit, not the reader's fault
    }
    for (std::size_t done = 0; done < input.size();) {
        const ssize_t written = ::write(file.get(), input.data() + done, input.size() - done);
        if (written <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(written);
    }

    ReplyKeySchedule key;
    if (PrepareReplyKey(key, kCaptureFuzzKey) != 0) {
        return "the fuzz key could not be prepared";
    }
    DeviceTable table;
    const CaptureReplayResult result = ReplayCapture(file.get(), table, key);
    using Outcome = CaptureReplayResult::Outcome;
    if (result.outcome == Outcome::NoKey) {
        return "a ready key was taken for none";
    }
    if (result.discoveryFrames > result.frames) {
        return "more discovery frames than frames";
    }
    const std::vector<DeviceEntry> entries = table.EntriesFrom(0);
    if (entries.size() > result.discoveryFrames) {
        return "more devices than discovery frames";
    }
    if ((result.outcome == Outcome::CannotOpen || result.outcome == Outcome::NotEthernet) &&
        (!entries.empty() || result.frames != 0)) {
        return "a file that could not be read gave frames";
    }
    std::unordered_set<std::string_view> ips;
    for (const DeviceEntry& entry : entries) {
        const DeviceRecord& r = entry.record;
        if (FieldText(r.ip).size() == r.ip.size() || FieldText(r.mac).size() == r.mac.size() ||
            FieldText(r.deviceType).size() == r.deviceType.size() ||
            FieldText(r.osVersion).size() == r.osVersion.size() ||
            FieldText(r.serialNumber).size() == r.serialNumber.size() ||
            FieldText(entry.interfaceName).size() == entry.interfaceName.size()) {
            return "a field without a terminating zero byte";
        }
        if (!ips.insert(FieldText(r.ip)).second) {
            return "two entries with the same ip text";
        }
    }
    return std::nullopt;
}

}  // namespace quillscan::fuzz
