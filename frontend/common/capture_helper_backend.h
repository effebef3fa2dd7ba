// The front ends capture through quillscan-capture, found beside the running
// program (bin/../lib/quillscan/), never through PATH.
#pragma once

#include <QString>

#include <memory>

#include "quillscan/capture_backend.h"
#include "quillscan/capture_helper_backend.h"

namespace quillscan {

// The backend that both front ends scan with. Its helpers are started by
// `launcher` (the monitor's, helper_monitor.h), or without one by this
// process.
[[nodiscard]] std::unique_ptr<CaptureBackend> MakeFrontEndCaptureBackend(
    std::shared_ptr<HelperLauncher> launcher = nullptr);

// The helper's path as a person should read it, for the explanations.
[[nodiscard]] QString HelperPathText();

}  // namespace quillscan
