// What quillscan-capture does once its command line is read: open the
// capture, give up every right, then serve its parent over the pipes of
// capture_helper_protocol.h until the parent says stop or goes away.
#pragma once

#include <string>

#include "quillscan/capture_backend.h"
#include "send_pacer.h"

namespace quillscan::capture_helper {

// The helper's exit statuses.
inline constexpr int kExitStopped = 0;        // its parent said stop, or closed the pipe
inline constexpr int kExitCaptureFailed = 1;  // the capture failed while it ran
inline constexpr int kExitUsage = 2;          // a bad command line, or descriptors missing
inline constexpr int kExitRefused = 3;        // a message from the parent was refused
inline constexpr int kExitNotOpened = 4;      // the capture did not open (Opened says why)
inline constexpr int kExitRightsKept = 5;     // the rights could not be given up

// Runs the whole session on `interfaceName`, with descriptors 0, 1 and 3
// connected to the parent. Single-threaded: giving up the rights once
// covers the whole process. `now` is the clock that paces the requests.
// Returns the exit status.
int RunCaptureSession(const std::string& interfaceName, const LibpcapSettings& settings,
                      SendPacer::Now now = SendPacer::Clock::now);

}  // namespace quillscan::capture_helper
