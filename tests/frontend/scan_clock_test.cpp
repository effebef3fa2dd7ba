// The scan's steady clock and its pause, which a stop request cuts short.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/scan_job.h"
#include "scan_test_support.h"

namespace quillscan::test {
namespace {

// Reached only when the code under test is broken.
constexpr std::chrono::seconds kDeadline{30};

// A flag that one thread raises and another waits for.
class Signal {
  public:
    void Raise() {
        {
            const std::lock_guard guard(lock_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    [[nodiscard]] bool WaitRaised() {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, kDeadline, [this] { return raised_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool raised_ = false;
};

TEST(ScanClockSystem, APauseEndsWhenAStopIsRequested) {
    const ScanClock clock = ScanClock::System();
    Signal woke;
    std::jthread sleeper([&clock, &woke](std::stop_token stop) {
        clock.sleepFor(std::chrono::hours(1), stop);
        woke.Raise();
    });
    sleeper.request_stop();
    EXPECT_TRUE(woke.WaitRaised());
}

TEST(ScanClockSystem, IsSteady) {
    static_assert(ScanClock::Clock::is_steady);
    const ScanClock clock = ScanClock::System();
    const ScanTime::time_point first = clock.now();
    EXPECT_LE(first, clock.now());
}

TEST(ScanClockCountingFromNow, CountsFromItsCreation) {
    const ScanTime::time_point before = ScanTime::now();
    const ScanClock clock = ScanClock::CountingFromNow();
    const ScanTime::duration reading = clock.now().time_since_epoch();
    const ScanTime::duration sinceBefore = ScanTime::now() - before;
    EXPECT_GE(reading, ScanTime::duration::zero());
    EXPECT_LE(reading, sinceBefore);
}

}  // namespace
}  // namespace quillscan::test
