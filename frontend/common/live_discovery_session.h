// The discovery session of a real program: the program's one DeviceTable and
// CaptureLink, with the discovery key read from the KeyStore afresh at every
// start. Both front
// ends use it, put together by LiveDiscovery (live_discovery.h); tests put a
// fake DiscoverySession in its place.
#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/discovery_session.h"
#include "common/key_store.h"
#include "common/start_failure.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"

namespace quillscan {

class LiveDiscoverySession final : public DiscoverySession {
  public:
    // `table` is the one `link` fills; both, and `keys`, outlive the
    // session. The interfaces `link` is made with are the program's pin.
    // `captureLost` is requested by the link's onCaptureEnded.
    LiveDiscoverySession(DeviceTable& table, CaptureLink& link, const KeyStore& keys,
                         StartFailureContext context, std::stop_token captureLost = {});

    void Clear() override;
    StartOutcome StartDiscovery() override;
    StartOutcome ResendRequest() override;
    bool WaitForMoreThan(std::size_t count, std::chrono::milliseconds timeout,
                         std::stop_token stop) override;
    std::vector<DeviceRecord> SnapshotFrom(std::size_t first) override;
    std::vector<DeviceEntry> EntriesFrom(std::size_t first) override;
    std::vector<PresenceEntry> PresenceFrom(std::size_t first) override;
    [[nodiscard]] std::vector<UnreadableReplies> UnreadableCounts() const override {
        return table_.UnreadableCounts();
    }
    std::vector<std::size_t> RemoveSilent(
        std::span<const std::size_t> candidates,
        std::chrono::steady_clock::time_point silentBefore) override {
        return table_.RemoveSilent(candidates, silentBefore);
    }
    [[nodiscard]] std::size_t Size() const override;
    [[nodiscard]] bool limitReached() const override;
    [[nodiscard]] std::vector<std::string> PinnedInterfaces() const override { return pinned_; }
    void ChooseInterfaces(std::vector<std::string> names) override;
    void StopDiscovery() override;
    [[nodiscard]] QString StartFailureCause() const override;
    [[nodiscard]] std::stop_token captureLost() const override { return captureLost_; }

    // The last start, as its explanation sees it.
    [[nodiscard]] const StartFailure& lastStart() const { return lastStart_; }

  private:
    DeviceTable& table_;
    CaptureLink& link_;
    const KeyStore& keys_;
    StartFailureContext context_;
    std::vector<std::string> pinned_;
    StartFailure lastStart_;
    std::stop_token captureLost_;
    // A choice made since the last start, taken over by the next one.
    std::mutex choiceMutex_;
    std::optional<std::vector<std::string>> chosenInterfaces_;
};

}  // namespace quillscan
