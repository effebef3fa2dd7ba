#include "common/live_discovery_session.h"

#include "common/key_store.h"

#include <string>
#include <utility>

namespace quillscan {

LiveDiscoverySession::LiveDiscoverySession(DeviceTable& table, CaptureLink& link,
                                           DiscoveryKeySource discoveryKey,
                                           StartFailureContext context, std::stop_token captureLost)
    : table_(table),
      link_(link),
      discoveryKey_(std::move(discoveryKey)),
      captureLost_(std::move(captureLost)) {
    lastStart_.remedies = std::move(context.remedies);
    lastStart_.interfaceName = std::move(context.interfaceName);
    lastStart_.helperPath = std::move(context.helperPath);
}

void LiveDiscoverySession::Clear() {
    table_.Clear();
}

void LiveDiscoverySession::ChooseInterfaces(std::vector<std::string> names) {
    const std::lock_guard guard(choiceMutex_);
    chosenInterfaces_ = std::move(names);
}

int LiveDiscoverySession::StartDiscovery() {
    {
        std::optional<std::vector<std::string>> chosen;
        {
            const std::lock_guard guard(choiceMutex_);
            chosen.swap(chosenInterfaces_);
        }
        if (chosen) {
            lastStart_.interfaceName =
                chosen->empty() ? std::nullopt
                                : std::optional<QString>(QString::fromLocal8Bit(chosen->front()));
            link_.SetInterfaceNames(std::move(*chosen));
        }
    }
    lastStart_.keyFound = false;
    lastStart_.keyUnread = false;
    lastStart_.keyRefused.clear();
    // Whether a key was set at all tells "no key" from "a key that does not
    // work"; the key itself is not kept.
    // One named result, returned as it is, so that no moved-from copy of
    // the key is left behind.
    const DiscoveryKeySource noticingKey = [this] {
        // Stays set when the source runs out of memory (the link takes that
        // as no key).
        lastStart_.keyUnread = true;
        std::optional<std::string> key = ReadKey();
        lastStart_.keyUnread = false;
        lastStart_.keyFound = key.has_value();
        return key;
    };
    lastStart_.startResult = link_.StartDiscovery(noticingKey);
    lastStart_.adapterFailure = link_.adapterFailure();
    lastStart_.adapterFailures = link_.adapterFailures();
    return lastStart_.startResult;
}

int LiveDiscoverySession::ResendRequest() {
    return link_.ResendRequest();
}

bool LiveDiscoverySession::WaitForMoreThan(std::size_t count, std::chrono::milliseconds timeout,
                                           std::stop_token stop) {
    return table_.WaitForMoreThan(count, timeout, std::move(stop));
}

std::vector<DeviceRecord> LiveDiscoverySession::SnapshotFrom(std::size_t first) {
    return table_.SnapshotFrom(first);
}

std::vector<DeviceEntry> LiveDiscoverySession::EntriesFrom(std::size_t first) {
    return table_.EntriesFrom(first);
}

std::vector<PresenceEntry> LiveDiscoverySession::PresenceFrom(std::size_t first) {
    return table_.PresenceFrom(first);
}

std::vector<Adapter> LiveDiscoverySession::ScannedAdapters() const {
    return link_.scannedAdapters();
}

std::vector<AdapterStartFailure> LiveDiscoverySession::AdapterFailures() const {
    return link_.adapterFailures();
}

std::size_t LiveDiscoverySession::Size() const {
    return table_.Size();
}

bool LiveDiscoverySession::limitReached() const {
    return table_.limitReached();
}

void LiveDiscoverySession::StopDiscovery() {
    link_.StopDiscovery();
}

std::optional<std::string> LiveDiscoverySession::ReadKey() {
    if (!discoveryKey_) {
        return std::nullopt;
    }
    // Returned as the source returned it: no moved-from copy of the key.
    try {
        return discoveryKey_();
    } catch (const KeyRefused& refused) {
        lastStart_.keyRefused = refused.reason();
        return std::nullopt;
    }
}

QString LiveDiscoverySession::StartFailureCause() const {
    if (lastStart_.startResult == kDiscoveryStarted) {
        return {};
    }
    return StartFailureText(lastStart_);
}

}  // namespace quillscan
