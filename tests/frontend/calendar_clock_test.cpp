// The scan never reads the calendar clock: every reading of it in the
// process is counted while a scan runs on the real steady clock and the real
// pause, and the calendar clock jumps an hour back and forth meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "calendar_clock_spy.h"
#include "common/scan_job.h"
#include "engine_test_support.h"
#include "scan_test_support.h"

namespace quillscan::test {
namespace {

using namespace std::chrono_literals;

TEST(CalendarClockSpy, SeesTheReadsOfBothClocks) {
    // Without this the test below could pass because nothing was counted.
    const CalendarClockSpy spy;
    static_cast<void>(std::chrono::system_clock::now());
    static_cast<void>(std::chrono::steady_clock::now());
    const ClockReads reads = spy.reads();
    EXPECT_GE(reads.calendar, 1U);
    EXPECT_GE(reads.monotonic, 1U);
}

TEST(CalendarClockSpy, ShiftsTheCalendarClock) {
    CalendarClockSpy spy;
    const auto now = std::chrono::system_clock::now();
    spy.Jump(-1h);
    const auto jumped = std::chrono::system_clock::now();
    EXPECT_LT(jumped, now - 59min);
}

TEST(CalendarClock, JumpsChangeNothingInAScanBecauseItIsNeverRead) {
    // The steady clock and the pause of a real program, with the time each
    // pause would take added to the readings instead of waited for, so that
    // a 15-second scan takes a moment.
    const ScanClock system = ScanClock::System();
    ScanTime::duration skipped{};
    CalendarClockSpy* spyInScan = nullptr;
    int pauses = 0;
    const ScanClock clock{[&] { return system.now() + skipped; },
                          [&](ScanTime::duration pause, std::stop_token stop) {
                              system.sleepFor(1ms, stop);
                              skipped += pause;
                              // Back an hour, forward two, back one, and so on.
                              if (spyInScan != nullptr) {
                                  spyInScan->Jump(++pauses % 2 == 1 ? -1h : 1h);
                              }
                          }};

    DeviceTable table;
    ScanLog log;
    FakeSession session(table, log);
    RecordingView view(log);
    session.onStart = [&] {
        table.AddIfNew(MakeRecord("10.0.0.1"));
        return kDiscoveryStarted;
    };

    CalendarClockSpy spy;
    spyInScan = &spy;
    ScanJob job(session, view, clock);
    const ScanSummary summary = job.Run();
    const ClockReads reads = spy.reads();
    spyInScan = nullptr;

    EXPECT_EQ(reads.calendar, 0U) << "the scan read the calendar clock";
    EXPECT_GT(reads.monotonic, 0U) << "the spy saw the steady clock's reads";
    EXPECT_GT(pauses, 100);

    // The countdown went its usual way: 15 (or 14, as the start fell) down
    // to 1, one step at a time.
    std::vector<int> countdown;
    for (const RecordingView::Poll& poll : view.polls) {
        const auto left = static_cast<int>(poll.secondsLeft.count());
        if (countdown.empty() || countdown.back() != left) {
            countdown.push_back(left);
        }
    }
    ASSERT_FALSE(countdown.empty());
    EXPECT_GE(countdown.front(), 14);
    EXPECT_LE(countdown.front(), 15);
    for (std::size_t i = 1; i < countdown.size(); ++i) {
        EXPECT_EQ(countdown[i], countdown[i - 1] - 1);
    }
    EXPECT_EQ(countdown.back(), 1);
    EXPECT_EQ(summary.shownCount, 1U);
    EXPECT_EQ(view.statuses.back().toStdString(), "Total:  1");
}

TEST(CalendarClock, AStoppedPauseDoesNotReadIt) {
    const ScanClock clock = ScanClock::System();
    CalendarClockSpy spy;
    std::jthread sleeper([&clock](std::stop_token stop) { clock.sleepFor(1h, stop); });
    sleeper.request_stop();
    sleeper.join();
    EXPECT_EQ(spy.reads().calendar, 0U);
}

}  // namespace
}  // namespace quillscan::test
