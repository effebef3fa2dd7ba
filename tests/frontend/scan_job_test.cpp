// The scan job against a fake session, a fake steady clock and a recording
// view: whole scans in milliseconds.
#include "common/scan_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_support.h"
#include "scan_test_support.h"

namespace quillscan::test {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

const DeviceRecord kDeviceA = MakeRecord("10.0.0.7", "0251000000A1", "UZ-200", "V3.0.1", "SN-A");
const DeviceRecord kDeviceB = MakeRecord("10.0.0.2", "0251000000B2", "UZ-300", "V4.0.2", "SN-B");
const DeviceRecord kDeviceC = MakeRecord("10.0.0.5", "0251000000C3", "UZ-400", "V5.0.3", "SN-C");

// The lines a scan logs before its first poll, in this order.
const ScanLog kStartSteps = {"status Loading...", "refresh off", "session Clear", "delete all rows",
                             "session StartDiscovery"};

class ScanJobTest : public testing::Test {
  protected:
    ScanSummary RunJob(std::chrono::seconds period = 15s, std::stop_token stop = {}) {
        ScanJob job(session, view, time.clock(), period);
        return job.Run(std::move(stop));
    }
    // StartDiscovery takes `duration` of the clock, as its pause before the
    // request does.
    void StartTakes(ScanTime::duration duration, int result = kDiscoveryStarted) {
        session.onStart = [this, duration, result] {
            time.Advance(duration);
            return result;
        };
    }
    // Adds `records` to the table after the pause that ends `at` after the
    // clock's origin, as the capture worker would between two polls.
    void Arrive(std::vector<std::pair<ScanTime::duration, DeviceRecord>> arrivals) {
        time.OnSleep([this, arrivals = std::move(arrivals)](ScanTime::duration at) {
            for (const auto& [when, record] : arrivals) {
                if (when == at) {
                    table.AddIfNew(record);
                }
            }
        });
    }
    [[nodiscard]] std::vector<QString> Countdowns() const {
        std::vector<QString> countdowns;
        std::copy_if(view.statuses.begin(), view.statuses.end(), std::back_inserter(countdowns),
                     [](const QString& text) { return text.startsWith(u"Loading... left "); });
        return countdowns;
    }

    DeviceTable table;
    ScanLog log;
    FakeSession session{table, log};
    RecordingView view{log};
    FakeScanClock time;
};

// Consecutive equal texts, counted.
std::vector<std::pair<std::string, int>> Runs(const std::vector<QString>& texts) {
    std::vector<std::pair<std::string, int>> runs;
    for (const QString& text : texts) {
        if (runs.empty() || runs.back().first != text.toStdString()) {
            runs.emplace_back(text.toStdString(), 0);
        }
        ++runs.back().second;
    }
    return runs;
}

TEST_F(ScanJobTest, AScanWithNoDeviceCountsDownToOneAndEndsWithTotalZero) {
    StartTakes(600ms);
    const ScanSummary summary = RunJob();

    ASSERT_GE(log.size(), kStartSteps.size() + 3);
    EXPECT_EQ(ScanLog(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(kStartSteps.size())),
              kStartSteps);
    EXPECT_EQ(ScanLog(log.end() - 3, log.end()),
              (ScanLog{"session StopDiscovery", "status Total:  0", "refresh on"}));

    // The first poll follows the start at once, 0.6 s after the start time:
    // 15 is shown for the rest of that second, every other value for a whole
    // second; 0 never.
    std::vector<std::pair<std::string, int>> expected = {{"Loading... left 15s", 5}};
    for (int left = 14; left >= 1; --left) {
        expected.emplace_back("Loading... left " + std::to_string(left) + "s", 10);
    }
    EXPECT_EQ(Runs(Countdowns()), expected);
    EXPECT_EQ(view.statuses.front(), u"Loading..."_s);
    EXPECT_EQ(view.statuses.back(), u"Total:  0"_s);

    EXPECT_TRUE(view.rows.empty());
    EXPECT_TRUE(view.refreshEnabled);
    EXPECT_EQ(summary.start.code, kDiscoveryStarted);
    EXPECT_EQ(summary.shownCount, 0U);
    EXPECT_FALSE(summary.stopped);
    EXPECT_EQ(session.stops, 1);
    for (const ScanTime::duration pause : time.sleeps()) {
        EXPECT_EQ(pause, 100ms);
    }
    // The period ends at the first reading 15 s past the start time; that
    // poll's pause still follows.
    EXPECT_EQ(time.elapsed(), 15s + 100ms);
}

TEST_F(ScanJobTest, TheFirstCountdownIsFourteenWhenTheStartCrossesASecond) {
    // The start time is read at x.7 s and StartDiscovery returns at x+1.2 s:
    // one whole second has passed.
    time.Advance(700ms);
    StartTakes(500ms);
    RunJob();
    const std::vector<QString> countdowns = Countdowns();
    ASSERT_FALSE(countdowns.empty());
    EXPECT_EQ(countdowns.front(), u"Loading... left 14s"_s);
    EXPECT_EQ(countdowns.back(), u"Loading... left 1s"_s);
}

TEST_F(ScanJobTest, TwoEntriesBetweenTwoPollsAppearAtTheNextPollTheLaterOneAbove) {
    Arrive({{2s, kDeviceA}, {2s, kDeviceB}});
    const ScanSummary summary = RunJob();

    EXPECT_EQ(view.Ips(), (std::vector<QString>{u"10.0.0.2"_s, u"10.0.0.7"_s}));
    // Both in one poll: the count of shown rows goes from 0 to 2 at once,
    // at the poll right after the pause in which they arrived.
    std::vector<std::uint32_t> shown;
    for (const RecordingView::Poll& poll : view.polls) {
        shown.push_back(poll.shownCount);
    }
    const auto firstShown = std::find(shown.begin(), shown.end(), 2U);
    ASSERT_NE(firstShown, shown.end());
    EXPECT_EQ(firstShown - shown.begin(), 20) << "poll 0 at 0 s, poll n after the n-th pause";
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 1U), 0);
    EXPECT_EQ(summary.shownCount, 2U);
    EXPECT_EQ(view.statuses.back(), u"Total:  2"_s);
}

