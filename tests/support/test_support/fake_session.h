// The one fake discovery session of the tests and benchmarks: a
// DiscoverySession over a real DeviceTable (its own, or one handed in),
// whose starts, resends and stops a test scripts. It records every call,
// counts them, keeps the interfaces each start was pinned to, can hold a
// start until the test releases it, and adds entries handed in at each
// start. Safe to call from a scan's thread while the test reads it: the
// counters are atomic and the rest is behind a lock; hooks are set before
// the scan starts.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/discovery_session.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"

namespace quillscan::test {

class FakeSession : public DiscoverySession {
    // First, so that it is built before `table` refers to it.
    DeviceTable ownTable_;

  public:
    using Names = std::vector<std::string>;

    // Over a table of its own.
    FakeSession() : table(ownTable_) {}
    // Over `shared`, which outlives the session.
    explicit FakeSession(DeviceTable& shared) : table(shared) {}
    // The same, each call logged to `log` as "session Clear", "session
    // StartDiscovery", ..., so that a test sees their order among its own.
    FakeSession(DeviceTable& shared, std::vector<std::string>& log) : table(shared) {
        onCall = [&log](std::string_view call) { log.push_back("session " + std::string(call)); };
    }
    FakeSession(const FakeSession&) = delete;
    FakeSession& operator=(const FakeSession&) = delete;

    DeviceTable& table;

    // Each call by name ("Clear", "StartDiscovery", "StopDiscovery",
    // "ResendRequest"), as it comes.
    std::function<void(std::string_view call)> onCall;
    // What a start does, and its code; without it the code is startCode.
    // The outcome carries the adapters below and the interfaces the start
    // was pinned to.
    std::function<int()> onStart;
    // The same for a resend; without it, kDiscoveryStarted.
    std::function<int()> onResend;
    std::function<void()> onStop;
    // In place of the table's wait.
    std::function<bool(std::size_t, std::chrono::milliseconds, std::stop_token)> onWait;
    // Run before and after each copy of entries; the first gets the copy's
    // first index and may throw std::bad_alloc.
    std::function<void(std::size_t)> beforeSnapshot;
    std::function<void()> afterSnapshot;
    std::atomic<int> startCode{kDiscoveryStarted};
    // The adapters scanned and left out, as each start and resend gives
    // them; a scripted event may change them between two calls.
    std::vector<Adapter> adapters;
    std::vector<AdapterStartFailure> failures;
    // The interfaces the program pins (PinnedInterfaces).
    Names pinned;
    QString cause = QStringLiteral("the cause, with what to do about it");
    // Requested by a test as the link does when a capture ends by itself.
    std::stop_source lost;

    std::atomic<int> clears{0};
    std::atomic<int> starts{0};
    std::atomic<int> resends{0};
    std::atomic<int> stops{0};
    std::atomic<std::size_t> tableSizeAtStart{0};

    // Devices that answer as soon as a start succeeds, in this order.
    void AnswerAtStart(std::vector<DeviceRecord> devices) {
        const std::scoped_lock guard(lock_);
        answerAtStart_ = std::move(devices);
    }

    // While held, StartDiscovery waits (a stop request does not end the
    // wait, as a real start does not end early either).
    void HoldStart() {
        const std::scoped_lock guard(lock_);
        held_ = true;
    }
    void ReleaseStart() {
        {
            const std::scoped_lock guard(lock_);
            held_ = false;
        }
        released_.notify_all();
    }
    [[nodiscard]] bool startWaiting() const { return startWaiting_.load(); }

    // The interfaces each start was pinned to, in order; a choice takes
    // effect at the next start and stays until the next choice, as in the
    // live session.
    [[nodiscard]] std::vector<Names> startedWith() const {
        const std::scoped_lock guard(lock_);
        return startedWith_;
    }
    [[nodiscard]] int choices() const {
        const std::scoped_lock guard(lock_);
        return choices_;
    }

