// quillscan-cli --watch: one capture that stays open, the discovery request
// sent at once and again every interval on it, and each device printed the
// moment its first reply enters the table, until a stop is requested (the
// program asks on SIGINT, SIGTERM and SIGHUP), the capture ends by itself or
// the reader of the output goes away. The discovery session and the clocks
// are passed in, so that tests run hours of watching in milliseconds.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <stop_token>

#include "cli/output_format.h"
#include "common/discovery_session.h"

namespace quillscan::cli {

// The rhythm of the requests runs on a monotonic clock, so that setting the
// calendar clock neither bunches nor stalls them; the times printed as
// "firstSeen" are the calendar clock's.
struct WatchClock {
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<std::chrono::system_clock::time_point()> wallNow = std::chrono::system_clock::now;
};

struct WatchSettings {
    std::chrono::seconds interval{60};
    OutputFormat format = OutputFormat::JsonLines;
};

// Runs a watch on the calling thread until `stop` is requested, and stops
// the capture on every path. The devices go to `out`, a line each, flushed
// at once; the reasons for trouble to `err`. Returns the exit status: 0 when
// a stop request ended it, 1 when the capture did not start, when it ended
// by itself (e.g. its interface went away) or when `out` could not be
// written. When `out` is a pipe, a socket or a terminal, a reader that goes
// away (POLLERR or POLLHUP on it) ends the watch at once with 1, as a write
// would, without waiting for the next device to be printed.
int RunWatch(DiscoverySession& session, const WatchSettings& settings, const WatchClock& clock,
             std::FILE* out, std::FILE* err, std::stop_token stop);

}  // namespace quillscan::cli
