// The front ends capture through quillscan-capture, found beside the running
// program (bin/../lib/quillscan/), never through PATH.
#pragma once

#include <QString>

#include <memory>

#include "quillscan/capture_backend.h"

namespace quillscan {

// The backend that both front ends scan with.
[[nodiscard]] std::unique_ptr<CaptureBackend> MakeFrontEndCaptureBackend();

// The helper's path as a person should read it, for the explanations.
[[nodiscard]] QString HelperPathText();

}  // namespace quillscan
