/*
 * Runs discoveries over a capture link and a device table. A start applies a pending interface
 * choice, reads the key, lends it to the link and wipes it, then keeps the result in lastStart_,
 * from which StartFailureCause words a failure later. Reading, waiting and clearing pass straight
 * to the table.
 */
#include "common/live_discovery_session.h"

#include <QScopeGuard>

#include <openssl/crypto.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quillscan/adapters.h"

namespace quillscan {

LiveDiscoverySession::LiveDiscoverySession(DeviceTable& table, CaptureLink& link,
                                           const KeyStore& keys, StartFailureContext context,
                                           std::stop_token captureLost)
    : table_(table),
      link_(link),
      keys_(keys),
      context_(std::move(context)),
      pinned_(link.interfaceNames()),
      captureLost_(std::move(captureLost)) {}

void LiveDiscoverySession::Clear() {
    table_.Clear();
}

// Only stores the names; the link gets them at the next StartDiscovery. A second choice made
// before then replaces the first.
void LiveDiscoverySession::ChooseInterfaces(std::vector<std::string> names) {
    const std::lock_guard guard(choiceMutex_);
    chosenInterfaces_ = std::move(names);
}

StartOutcome LiveDiscoverySession::StartDiscovery() {
    {
        std::optional<std::vector<std::string>> chosen;
        {
            // The swap leaves no choice behind, so each one is applied once, and the lock is
            // released before the link is called. An empty list still counts as a choice.
            const std::lock_guard guard(choiceMutex_);
            chosen.swap(chosenInterfaces_);
        }
        if (chosen) {
            link_.SetInterfaceNames(std::move(*chosen));
        }
    }
    // The key lives here for the start alone; the link keeps its schedule.
    KeyAnswer answer = keys_.DiscoveryKey();
    // Points into answer, which must stay unchanged while the key is in use. It is null when the
    // answer holds no key, and the link then gets nullopt.
    std::string* key = std::get_if<std::string>(&answer);
    {
        // The inner scope wipes the key as soon as the link returns or throws. The string keeps
        // its length and its place in the variant, so WithoutKey still reports KeyFound
        // afterwards.
        const auto wipe = qScopeGuard([key] {
            if (key != nullptr) {
                OPENSSL_cleanse(key->data(), key->size());
            }
        });
        lastStart_.outcome =
            link_.StartDiscovery(key ? std::optional<std::string_view>(*key) : std::nullopt);
    }
    lastStart_.key = WithoutKey(answer);
    // lastStart_ is reused from start to start, so names left by an earlier failure must go first.
    lastStart_.downInterfaces.clear();
    if (lastStart_.outcome.noAdapter == AdapterFailure::PinnedNotOpened) {
        // Read now, while the start's outcome is fresh: the failure is
        // worded later, when the interface may have changed.
        if (const std::optional<std::vector<Adapter>> adapters = ReadAdapters()) {
            // With eth0 and eth1 pinned and only eth1 down, the list becomes just eth1. It stays
            // empty if the adapters cannot be read.
            for (const Adapter& adapter : *adapters) {
                if (!adapter.up &&
                    std::find(lastStart_.outcome.pinned.begin(), lastStart_.outcome.pinned.end(),
                              adapter.name) != lastStart_.outcome.pinned.end()) {
                    lastStart_.downInterfaces.push_back(adapter.name);
                }
            }
        }
    }
    return lastStart_.outcome;
}

// Gathers its outcome from the link's present state and leaves lastStart_ alone, so
// StartFailureCause still speaks of the last StartDiscovery.
StartOutcome LiveDiscoverySession::ResendRequest() {
    StartOutcome outcome;
    outcome.code = link_.ResendRequest();
    outcome.scanned = link_.scannedAdapters();
    outcome.leftOut = link_.adapterFailures();
    outcome.pinned = link_.interfaceNames();
    return outcome;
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

std::size_t LiveDiscoverySession::Size() const {
    return table_.Size();
}

bool LiveDiscoverySession::limitReached() const {
    return table_.limitReached();
}

void LiveDiscoverySession::StopDiscovery() {
    link_.StopDiscovery();
}

QString LiveDiscoverySession::StartFailureCause() const {
    return StartFailureText(lastStart_, context_);
}

}  // namespace quillscan