    void Clear() override {
        Record("Clear");
        ++clears;
        table.Clear();
    }
    StartOutcome StartDiscovery() override {
        Record("StartDiscovery");
        ++starts;
        tableSizeAtStart = table.Size();
        StartOutcome outcome;
        std::vector<DeviceRecord> answering;
        {
            std::unique_lock guard(lock_);
            // As the live session does, the start takes the choice first: a
            // choice made while it runs is the next start's.
            if (pending_) {
                chosen_ = std::move(*pending_);
                pending_.reset();
            }
            startedWith_.push_back(chosen_.empty() ? pinned : chosen_);
            outcome.pinned = startedWith_.back();
            startWaiting_ = held_;
            released_.wait(guard, [this] { return !held_; });
            startWaiting_ = false;
            answering = answerAtStart_;
        }
        outcome.code = onStart ? onStart() : startCode.load();
        outcome.scanned = adapters;
        outcome.leftOut = failures;
        if (outcome.code == kDiscoveryStarted) {
            for (const DeviceRecord& device : answering) {
                table.AddIfNew(device);
            }
        }
        return outcome;
    }
    StartOutcome ResendRequest() override {
        Record("ResendRequest");
        ++resends;
        StartOutcome outcome;
        outcome.code = onResend ? onResend() : kDiscoveryStarted;
        outcome.scanned = adapters;
        outcome.leftOut = failures;
        {
            const std::scoped_lock guard(lock_);
            outcome.pinned = chosen_.empty() ? pinned : chosen_;
        }
        return outcome;
    }
    bool WaitForMoreThan(std::size_t count, std::chrono::milliseconds timeout,
                         std::stop_token stop) override {
        if (onWait) {
            return onWait(count, timeout, std::move(stop));
        }
        return table.WaitForMoreThan(count, timeout, std::move(stop));
    }
    std::vector<DeviceRecord> SnapshotFrom(std::size_t first) override {
        return Copied(first, [&] { return table.SnapshotFrom(first); });
    }
    std::vector<DeviceEntry> EntriesFrom(std::size_t first) override {
        return Copied(first, [&] { return table.EntriesFrom(first); });
    }
    std::vector<PresenceEntry> PresenceFrom(std::size_t first) override {
        return Copied(first, [&] { return table.PresenceFrom(first); });
    }
    [[nodiscard]] std::vector<UnreadableReplies> UnreadableCounts() const override {
        return table.UnreadableCounts();
    }
    std::vector<std::size_t> RemoveSilent(
        std::span<const std::size_t> candidates,
        std::chrono::steady_clock::time_point silentBefore) override {
        return table.RemoveSilent(candidates, silentBefore);
    }
    [[nodiscard]] std::size_t Size() const override { return table.Size(); }
    [[nodiscard]] bool limitReached() const override { return table.limitReached(); }
    [[nodiscard]] std::vector<std::string> PinnedInterfaces() const override { return pinned; }
    void ChooseInterfaces(Names names) override {
        const std::scoped_lock guard(lock_);
        ++choices_;
        pending_ = std::move(names);
    }
    void StopDiscovery() override {
        Record("StopDiscovery");
        ++stops;
        if (onStop) {
            onStop();
        }
    }
    [[nodiscard]] QString StartFailureCause() const override { return cause; }
    [[nodiscard]] std::stop_token captureLost() const override { return lost.get_token(); }

  private:
    void Record(std::string_view call) {
        if (onCall) {
            onCall(call);
        }
    }
    template <typename Copy>
    std::invoke_result_t<Copy&> Copied(std::size_t first, Copy copy) {
        if (beforeSnapshot) {
            beforeSnapshot(first);
        }
        auto entries = copy();
        if (afterSnapshot) {
            afterSnapshot();
        }
        return entries;
    }

    mutable std::mutex lock_;
    std::condition_variable released_;
    bool held_ = false;
    std::atomic<bool> startWaiting_{false};
    std::vector<DeviceRecord> answerAtStart_;
    std::optional<Names> pending_;
    Names chosen_;
    std::vector<Names> startedWith_;
    int choices_ = 0;
};

}  // namespace quillscan::test
