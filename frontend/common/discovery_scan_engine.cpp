#include "common/discovery_scan_engine.h"

#include <string>
#include <utility>

namespace quillscan {

DiscoveryScanEngine::DiscoveryScanEngine(DeviceTable& table, CaptureLink& link,
                                         DiscoveryKeySource discoveryKey,
                                         StartFailureContext context)
    : table_(table), link_(link), discoveryKey_(std::move(discoveryKey)) {
    lastStart_.frontEnd = context.frontEnd;
    lastStart_.interfaceName = std::move(context.interfaceName);
    lastStart_.helperPath = std::move(context.helperPath);
}

void DiscoveryScanEngine::Clear() {
    table_.Clear();
}

int DiscoveryScanEngine::StartDiscovery() {
    lastStart_.keyFound = false;
    lastStart_.keyUnread = false;
    // Whether a key was set at all tells "no key" from "a key that does not
    // work"; the key itself is not kept.
    // One named result, returned as it is, so that no moved-from copy of
    // the key is left behind.
    const DiscoveryKeySource noticingKey = [this] {
        // Stays set when the source runs out of memory (the link takes that
        // as no key).
        lastStart_.keyUnread = true;
        std::optional<std::string> key = discoveryKey_ ? discoveryKey_() : std::nullopt;
        lastStart_.keyUnread = false;
        lastStart_.keyFound = key.has_value();
        return key;
    };
    lastStart_.startResult = link_.StartDiscovery(noticingKey);
    lastStart_.adapterFailure = link_.adapterFailure();
    return lastStart_.startResult;
}

std::vector<DeviceRecord> DiscoveryScanEngine::SnapshotFrom(std::size_t first) {
    return table_.SnapshotFrom(first);
}

void DiscoveryScanEngine::StopDiscovery() {
    link_.StopDiscovery();
}

QString DiscoveryScanEngine::StartFailureCause() const {
    if (lastStart_.startResult == kDiscoveryStarted) {
        return {};
    }
    return StartFailureText(lastStart_);
}

}  // namespace quillscan