TEST_F(ScanJobTest, NewRowsGoOnTopInEveryPoll) {
    Arrive({{1s, kDeviceA}, {2s, kDeviceB}, {3s, kDeviceC}});
    RunJob();
    EXPECT_EQ(view.Ips(), (std::vector<QString>{u"10.0.0.5"_s, u"10.0.0.2"_s, u"10.0.0.7"_s}));
    EXPECT_EQ(view.statuses.back(), u"Total:  3"_s);
}

TEST_F(ScanJobTest, ADeviceThatAnswersTwiceGivesOneRowWithItsFirstAnswer) {
    DeviceRecord again = kDeviceA;
    SetField(again.mac, "0251000000FF");
    Arrive({{1s, kDeviceA}, {2s, again}, {3s, kDeviceA}});
    RunJob();
    ASSERT_EQ(view.rows.size(), 1U);
    EXPECT_EQ(view.rows[0].texts[kMacColumn], u"0251000000A1"_s);
    EXPECT_EQ(view.statuses.back(), u"Total:  1"_s);
}

TEST_F(ScanJobTest, EachRowGetsItsFiveTextsOnceAndTheNoteColumnNone) {
    Arrive({{1s, kDeviceA}, {1s, kDeviceB}, {4s, kDeviceC}});
    RunJob();

    ASSERT_EQ(view.rows.size(), 3U);
    const std::vector<DeviceRecord> expected = {kDeviceC, kDeviceB, kDeviceA};
    for (std::size_t i = 0; i < view.rows.size(); ++i) {
        const RecordingView::Row& row = view.rows[i];
        const DeviceRecord& record = expected[i];
        EXPECT_EQ(row.texts[0], QString::fromLatin1(FieldText(record.ip)));
        EXPECT_EQ(row.texts[1], QString::fromLatin1(FieldText(record.mac)));
        EXPECT_EQ(row.texts[2], QString::fromLatin1(FieldText(record.deviceType)));
        EXPECT_EQ(row.texts[3], QString::fromLatin1(FieldText(record.osVersion)));
        EXPECT_EQ(row.texts[4], QString::fromLatin1(FieldText(record.serialNumber)));
        EXPECT_TRUE(row.texts[5].isEmpty());
    }
    // Each device is handed to the view once.
    std::vector<QString> offered;
    for (const std::vector<DeviceRow>& batch : view.batches) {
        for (const DeviceRow& row : batch) {
            offered.push_back(row.texts[kIpColumn]);
        }
    }
    EXPECT_EQ(offered, (std::vector<QString>{u"10.0.0.7"_s, u"10.0.0.2"_s, u"10.0.0.5"_s}));
}

