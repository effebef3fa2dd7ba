// What a front end asks of discovery: one interface for the window's scans,
// the command line's scan and its watch. The live one is
// LiveDiscoverySession, over the program's one DeviceTable and CaptureLink;
// tests put a fake in its place.
#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "quillscan/capture_link.h"
#include "quillscan/device_record.h"
#include "quillscan/device_table.h"

namespace quillscan {

class DiscoverySession {
  public:
    virtual ~DiscoverySession() = default;

    // Empties the table.
    virtual void Clear() = 0;
    // Reads the discovery key, opens the captures, starts their workers and
    // sends the first request. Its outcome's code is 0, or a negative code
    // from -1 to -4 (see capture_link.h); with it come the adapters scanned
    // and those left out, and the pin the start took.
    virtual StartOutcome StartDiscovery() = 0;
    // Sends the request again on the running captures, in the same form:
    // the code is 0, kRequestNotSent or kCaptureNotRunning, and the
    // adapters are those of the scan after the resend (which opens usable
    // adapters that came up).
    virtual StartOutcome ResendRequest() = 0;
    // Waits until the table holds more than `count` entries (true), or
    // `timeout` passes or `stop` is requested (then whether it does).
    virtual bool WaitForMoreThan(std::size_t count, std::chrono::milliseconds timeout,
                                 std::stop_token stop) = 0;
    // The table's entries from index `first` on, in table order.
    virtual std::vector<DeviceRecord> SnapshotFrom(std::size_t first) = 0;
    // The same, each with the interface its reply came in on. This default
    // knows no interface.
    virtual std::vector<DeviceEntry> EntriesFrom(std::size_t first);
    // The same with each entry's presence, for a watch whose table keeps it
    // (DeviceTable::TrackPresence). This default knows no presence: every
    // entry was last seen at the clock's epoch and never changed.
    virtual std::vector<PresenceEntry> PresenceFrom(std::size_t first);
    // The replies a watch's table left out as unreadable, per interface
    // (DeviceTable::UnreadableCounts). This default knows of none.
    [[nodiscard]] virtual std::vector<UnreadableReplies> UnreadableCounts() const { return {}; }
    // Removes the entries at `candidates` that were not heard since
    // `silentBefore`, and returns their indices (DeviceTable::RemoveSilent).
    // This default removes nothing.
    virtual std::vector<std::size_t> RemoveSilent(
        std::span<const std::size_t> candidates,
        std::chrono::steady_clock::time_point silentBefore) {
        (void)candidates;
        (void)silentBefore;
        return {};
    }
    [[nodiscard]] virtual std::size_t Size() const = 0;
    // Whether the table has refused a device for want of room.
    [[nodiscard]] virtual bool limitReached() const = 0;
    // The interfaces that the program pins every scan to
    // (QUILLSCAN_INTERFACE, or the command line's), which no choice
    // overrides; empty when scans may be pinned by ChooseInterfaces.
    [[nodiscard]] virtual std::vector<std::string> PinnedInterfaces() const { return {}; }
    // The interfaces that the next StartDiscovery pins; empty for every
    // usable adapter. Safe from any thread, also while a scan runs: the
    // running scan goes on as it started. This default ignores it.
    virtual void ChooseInterfaces(std::vector<std::string> names) { (void)names; }
    // Ends the capture; afterwards no reply enters the table.
    virtual void StopDiscovery() = 0;
    // Why the last start failed, for a person to act on; empty when it did
    // not fail or nothing more is known.
    [[nodiscard]] virtual QString StartFailureCause() const = 0;
    // Requested, from whichever thread notices, once a capture that this
    // session started has ended by itself (a capture error, its interface
    // gone): nothing more will be heard. Never for the end that
    // StopDiscovery makes.
    [[nodiscard]] virtual std::stop_token captureLost() const = 0;
};

inline std::vector<DeviceEntry> DiscoverySession::EntriesFrom(std::size_t first) {
    std::vector<DeviceEntry> entries;
    for (const DeviceRecord& record : SnapshotFrom(first)) {
        entries.push_back({.record = record});
    }
    return entries;
}

inline std::vector<PresenceEntry> DiscoverySession::PresenceFrom(std::size_t first) {
    std::vector<PresenceEntry> entries;
    for (const DeviceEntry& entry : EntriesFrom(first)) {
        entries.push_back({.entry = entry});
    }
    return entries;
}

}  // namespace quillscan
