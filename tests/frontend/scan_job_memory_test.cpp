// Out of memory in a poll, with allocations really refused: the poll lists
// nothing, no exception leaves the job, and the next poll lists the rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "allocation_probe.h"
#include "common/scan_job.h"
#include "engine_test_support.h"
#include "scan_test_support.h"

namespace quillscan::test {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class PollOutOfMemory : public testing::Test {
  protected:
    PollOutOfMemory() {
        time.OnSleep([this](ScanTime::duration at) {
            if (at == 1s) {
                table.AddIfNew(MakeRecord("10.0.0.7", "a"));
                table.AddIfNew(MakeRecord("10.0.0.2", "b"));
            }
        });
    }

    // Refuses one allocation of the first `polls` polls that find new
    // entries, at the point `arm` chooses.
    ScanSummary RunRefusing(int polls, bool inTheCopy) {
        AllocationProbe probe;
        int armed = 0;
        const auto arm = [&] {
            if (table.Size() > 0 && armed < polls) {
                ++armed;
                probe.RefuseNth(1);
            }
        };
        if (inTheCopy) {
            engine.beforeSnapshot = [&](std::size_t) { arm(); };
        } else {
            // The first allocation after the copy is the conversion's.
            engine.afterSnapshot = arm;
        }
        ScanJob job(engine, view, time.clock(), 3s);
        const ScanSummary summary = job.Run();
        refused = probe.counts().refused;
        return summary;
    }

    void ExpectBothListedOnce(const ScanSummary& summary) {
        ASSERT_EQ(view.rows.size(), 2U);
        EXPECT_EQ(view.rows[0].texts[kIpColumn], u"10.0.0.2"_s);
        EXPECT_EQ(view.rows[1].texts[kIpColumn], u"10.0.0.7"_s);
        EXPECT_EQ(summary.shownCount, 2U);
        EXPECT_EQ(view.statuses.back(), u"Total:  2"_s);
        EXPECT_EQ(table.Size(), 2U) << "the table lost nothing";
    }

    DeviceTable table;
    ScanLog log;
    FakeSession engine{table, log};
    RecordingView view{log};
    FakeScanClock time;
    std::size_t refused = 0;
};

TEST_F(PollOutOfMemory, InTheCopyListsNothingThatPoll) {
    const ScanSummary summary = RunRefusing(3, true);
    EXPECT_EQ(refused, 3U);
    ExpectBothListedOnce(summary);
    // The three polls without their copy still counted down.
    EXPECT_EQ(view.polls.size(), 31U);
    EXPECT_EQ(view.polls[12].shownCount, 0U) << "the third refused poll";
    EXPECT_EQ(view.polls[13].shownCount, 2U);
}

TEST_F(PollOutOfMemory, InTheTextConversionListsNothingThatPoll) {
    const ScanSummary summary = RunRefusing(2, false);
    EXPECT_EQ(refused, 2U);
    ExpectBothListedOnce(summary);
    EXPECT_EQ(view.polls[11].shownCount, 0U) << "the second refused poll";
    EXPECT_EQ(view.polls[12].shownCount, 2U);
}

}  // namespace
}  // namespace quillscan::test