TEST_F(ScanJobTest, EachPollCopiesOnlyTheEntriesNotListedYet) {
    std::vector<std::size_t> firsts;
    std::vector<std::size_t> rowsAtCopy;
    session.beforeSnapshot = [&](std::size_t first) {
        firsts.push_back(first);
        rowsAtCopy.push_back(view.rows.size());
    };
    Arrive({{1s, kDeviceA}, {1s, kDeviceB}, {4s, kDeviceC}});
    RunJob();

    // And one more copy after the stop, for the replies of the last moment.
    ASSERT_EQ(firsts.size(), view.polls.size() + 1);
    EXPECT_EQ(firsts, rowsAtCopy);
    EXPECT_EQ(firsts.front(), 0U);
    EXPECT_EQ(firsts.back(), 3U);
}

// The ip texts of each batch that the view was offered.
std::vector<std::vector<QString>> BatchIps(const RecordingView& view) {
    std::vector<std::vector<QString>> ips;
    for (const std::vector<DeviceRow>& batch : view.batches) {
        std::vector<QString>& batchIps = ips.emplace_back();
        for (const DeviceRow& row : batch) {
            batchIps.push_back(row.texts[kIpColumn]);
        }
    }
    return ips;
}

TEST_F(ScanJobTest, EachPollsRowsGoToTheViewAsOneRequestInTableOrder) {
    Arrive({{1s, kDeviceA}, {1s, kDeviceB}, {4s, kDeviceC}});
    const ScanSummary summary = RunJob();

    EXPECT_EQ(BatchIps(view),
              (std::vector<std::vector<QString>>{{u"10.0.0.7"_s, u"10.0.0.2"_s}, {u"10.0.0.5"_s}}));
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.starts_with("add"); }),
              2)
        << "no request for a poll without new rows";
    EXPECT_EQ(summary.shownCount, 3U);
    EXPECT_EQ(view.statuses.back(), u"Total:  3"_s);
}

