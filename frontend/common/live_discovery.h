// The live parts of a front end's discovery, put together in the order they
// depend on each other: the key store, the program's one DeviceTable, the
// capture helper's backend, the CaptureLink and the session over them. Both
// front ends build one; their main() only wires it to the rest.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/key_store.h"
#include "common/live_discovery_session.h"
#include "common/start_failure.h"
#include "quillscan/capture_backend.h"
#include "quillscan/capture_helper_backend.h"
#include "quillscan/capture_link.h"
#include "quillscan/capture_recording.h"
#include "quillscan/device_table.h"

namespace quillscan {

struct LiveDiscoverySettings {
    // The interfaces to capture on; empty for every usable adapter. Without
    // a list, the interfaces that QUILLSCAN_INTERFACE names, if any
    // (InterfacesFromEnvironment).
    std::optional<std::vector<std::string>> interfaceNames;
    StartFailureRemedies remedies;
    // The table keeps presence (DeviceTable::TrackPresence) on the steady
    // clock, for a watch that tells when devices go and come back.
    bool trackPresence = false;
    // The most devices the table holds.
    std::size_t maxDevices = kDeviceTableLimit;
    // Starts the capture helpers: the monitor's launcher under a service
    // (helper_monitor.h); null for this process to start them.
    std::shared_ptr<HelperLauncher> helperLauncher{};
    // Keeps every request sent and every discovery frame captured, for a
    // capture file; null to record nothing.
    std::shared_ptr<CaptureRecording> recording{};
};

class LiveDiscovery {
  public:
    explicit LiveDiscovery(LiveDiscoverySettings settings);
    LiveDiscovery(const LiveDiscovery&) = delete;
    LiveDiscovery& operator=(const LiveDiscovery&) = delete;

    [[nodiscard]] DiscoverySession& session() { return session_; }
    // Where the session reads the key, and where the window stores one.
    [[nodiscard]] const KeyStore& keys() const { return keys_; }

  private:
    KeyStore keys_;
    DeviceTable table_;
    std::unique_ptr<CaptureBackend> backend_;
    std::vector<std::string> interfaceNames_;
    // Requested by the link when a capture ends by itself; the session hands
    // out its token.
    std::stop_source captureLost_;
    CaptureLink link_;
    LiveDiscoverySession session_;
};

}  // namespace quillscan
