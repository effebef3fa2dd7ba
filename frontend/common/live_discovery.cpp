/*
 * Joins the table, backend, link and session of a live discovery, with one stop state through
 * which a capture that ends by itself reaches the session's token.
 */
#include "common/live_discovery.h"

#include <utility>

#include "common/capture_helper_backend.h"

namespace quillscan {

namespace {

// The stop_source comes by value, but a copy shares its stop state, so the callback's request
// reaches tokens taken from the caller's source.
CaptureLinkOptions LinkOptions(const std::vector<std::string>& interfaceNames,
                               std::stop_source captureLost,
                               std::shared_ptr<CaptureRecording> recording) {
    CaptureLinkOptions options;
    options.interfaceNames = interfaceNames;
    options.recording = std::move(recording);
    // A watch ends as soon as its capture ends by itself, not at the next
    // request, which may be a day away.
    options.onCaptureEnded = [lost = std::move(captureLost)]() mutable { lost.request_stop(); };
    return options;
}

}  // namespace

// Members are initialised in their declared order, so link_ finds the backend, table and names
// ready. A list that is given but empty is kept; only an absent one falls back to the environment.
LiveDiscovery::LiveDiscovery(LiveDiscoverySettings settings)
    : table_(settings.maxDevices),
      backend_(MakeFrontEndCaptureBackend(std::move(settings.helperLauncher))),
      interfaceNames_(settings.interfaceNames ? std::move(*settings.interfaceNames)
                                              : InterfacesFromEnvironment()),
      link_(*backend_, table_,
            LinkOptions(interfaceNames_, captureLost_, std::move(settings.recording))),
      session_(table_, link_, keys_, {std::move(settings.remedies), HelperPathText()},
               captureLost_.get_token()) {
    if (settings.trackPresence) {
        table_.TrackPresence(std::chrono::steady_clock::now);
    }
}

}  // namespace quillscan
