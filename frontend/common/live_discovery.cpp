#include "common/live_discovery.h"

#include <utility>

#include "common/capture_helper_backend.h"

namespace quillscan {

namespace {

CaptureLinkOptions LinkOptions(const std::optional<std::string>& interfaceName,
                               std::stop_source captureLost) {
    CaptureLinkOptions options;
    if (interfaceName) {
        options.interfaceNames = {*interfaceName};
    }
    // A watch ends as soon as its capture ends by itself, not at the next
    // request, which may be a day away.
    options.onCaptureEnded = [lost = std::move(captureLost)]() mutable { lost.request_stop(); };
    return options;
}

StartFailureContext ContextOf(const std::optional<std::string>& interfaceName,
                              StartFailureRemedies remedies) {
    StartFailureContext context{std::move(remedies), std::nullopt, HelperPathText()};
    if (interfaceName) {
        context.interfaceName = QString::fromLocal8Bit(*interfaceName);
    }
    return context;
}

}  // namespace

LiveDiscovery::LiveDiscovery(LiveDiscoverySettings settings)
    : backend_(MakeFrontEndCaptureBackend()),
      interfaceName_(settings.interfaceName ? std::move(settings.interfaceName)
                                            : InterfaceFromEnvironment()),
      link_(*backend_, table_, LinkOptions(interfaceName_, captureLost_)),
      session_(
          table_, link_, [this] { return keys_.DiscoveryKey(); },
          ContextOf(interfaceName_, std::move(settings.remedies)), captureLost_.get_token()) {
    if (settings.trackPresence) {
        table_.TrackPresence(std::chrono::steady_clock::now);
    }
}

}  // namespace quillscan
