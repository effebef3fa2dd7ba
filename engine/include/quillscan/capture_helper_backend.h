// The capture backend of the front ends: every capture is opened by
// quillscan-capture, a small program of its own that alone holds the
// capture right, drops it as soon as its capture is open, and passes the
// discovery frames it captures over a pipe (capture_helper_protocol.h). The
// front ends themselves never hold a right.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "quillscan/capture_backend.h"

namespace quillscan {

namespace capture_helper {
class HelperLauncher;
}
// How the backend has its helpers started: by this process, or by the
// monitor that holds the right (helper_monitor.h).
using capture_helper::HelperLauncher;

struct CaptureHelperSettings {
    // How long the helper may take to answer: to say whether its capture
    // opened, and whether a request went out.
    std::chrono::milliseconds replyTimeout{10000};
    // How long a helper that was told to stop may take to exit before it is
    // killed.
    std::chrono::milliseconds exitTimeout{2000};
};

// Where the helper is installed relative to the front ends: from the
// programs' directory (bin/), ../lib/quillscan/quillscan-capture. The build
// tree has the same layout.
[[nodiscard]] std::filesystem::path CaptureHelperBeside(const std::filesystem::path& program);

// The helper beside the running program (found through /proc/self/exe, never
// through PATH); nullopt when the program's own path cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> CaptureHelperOfThisProgram();

// A backend that lists devices itself (listing needs no right) and opens
// each capture through the helper at `helper`. Open reports
// OpenError::HelperMissing when the helper cannot be run, and
// OpenError::PermissionDenied when it runs but holds no capture right.
[[nodiscard]] std::unique_ptr<CaptureBackend> MakeCaptureHelperBackend(
    std::filesystem::path helper, CaptureHelperSettings settings = {});

// The same backend, with its helpers started by `launcher`.
[[nodiscard]] std::unique_ptr<CaptureBackend> MakeCaptureHelperBackend(
    std::shared_ptr<HelperLauncher> launcher, CaptureHelperSettings settings = {});

}  // namespace quillscan
