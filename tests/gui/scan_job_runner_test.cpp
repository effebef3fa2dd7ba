// The window's runner: one scan at a time, whatever the number of callers; a
// thread that cannot start is reported; a stop reaches the running scan.
#include "gui/scan_job_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/scan_job.h"
#include "scan_test_support.h"
#include "test_support/thread_signal.h"

namespace quillscan::test {
namespace {

using namespace std::chrono_literals;
using gui::ScanJobRunner;
using StartResult = ScanJobRunner::StartResult;

TEST(ScanJobRunner, OfManySimultaneousStartsExactlyOneRuns) {
    ScanJobRunner runner;
    Signal release;
    std::atomic<int> bodiesRun{0};
    const auto body = [&](std::stop_token) {
        ++bodiesRun;
        EXPECT_TRUE(release.WaitRaised());
    };

    constexpr int kCallers = 16;
    std::latch ready(kCallers);
    std::vector<std::optional<StartResult>> results(kCallers);
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&, i] {
                ready.arrive_and_wait();
                results[static_cast<std::size_t>(i)] = runner.Start(body);
            });
        }
    }
    EXPECT_EQ(std::count(results.begin(), results.end(), StartResult::Started), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), StartResult::Busy), kCallers - 1);
    EXPECT_TRUE(runner.running());

    release.Raise();
    runner.Join();
    EXPECT_FALSE(runner.running());
    EXPECT_EQ(bodiesRun.load(), 1);

    // The guard is free again once the scan has ended.
    EXPECT_EQ(runner.Start(body), StartResult::Started);
    runner.Join();
    EXPECT_EQ(bodiesRun.load(), 2);
}

// "Refresh" is enabled by the scan's last request, a moment before the
// scan's thread returns: a press in that moment waits for that thread and
// starts the next scan, and only that one scan.
TEST(ScanJobRunner, AStartAfterTheLastRequestWaitsForTheScanAndStarts) {
    ScanJobRunner runner;
    Signal lastRequestMade;
    Signal release;
    std::atomic<bool> firstEnded{false};
    ASSERT_EQ(runner.Start([&](std::stop_token) {
        lastRequestMade.Raise();
        // Returning takes its time.
        EXPECT_TRUE(release.WaitRaised());
        firstEnded = true;
    }),
              StartResult::Started);
    ASSERT_TRUE(lastRequestMade.WaitRaised());
    runner.MarkPastLastRequest();

    // The scan returns once the next start has been asked for, or after a
    // while should that start wait for it.
    Signal startReturned;
    const std::jthread releaser([&] {
        (void)startReturned.WaitRaised(200ms);
        release.Raise();
    });
    Signal secondRuns;
    bool firstEndedBeforeSecond = false;
    const StartResult second = runner.Start([&](std::stop_token) {
        firstEndedBeforeSecond = firstEnded.load();
        EXPECT_TRUE(secondRuns.WaitRaised());
    });
    startReturned.Raise();
    EXPECT_EQ(second, StartResult::Started);
    EXPECT_EQ(runner.Start([](std::stop_token) {}), StartResult::Busy)
        << "the next scan runs, unmarked";
    secondRuns.Raise();
    runner.Join();
    EXPECT_TRUE(firstEndedBeforeSecond);
    EXPECT_FALSE(runner.running());

    runner.MarkPastLastRequest();
    EXPECT_FALSE(runner.running()) << "nothing to mark";
}

struct StarterFailure {
    const char* name;
    ScanJobRunner::ThreadStarter starter;
    friend void PrintTo(const StarterFailure& c, std::ostream* out) { *out << c.name; }
};

class ThreadStartFailure : public testing::TestWithParam<StarterFailure> {};

TEST_P(ThreadStartFailure, IsReportedAndLeavesTheRunnerFree) {
    // Fails once, then starts threads as usual.
    bool failed = false;
    ScanJobRunner runner([&failed](ScanJobRunner::Body body) -> std::optional<std::jthread> {
        if (!failed) {
            failed = true;
            return GetParam().starter(std::move(body));
        }
        return std::jthread(std::move(body));
    });
    bool ran = false;
    EXPECT_EQ(runner.Start([&ran](std::stop_token) { ran = true; }), StartResult::ThreadFailed);
    EXPECT_FALSE(runner.running());
    EXPECT_FALSE(ran);

    EXPECT_EQ(runner.Start([&ran](std::stop_token) { ran = true; }), StartResult::Started);
    runner.Join();
    EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, ThreadStartFailure,
    testing::Values(StarterFailure{"no_thread",
                                   [](ScanJobRunner::Body) -> std::optional<std::jthread> {
                                       return std::nullopt;
                                   }},
                    StarterFailure{"system_error",
                                   [](ScanJobRunner::Body) -> std::optional<std::jthread> {
                                       throw std::system_error(std::make_error_code(
                                           std::errc::resource_unavailable_try_again));
                                   }},
                    StarterFailure{"out_of_memory",
                                   [](ScanJobRunner::Body) -> std::optional<std::jthread> {
                                       throw std::bad_alloc();
                                   }},
                    StarterFailure{"empty_thread",
                                   [](ScanJobRunner::Body) -> std::optional<std::jthread> {
                                       return std::jthread();
                                   }}),
    [](const testing::TestParamInfo<StarterFailure>& info) {
        return std::string(info.param.name);
    });

// A whole scan on the runner's thread with the real clock and pause, as the
// window runs it: a listening period of an hour that only a stop can end.
class RunningScan : public testing::Test {
  protected:
    void StartScan(ScanJobRunner& runner) {
        view.onRequest = [this](const std::string& line) {
            if (line.starts_with("poll ")) {
                polling.Raise();
            }
        };
        ASSERT_EQ(runner.Start([this](std::stop_token stop) {
            ScanJob job(session, view, ScanClock::System(), std::chrono::hours(1));
            summary = job.Run(std::move(stop));
            ended.Raise();
        }),
                  StartResult::Started);
        ASSERT_TRUE(polling.WaitRaised()) << "the scan never polled";
    }

    DeviceTable table;
    ScanLog log;
    FakeSession session{table, log};
    RecordingView view{log};
    Signal polling;
    Signal ended;
    ScanSummary summary;
};

TEST_F(RunningScan, TheRunnersEndStopsTheScanAndWaitsForIt) {
    {
        ScanJobRunner runner;
        StartScan(runner);
    }
    EXPECT_TRUE(ended.raised()) << "the runner's end waited for the scan";
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(session.stops, 1);
    EXPECT_EQ(log.back(), "session StopDiscovery");
}

TEST_F(RunningScan, AStopRequestEndsTheScanAndFreesTheRunner) {
    ScanJobRunner runner;
    StartScan(runner);
    EXPECT_EQ(runner.Start([](std::stop_token) {}), StartResult::Busy);

    runner.RequestStop();
    runner.Join();
    EXPECT_TRUE(ended.raised());
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(session.stops, 1);
    EXPECT_FALSE(runner.running());
}

}  // namespace
}  // namespace quillscan::test