TEST_F(ScanJobTest, RowsTheViewCouldNotAddAreOfferedAgainAndNotCounted) {
    // The view adds one row of each request (as a window that ran out of
    // memory halfway would), then, from the third request on, all of them.
    int requests = 0;
    view.rowsAdded = [&requests](std::size_t offered) -> std::size_t {
        return ++requests < 3 ? std::min<std::size_t>(offered, 1) : offered;
    };
    Arrive({{1s, kDeviceA}, {1s, kDeviceB}, {1s, kDeviceC}});
    const ScanSummary summary = RunJob();

    EXPECT_EQ(BatchIps(view),
              (std::vector<std::vector<QString>>{{u"10.0.0.7"_s, u"10.0.0.2"_s, u"10.0.0.5"_s},
                                                 {u"10.0.0.2"_s, u"10.0.0.5"_s},
                                                 {u"10.0.0.5"_s}}));
    EXPECT_EQ(view.Ips(), (std::vector<QString>{u"10.0.0.5"_s, u"10.0.0.2"_s, u"10.0.0.7"_s}));
    EXPECT_EQ(summary.shownCount, 3U);
    EXPECT_EQ(view.statuses.back(), u"Total:  3"_s);
    // The count that the polls report is that of the rows listed.
    std::vector<std::uint32_t> shown;
    for (const RecordingView::Poll& poll : view.polls) {
        if (shown.empty() || shown.back() != poll.shownCount) {
            shown.push_back(poll.shownCount);
        }
    }
    EXPECT_EQ(shown, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

// Replies under another key: listed, and counted after the total. Only the
// rows the view took count, so a row offered twice is counted once.
TEST_F(ScanJobTest, TheTotalCountsTheUnreadableRowsTheViewAdded) {
    const DeviceRecord garbled = MakeRecord("\x9c\xe1\x07", "\x80\x81");
    const DeviceRecord empty = MakeRecord("", "0251000000D4");
    int requests = 0;
    view.rowsAdded = [&requests](std::size_t offered) -> std::size_t {
        return ++requests < 2 ? std::min<std::size_t>(offered, 1) : offered;
    };
    Arrive({{1s, garbled}, {1s, kDeviceA}, {1s, empty}});
    const ScanSummary summary = RunJob();

    EXPECT_EQ(summary.shownCount, 3U);
    EXPECT_EQ(summary.unreadableCount, 2U);
    EXPECT_EQ(view.statuses.back(), u"Total:  3 (2 unreadable: wrong discovery key?)"_s);
    ASSERT_EQ(view.batches.size(), 2U);
    EXPECT_FALSE(view.batches[0][0].readable);
    EXPECT_TRUE(view.batches[1][0].readable);
    EXPECT_FALSE(view.batches[1][1].readable);
}

TEST_F(ScanJobTest, EveryRowUnreadableIsToldTooAndANewScanStartsFromNone) {
    Arrive({{1s, MakeRecord("\xff")}});
    EXPECT_EQ(RunJob().unreadableCount, 1U);
    EXPECT_EQ(view.statuses.back(), u"Total:  1 (1 unreadable: wrong discovery key?)"_s);
    time.OnSleep([](ScanTime::duration) {});
    const ScanSummary again = RunJob();
    EXPECT_EQ(again.unreadableCount, 0U);
    EXPECT_EQ(view.statuses.back(), u"Total:  0"_s);
}

TEST_F(ScanJobTest, AViewThatAddsNothingIsNotCountedAndIsOfferedTheRowsAtEveryPoll) {
    view.rowsAdded = [](std::size_t) -> std::size_t { return 0; };
    Arrive({{1s, kDeviceA}});
    const ScanSummary summary = RunJob(2s);

    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(summary.shownCount, 0U);
    EXPECT_EQ(view.statuses.back(), u"Total:  0"_s);
    ASSERT_FALSE(view.batches.empty());
    // Every poll after the arrival, and the last one after the stop.
    EXPECT_EQ(view.batches.size(), view.polls.size() - 10 + 1)
        << "every poll after the arrival, and the last one";
}

// A burst: more new devices in one poll than one request carries. They go
// to the view in pieces, oldest first, and the list and the total are as if
// they had come in one; a piece the view takes only part of ends the poll,
// and the rest is offered again at the next.
TEST_F(ScanJobTest, ABurstGoesToTheViewInPiecesOldestFirst) {
    const std::size_t burst = 2 * kMaxRowsPerAdd + 1;
    std::vector<std::pair<ScanTime::duration, DeviceRecord>> arrivals;
    for (std::size_t n = 0; n < burst; ++n) {
        arrivals.emplace_back(
            1s, MakeRecord("10.1." + std::to_string(n / 256) + "." + std::to_string(n % 256)));
    }
    int requests = 0;
    // The second piece is taken only in part, once.
    view.rowsAdded = [&requests](std::size_t offered) -> std::size_t {
        return ++requests == 2 ? 10 : offered;
    };
    Arrive(std::move(arrivals));
    const ScanSummary summary = RunJob(2s);

    std::vector<std::size_t> sizes;
    for (const std::vector<DeviceRow>& batch : view.batches) {
        sizes.push_back(batch.size());
    }
    // The rest after the cut: all but the first piece and ten rows.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{kMaxRowsPerAdd, kMaxRowsPerAdd,
                                               burst - kMaxRowsPerAdd - 10}));
    ASSERT_EQ(view.batches.size(), 3U);
    EXPECT_EQ(view.batches[0].front().texts[kIpColumn], u"10.1.0.0"_s);
    EXPECT_EQ(view.batches[1].front().texts[kIpColumn],
              QString::fromStdString("10.1." + std::to_string(kMaxRowsPerAdd / 256) + ".0"));
    EXPECT_EQ(view.batches[2].front().texts[kIpColumn],
              QString::fromStdString("10.1." + std::to_string(kMaxRowsPerAdd / 256) + ".10"));
    EXPECT_EQ(summary.shownCount, burst);
    ASSERT_EQ(view.rows.size(), burst);
    // Newest on top, as one poll at a time would list them.
    EXPECT_EQ(view.rows.front().texts[kIpColumn], u"10.1.32.0"_s);
    EXPECT_EQ(view.rows.back().texts[kIpColumn], u"10.1.0.0"_s);
    EXPECT_EQ(view.statuses.back(), QStringLiteral("Total:  %1").arg(burst));
}

