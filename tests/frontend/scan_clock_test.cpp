// The scan's steady clock and its pause, which a stop request cuts short.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "common/scan_job.h"
#include "scan_test_support.h"
#include "test_support/thread_signal.h"

namespace quillscan::test {
namespace {

TEST(ScanClockSystem, APauseEndsWhenAStopIsRequested) {
    const ScanClock clock = ScanClock::System();
    // Declared before the thread, whose destructor joins, so the signal outlives its use there.
    Signal woke;
    std::jthread sleeper([&clock, &woke](std::stop_token stop) {
        clock.sleepFor(std::chrono::hours(1), stop);
        woke.Raise();
    });
    // The request may come before the pause begins or during it; the pause must end early either
    // way.
    sleeper.request_stop();
    EXPECT_TRUE(woke.WaitRaised());
}

TEST(ScanClockSystem, IsSteady) {
    static_assert(ScanClock::Clock::is_steady);
    const ScanClock clock = ScanClock::System();
    const ScanTime::time_point first = clock.now();
    // Equal readings pass, as two calls can fall in one tick.
    EXPECT_LE(first, clock.now());
}

TEST(ScanClockCountingFromNow, CountsFromItsCreation) {
    const ScanTime::time_point before = ScanTime::now();
    const ScanClock clock = ScanClock::CountingFromNow();
    const ScanTime::duration reading = clock.now().time_since_epoch();
    // Read last, so this span encloses the clock's own: before at 100, creation at 102, reading at
    // 105 and this at 106 give 0 <= 3 <= 6.
    const ScanTime::duration sinceBefore = ScanTime::now() - before;
    EXPECT_GE(reading, ScanTime::duration::zero());
    EXPECT_LE(reading, sinceBefore);
}

}  // namespace
}  // namespace quillscan::test
