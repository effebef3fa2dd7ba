#include "common/live_discovery.h"

#include <utility>

#include "common/capture_helper_backend.h"

namespace quillscan {

namespace {

CaptureLinkOptions LinkOptions(const std::vector<std::string>& interfaceNames,
                               std::stop_source captureLost) {
    CaptureLinkOptions options;
    options.interfaceNames = interfaceNames;
    // A watch ends as soon as its capture ends by itself, not at the next
    // request, which may be a day away.
    options.onCaptureEnded = [lost = std::move(captureLost)]() mutable { lost.request_stop(); };
    return options;
}

StartFailureContext ContextOf(const std::vector<std::string>& interfaceNames,
                              StartFailureRemedies remedies) {
    StartFailureContext context{std::move(remedies), std::nullopt, HelperPathText()};
    if (!interfaceNames.empty()) {
        context.interfaceName = QString::fromLocal8Bit(interfaceNames.front());
    }
    return context;
}

}  // namespace

LiveDiscovery::LiveDiscovery(LiveDiscoverySettings settings)
    : backend_(MakeFrontEndCaptureBackend()),
      interfaceNames_(settings.interfaceNames ? std::move(*settings.interfaceNames)
                                              : InterfacesFromEnvironment()),
      link_(*backend_, table_, LinkOptions(interfaceNames_, captureLost_)),
      session_(
          table_, link_, [this] { return keys_.DiscoveryKey(); },
          ContextOf(interfaceNames_, std::move(settings.remedies)), captureLost_.get_token()) {
    if (settings.trackPresence) {
        table_.TrackPresence(std::chrono::steady_clock::now);
    }
}

}  // namespace quillscan
