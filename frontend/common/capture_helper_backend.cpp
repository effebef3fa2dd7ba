#include "common/capture_helper_backend.h"

#include <filesystem>

#include "quillscan/capture_helper_backend.h"

namespace quillscan {

std::unique_ptr<CaptureBackend> MakeFrontEndCaptureBackend() {
    // Without its own path the program cannot find the helper; the empty
    // path then fails to run, and the start says so.
    return MakeCaptureHelperBackend(CaptureHelperOfThisProgram().value_or(std::filesystem::path()));
}

QString HelperPathText() {
    const std::optional<std::filesystem::path> helper = CaptureHelperOfThisProgram();
    return helper ? QString::fromStdString(helper->string())
                  : QStringLiteral("lib/quillscan/quillscan-capture");
}

}  // namespace quillscan
