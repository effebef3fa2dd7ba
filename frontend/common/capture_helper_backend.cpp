#include "common/capture_helper_backend.h"

#include <filesystem>
#include <utility>

#include "quillscan/capture_helper_backend.h"

namespace quillscan {

std::unique_ptr<CaptureBackend> MakeFrontEndCaptureBackend(
    std::shared_ptr<HelperLauncher> launcher) {
    if (launcher) {
        return MakeCaptureHelperBackend(std::move(launcher));
    }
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