struct FailureCase {
    const char* name;
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
    int code;
};

class FailedStart : public ScanJobTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedStart, ShowsTheMessageWithItsCauseThenSaysNoScanRanAndRefreshEnabled) {
    // Whatever the table holds, a failed start lists nothing.
    session.onStart = [this] {
        table.AddIfNew(kDeviceA);
        return GetParam().code;
    };
    const ScanSummary summary = RunJob();

    ScanLog expected = kStartSteps;
    expected.insert(expected.end(),
                    {"session StopDiscovery",
                     "failure Quillscan could not start the scan. Make sure quillscan-capture "
                     "is installed properly. | the cause, with what to do about it",
                     "status Scan did not start", "refresh on"});
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(time.sleeps().empty()) << "no listening period";
    EXPECT_TRUE(view.polls.empty());
    EXPECT_TRUE(view.rows.empty());
    EXPECT_TRUE(view.refreshEnabled);
    EXPECT_EQ(summary.start.code, GetParam().code);
    EXPECT_EQ(summary.shownCount, 0U);
}

INSTANTIATE_TEST_SUITE_P(EveryCode, FailedStart,
                         testing::Values(FailureCase{"key_not_prepared", kKeyNotPrepared},
                                         FailureCase{"no_capture_adapter", kNoCaptureAdapter},
                                         FailureCase{"worker_not_started", kWorkerNotStarted},
                                         FailureCase{"request_not_sent", kRequestNotSent}),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

struct SlowStartCase {
    const char* name;
    friend void PrintTo(const SlowStartCase& c, std::ostream* out) { *out << c.name; }
    ScanTime::duration startTimeIntoItsSecond;
    ScanTime::duration startTakes;
};

class SlowStart : public ScanJobTest, public testing::WithParamInterface<SlowStartCase> {};

TEST_P(SlowStart, EndsWithoutAPollAndWithTotalZero) {
    time.Advance(GetParam().startTimeIntoItsSecond);
    session.onStart = [this] {
        table.AddIfNew(kDeviceA);
        time.Advance(GetParam().startTakes);
        return kDiscoveryStarted;
    };
    const ScanSummary summary = RunJob();

    EXPECT_EQ(view.statuses, (std::vector<QString>{u"Loading..."_s, u"Total:  0"_s}));
    EXPECT_TRUE(time.sleeps().empty());
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(session.stops, 1);
    EXPECT_TRUE(view.refreshEnabled);
    EXPECT_EQ(summary.shownCount, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    FifteenWholeSeconds, SlowStart,
    testing::Values(SlowStartCase{"exactly_fifteen", 0ms, 15s}, SlowStartCase{"twenty", 0ms, 20s},
                    // 14.5 s from x.5 s ends on x+15 s: whole seconds count.
                    SlowStartCase{"fourteen_and_a_half_from_mid_second", 500ms, 14500ms}),
    [](const testing::TestParamInfo<SlowStartCase>& info) { return std::string(info.param.name); });

TEST_F(ScanJobTest, AnotherScanBeginsWithAnEmptyListAndAnEmptyTable) {
    Arrive({{1s, kDeviceA}, {1s, kDeviceB}});
    RunJob();
    ASSERT_EQ(view.rows.size(), 2U);

    // The second scan: what the list and the table held when its request
    // went out.
    std::optional<std::size_t> rowsAtStart;
    session.onStart = [&] {
        rowsAtStart = view.rows.size();
        return kDiscoveryStarted;
    };
    const ScanTime::duration secondStart = time.elapsed();
    Arrive({{secondStart + 1s, kDeviceC}});
    log.clear();
    view.statuses.clear();
    const ScanSummary summary = RunJob();

    EXPECT_EQ(session.tableSizeAtStart, 0U);
    EXPECT_EQ(rowsAtStart, 0U);
    EXPECT_EQ(ScanLog(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(kStartSteps.size())),
              kStartSteps);
    EXPECT_EQ(view.Ips(), std::vector<QString>{u"10.0.0.5"_s});
    EXPECT_EQ(summary.shownCount, 1U);
    EXPECT_EQ(view.statuses.back(), u"Total:  1"_s);
}

TEST_F(ScanJobTest, AFailedCopyAddsNothingAndTheNextPollListsTheRows) {
    Arrive({{1s, kDeviceA}, {1s, kDeviceB}});
    int failedCopies = 0;
    session.beforeSnapshot = [&](std::size_t) {
        // The first two copies that would find the new entries run out of
        // memory.
        if (table.Size() > 0 && failedCopies < 2) {
            ++failedCopies;
            throw std::bad_alloc();
        }
    };
    const ScanSummary summary = RunJob();

    EXPECT_EQ(failedCopies, 2);
    EXPECT_EQ(view.Ips(), (std::vector<QString>{u"10.0.0.2"_s, u"10.0.0.7"_s}));
    EXPECT_EQ(summary.shownCount, 2U);
    EXPECT_EQ(view.statuses.back(), u"Total:  2"_s);
    // The polls without their copy still counted down.
    EXPECT_EQ(Runs(Countdowns()).back(), std::make_pair(std::string("Loading... left 1s"), 10));
}

// Where a stop request meets the scan.
struct StopCase {
    const char* name;
    friend void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }
    int startResult;
    bool stopInStart;  // while StartDiscovery runs
    std::optional<ScanTime::duration> stopInPauseEnding;
    const char* stopInRequest;  // inside the view request logged so
};

class StopRequest : public ScanJobTest, public testing::WithParamInterface<StopCase> {
  protected:
    void Stop() {
        if (!stops.stop_requested()) {
            log.emplace_back("-- stop --");
            stops.request_stop();
        }
    }
    std::stop_source stops;
};

TEST_P(StopRequest, EndsAtOnceStopsDiscoveryAndAsksTheViewNothingMore) {
    const StopCase& c = GetParam();
    session.onStart = [this, &c] {
        if (c.stopInStart) {
            Stop();
        }
        return c.startResult;
    };
    time.OnSleep([this, &c](ScanTime::duration at) {
        if (at == 1s) {
            table.AddIfNew(kDeviceA);
        }
        if (c.stopInPauseEnding == at) {
            Stop();
        }
    });
    if (c.stopInRequest != nullptr) {
        view.onRequest = [this, &c](const std::string& line) {
            if (line == c.stopInRequest) {
                Stop();
            }
        };
    }
    const ScanSummary summary = RunJob(15s, stops.get_token());

    const auto stop = std::find(log.begin(), log.end(), "-- stop --");
    ASSERT_NE(stop, log.end()) << "the case never reached its stop";
    const ScanLog afterStop(stop + 1, log.end());
    for (const std::string& line : afterStop) {
        EXPECT_TRUE(line.starts_with("session ")) << "asked the view after the stop: " << line;
    }
    EXPECT_EQ(std::count(afterStop.begin(), afterStop.end(), "session StartDiscovery"), 0);
    ASSERT_FALSE(afterStop.empty());
    EXPECT_EQ(afterStop.back(), "session StopDiscovery");
    EXPECT_EQ(session.stops, 1);
    EXPECT_TRUE(summary.stopped);
    const std::size_t pausesBefore = time.sleeps().size();
    EXPECT_LE(time.elapsed(), 3s) << "left the listening period at once (" << pausesBefore
                                  << " pauses)";
}

INSTANTIATE_TEST_SUITE_P(
    Everywhere, StopRequest,
    testing::Values(
        StopCase{"in_a_pause", kDiscoveryStarted, false, 3s, nullptr},
        StopCase{"during_a_start", kDiscoveryStarted, true, std::nullopt, nullptr},
        StopCase{"during_a_failed_start", kNoCaptureAdapter, true, std::nullopt, nullptr},
        StopCase{"in_the_first_request", kDiscoveryStarted, false, std::nullopt,
                 "status Loading..."},
        StopCase{"in_a_countdown_request", kDiscoveryStarted, false, std::nullopt,
                 "status Loading... left 13s"},
        StopCase{"in_a_poll_report", kDiscoveryStarted, false, std::nullopt, "poll 14 1"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(ScanJobTest, AStopBeforeTheStartSendsNoRequest) {
    std::stop_source stops;
    stops.request_stop();
    const ScanSummary summary = RunJob(15s, stops.get_token());
    EXPECT_EQ(log, (ScanLog{"session Clear", "session StopDiscovery"}));
    EXPECT_EQ(session.starts, 0);
    EXPECT_TRUE(summary.stopped);
}

// Replies that the capture worker added after the last poll, up to the
// stop, are listed before the total, which counts them.
TEST_F(ScanJobTest, RepliesOfTheLastMomentAreListedBeforeTheTotal) {
    Arrive({{1s, kDeviceA}});
    session.onStop = [this] {
        table.AddIfNew(kDeviceB);
        table.AddIfNew(MakeRecord("10.0.0.7", "answered-again"));
        table.AddIfNew(kDeviceC);
    };
    const ScanSummary summary = RunJob(3s);

    EXPECT_EQ(view.Ips(), (std::vector<QString>{u"10.0.0.5"_s, u"10.0.0.2"_s, u"10.0.0.7"_s}));
    EXPECT_EQ(view.rows[0].texts[kSerialNumberColumn], u"SN-C"_s);
    EXPECT_EQ(summary.shownCount, 3U);
    const auto stop = std::find(log.begin(), log.end(), "session StopDiscovery");
    ASSERT_NE(stop, log.end());
    EXPECT_EQ(ScanLog(stop, log.end()), (ScanLog{"session StopDiscovery", "add 10.0.0.2 10.0.0.5",
                                                 "status Total:  3", "refresh on"}))
        << "no countdown after the stop";
    // The last batch carries the late devices' whole texts, oldest first.
    ASSERT_FALSE(view.batches.empty());
    const std::vector<DeviceRow>& last = view.batches.back();
    ASSERT_EQ(last.size(), 2U);
    EXPECT_EQ(last[0].texts[kMacColumn], u"0251000000B2"_s);
    EXPECT_EQ(last[0].texts[kDeviceTypeColumn], u"UZ-300"_s);
    EXPECT_EQ(last[0].texts[kOsVersionColumn], u"V4.0.2"_s);
    EXPECT_EQ(last[0].texts[kSerialNumberColumn], u"SN-B"_s);
    EXPECT_EQ(last[1].texts[kMacColumn], u"0251000000C3"_s);
    EXPECT_EQ(last[1].texts[kDeviceTypeColumn], u"UZ-400"_s);
    EXPECT_EQ(last[1].texts[kOsVersionColumn], u"V5.0.3"_s);
    EXPECT_EQ(last[1].texts[kSerialNumberColumn], u"SN-C"_s);
    EXPECT_EQ(view.polls.back().shownCount, 1U);
}

TEST_F(ScanJobTest, WithoutRepliesOfTheLastMomentTheStopIsFollowedByTheTotal) {
    Arrive({{1s, kDeviceA}});
    int copiesAfterStop = 0;
    session.beforeSnapshot = [&](std::size_t first) {
        if (session.stops > 0) {
            ++copiesAfterStop;
            EXPECT_EQ(first, 1U) << "only the entries not listed yet";
        }
    };
    const ScanSummary summary = RunJob(3s);
    EXPECT_EQ(copiesAfterStop, 1);
    EXPECT_EQ(ScanLog(log.end() - 3, log.end()),
              (ScanLog{"session StopDiscovery", "status Total:  1", "refresh on"}));
    EXPECT_EQ(summary.shownCount, 1U);
}

TEST_F(ScanJobTest, OutOfMemoryForTheRepliesOfTheLastMomentListsNoneOfThem) {
    Arrive({{1s, kDeviceA}});
    session.onStop = [this] { table.AddIfNew(kDeviceB); };
    session.beforeSnapshot = [this](std::size_t) {
        if (session.stops > 0) {
            throw std::bad_alloc();
        }
    };
    const ScanSummary summary = RunJob(3s);
    EXPECT_EQ(view.Ips(), std::vector<QString>{u"10.0.0.7"_s});
    EXPECT_EQ(summary.shownCount, 1U);
    EXPECT_EQ(view.statuses.back(), u"Total:  1"_s);
    EXPECT_TRUE(view.refreshEnabled);
}

TEST_F(ScanJobTest, AStoppedScanAsksNoCopyAfterItsStop) {
    std::stop_source stops;
    time.OnSleep([&](ScanTime::duration at) {
        if (at == 1s) {
            stops.request_stop();
        }
    });
    session.onStop = [this] { table.AddIfNew(kDeviceB); };
    int copiesAfterStop = 0;
    session.beforeSnapshot = [&](std::size_t) { copiesAfterStop += session.stops; };
    const ScanSummary summary = RunJob(15s, stops.get_token());
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(copiesAfterStop, 0);
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(log.back(), "session StopDiscovery");
}

// A start that failed late (the request not sent) leaves the capture
// running; it is stopped before the message, which may stay open for long.
TEST_P(FailedStart, StopsDiscoveryBeforeTheMessage) {
    session.onStart = [this] { return GetParam().code; };
    std::optional<int> stopsWhenShown;
    view.onRequest = [&](const std::string& line) {
        if (line.starts_with("failure ")) {
            stopsWhenShown = session.stops;
        }
    };
    RunJob();
    EXPECT_EQ(stopsWhenShown, 1);
    EXPECT_EQ(session.stops, 1) << "once, on every path";
    EXPECT_EQ(ScanLog(log.end() - 2, log.end()),
              (ScanLog{"status Scan did not start", "refresh on"}));
}

}  // namespace
}  // namespace quillscan::test

namespace quillscan::test {
namespace {

// The places of the rows: told against the adapters the session scans, as
// they are once the scan has started, in the poll's rows and in the rows of
// the last moment alike.
TEST_F(ScanJobTest, EachRowCarriesTheAdapterItAnsweredOnAndWhetherItIsInItsSubnet) {
    session.onStart = [this] {
        // The session knows its adapters only once the start has read them.
        session.adapters = {{.name = "eth1", .networks = {{0x0a000001U, 24}}},
                            {.name = "eth2", .networks = {}}};
        return kDiscoveryStarted;
    };
    time.OnSleep([this](ScanTime::duration at) {
        if (at == 1s) {
            table.AddIfNew(kDeviceA, MakeInterfaceName("eth1"));                   // 10.0.0.7
            table.AddIfNew(MakeRecord("192.168.5.5"), MakeInterfaceName("eth1"));  // outside
            table.AddIfNew(kDeviceB, MakeInterfaceName("eth2"));                   // no IPv4
        }
    });
    session.onStop = [this] { table.AddIfNew(kDeviceC, MakeInterfaceName("eth9")); };
    RunJob(2s);

    std::vector<std::pair<QString, DevicePlace>> offered;
    for (const std::vector<DeviceRow>& batch : view.batches) {
        for (const DeviceRow& row : batch) {
            offered.emplace_back(row.texts[kIpColumn], row.place);
        }
    }
    ASSERT_EQ(offered.size(), 4U);
    EXPECT_EQ(offered[0].first, u"10.0.0.7"_s);
    EXPECT_EQ(offered[0].second.interfaceName, u"eth1"_s);
    EXPECT_EQ(offered[0].second.sameSubnet, true);
    EXPECT_EQ(offered[0].second.networks, std::vector<QString>{u"10.0.0.1/24"_s});
    EXPECT_EQ(offered[1].second.sameSubnet, false);
    EXPECT_EQ(offered[2].second.interfaceName, u"eth2"_s);
    EXPECT_EQ(offered[2].second.sameSubnet, false);
    // Heard on an adapter the session does not list: the name, nothing more.
    EXPECT_EQ(offered[3].first, u"10.0.0.5"_s);
    EXPECT_EQ(offered[3].second.interfaceName, u"eth9"_s);
    EXPECT_EQ(offered[3].second.sameSubnet, std::nullopt);
    // The window's list shows the notes, the newest on top.
    EXPECT_EQ(view.rows[0].texts[kDeviceColumnCount], u"eth9"_s);
    EXPECT_EQ(view.rows[1].texts[kDeviceColumnCount], u"eth2 (other subnet)"_s);
    EXPECT_EQ(view.rows[2].texts[kDeviceColumnCount], u"eth1 (other subnet)"_s);
    EXPECT_EQ(view.rows[3].texts[kDeviceColumnCount], u"eth1"_s);
}

}  // namespace
}  // namespace quillscan::test
