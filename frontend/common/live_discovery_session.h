// The discovery session of a real program: the program's one DeviceTable and
// CaptureLink, with the discovery key read afresh at every start. Both front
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
#include "common/start_failure.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"

namespace quillscan {

// What a failure's explanation needs beyond what the start itself finds out.
struct StartFailureContext {
    StartFailureRemedies remedies;         // the front end's wording
    std::optional<QString> interfaceName;  // the pinned interface, if any
    QString helperPath;  // the capture helper, for the command that grants its right
};

class LiveDiscoverySession final : public DiscoverySession {
  public:
    // `table` is the one `link` fills; both outlive the session.
    // `captureLost` is requested by the link's onCaptureEnded.
    LiveDiscoverySession(DeviceTable& table, CaptureLink& link, DiscoveryKeySource discoveryKey,
                         StartFailureContext context, std::stop_token captureLost = {});

    void Clear() override;
    int StartDiscovery() override;
    int ResendRequest() override;
    bool WaitForMoreThan(std::size_t count, std::chrono::milliseconds timeout,
                         std::stop_token stop) override;
    std::vector<DeviceRecord> SnapshotFrom(std::size_t first) override;
    std::vector<DeviceEntry> EntriesFrom(std::size_t first) override;
    std::vector<PresenceEntry> PresenceFrom(std::size_t first) override;
    [[nodiscard]] std::vector<Adapter> ScannedAdapters() const override;
    [[nodiscard]] std::vector<AdapterStartFailure> AdapterFailures() const override;
    [[nodiscard]] std::size_t Size() const override;
    [[nodiscard]] bool limitReached() const override;
    void ChooseInterfaces(std::vector<std::string> names) override;
    void StopDiscovery() override;
    [[nodiscard]] QString StartFailureCause() const override;
    [[nodiscard]] std::stop_token captureLost() const override { return captureLost_; }

    // The last start's outcome, with what the explanation draws on.
    [[nodiscard]] const StartFailure& lastStart() const { return lastStart_; }

  private:
    // The source's key; nullopt, with the reason kept for the failure's
    // explanation, when it refuses a key file (KeyRefused).
    std::optional<std::string> ReadKey();

    DeviceTable& table_;
    CaptureLink& link_;
    DiscoveryKeySource discoveryKey_;
    StartFailure lastStart_;
    std::stop_token captureLost_;
    // A choice made since the last start, taken over by the next one.
    std::mutex choiceMutex_;
    std::optional<std::vector<std::string>> chosenInterfaces_;
};

}  // namespace quillscan
