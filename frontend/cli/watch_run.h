// quillscan-cli --watch: one capture that stays open, the discovery request
// sent at once and again every interval on it, and each device printed the
// moment its first reply enters the table, until a stop is requested (the
// program asks on SIGINT, SIGTERM and SIGHUP), the capture ends by itself or
// the reader of the output goes away. The discovery session and the clocks
// are passed in, so that tests run hours of watching in milliseconds.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "cli/output_format.h"
#include "cli/presence_book.h"
#include "common/discovery_session.h"
#include "common/inventory.h"
#include "quillscan/capture_recording.h"

namespace quillscan::cli {

// The rhythm of the requests runs on a monotonic clock, so that setting the
// calendar clock neither bunches nor stalls them; the times printed as
// "firstSeen" are the calendar clock's.
struct WatchClock {
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<std::chrono::system_clock::time_point()> wallNow = std::chrono::system_clock::now;
};

// The session's table must keep presence (DeviceTable::TrackPresence) on
// the clock's `now` when `events` or `textfile` is set.
struct WatchSettings {
    std::chrono::seconds interval{60};
    OutputFormat format = OutputFormat::JsonLines;
    // JSON lines carry "event" and "lastSeen", and besides each new device
    // the watch prints, after each round, the devices that went (missed
    // `goneAfter` requests in a row), came back or changed.
    bool events = false;
    // Node_exporter's metrics, written after each request and at the stop.
    std::optional<std::filesystem::path> textfile{};
    int goneAfter = kDefaultGoneAfter;
    // A gone device leaves the metrics once this has passed since it was
    // last seen; with a textfile it also leaves the table then
    // (DiscoverySession::RemoveSilent), so that a full table has room again,
    // and a reply after that makes it new.
    std::chrono::seconds forgetAfter{std::chrono::hours(24)};
    // With `events` or `textfile`: the inventory the devices are compared
    // with (owned by the caller; none without --compare). At the end of
    // each round the devices present (not gone) are compared with it. An
    // inventory device that none of them has matched by the end of the
    // first `goneAfter` rounds is told once as a "missing" event, and as
    // "back" at the end of the round in which it first answers; the
    // metrics count the states and list every missing device, those never
    // heard from the end of the first `goneAfter` rounds on, those gone at
    // once.
    const Inventory* inventory = nullptr;
    // With --save-capture: the recording that the session's capture adds
    // its frames to (owned by the caller), and the file it goes to. The file
    // is replaced after a round when the recording holds frames that it does
    // not, at least a sixteenth more than it holds or any when it is
    // kCaptureFileAge old, so that a watch that is killed leaves a file
    // that is at most that far behind, and once more after the stop. A
    // recording that is full keeps its first frames and counts the rest;
    // that is said once.
    const CaptureRecording* recording = nullptr;
    std::optional<std::filesystem::path> captureFile{};
};

// The recording of a watch with --save-capture: its first frames, up to
// these limits. Each write of the file writes it whole: a full recording's
// file of about 20 MB takes some 40 ms to write and flush, and a small
// site's watch grows it for hours, so the limits are a quarter of a single
// scan's.
inline constexpr CaptureRecordingLimits kWatchRecordingLimits{65'536, std::size_t{16} << 20};
// The most that the capture file is behind the recording after a round.
inline constexpr std::chrono::minutes kCaptureFileAge{10};

// The session's table, keeping presence, takes no unreadable reply: the
// watch prints none, keeps no presence for them and counts them in the
// metrics (quillscan_replies_unreadable_total); the first is said once on
// `err`. Temporary files that a killed writer of the textfile left are
// removed as the watch starts (RemoveLeftTemporaries).
//
// Runs a watch on the calling thread until `stop` is requested, and stops
// the capture on every path. The devices go to `out`, a line each, flushed
// at once; the reasons for trouble to `err`. Returns the exit status: 0 when
// a stop request ended it, 1 when the capture did not start, when it ended
// by itself (e.g. its interface went away) or when `out` could not be
// written. A metrics file that cannot be written is said on `err` (once for
// a run of failures) and the watch goes on; so is a capture file that cannot
// be written after a round, while one that cannot be written at the stop
// makes the status 1. When `out` is a pipe, a socket or a terminal, a reader
// that goes away (POLLERR or POLLHUP on it) ends the watch at once with 1, as a write would,
// without waiting for the next device to be printed.
int RunWatch(DiscoverySession& session, const WatchSettings& settings, const WatchClock& clock,
             std::FILE* out, std::FILE* err, std::stop_token stop);

}  // namespace quillscan::cli
