// Out of memory with allocations really refused. In a poll: the poll lists
// nothing, no exception leaves the job, and the next poll lists the rows.
// While the start reads the key: the start fails with its cause.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "common/key_store.h"
#include "common/live_discovery_session.h"
#include "common/scan_job.h"
#include "engine_test_support.h"
#include "fake_capture_backend.h"
#include "gui/start_failure_remedies.h"
#include "quillscan/capture_link.h"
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
            session.beforeSnapshot = [&](std::size_t) { arm(); };
        } else {
            // The first allocation after the copy is the conversion's.
            session.afterSnapshot = arm;
        }
        ScanJob job(session, view, time.clock(), 3s);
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
    FakeSession session{table, log};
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

// The key is read at the start of every scan, on the scan's thread, from
// the environment or the settings file. Its copy into the text that the
// start uses is refused; Qt's own allocations are not: Qt does not take a
// refused allocation (a QSettings that cannot be made fails inside Qt).
struct KeyReadCase {
    const char* name;
    bool fromEnvironment;
    friend void PrintTo(const KeyReadCase& c, std::ostream* out) { *out << c.name; }
};

class KeyReadOutOfMemory : public testing::TestWithParam<KeyReadCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        if (const char* variable = std::getenv(kDiscoveryKeyVariable); variable != nullptr) {
            savedVariable = variable;
        }
        if (GetParam().fromEnvironment) {
            ASSERT_EQ(::setenv(kDiscoveryKeyVariable, key.c_str(), 1), 0);
        } else {
            ASSERT_EQ(::unsetenv(kDiscoveryKeyVariable), 0);
            ASSERT_TRUE(keys.Store(QString::fromStdString(key)).stored);
        }
        backend.script.devices = {FakeDevice{"eth0"}};
    }
    void TearDown() override {
        if (savedVariable) {
            ::setenv(kDiscoveryKeyVariable, savedVariable->c_str(), 1);
        } else {
            ::unsetenv(kDiscoveryKeyVariable);
        }
    }

    // A length that no other allocation of the read is likely to have; a
    // string keeps its text and a closing zero outside itself.
    const std::string key = std::string(123, 'k');
    const std::size_t copySize = key.size() + 1;

    QTemporaryDir directory;
    KeyStore keys{directory.filePath(QStringLiteral("Quillscan.conf"))};
    std::optional<std::string> savedVariable;
    FakeCaptureBackend backend;
    DeviceTable table;
};

TEST_P(KeyReadOutOfMemory, FailsTheStartWithItsCauseAndTheNextStartWorks) {
    CaptureLinkOptions options;
    options.requestPause = std::chrono::milliseconds(0);
    CaptureLink link(backend, table, options);
    AllocationProbe probe;
    LiveDiscoverySession session(
        table, link, keys,
        {gui::WindowRemedies(), QStringLiteral("/usr/lib/quillscan/quillscan-capture")});
    ScanLog log;
    RecordingView view(log);
    FakeScanClock time;
    ScanJob job(session, view, time.clock(), std::chrono::seconds(1));

    // The key's copy is the one allocation of its size in the start.
    probe.RefuseSize(copySize);
    const ScanSummary failed = job.Run();
    probe.RefuseNone();
    EXPECT_EQ(probe.counts().refused, 1U);
    EXPECT_EQ(failed.start.code, kKeyNotPrepared);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "failure Quillscan could not start the scan. Make sure quillscan-capture "
                         "is installed properly. | There was not enough memory to read the "
                         "discovery key."),
              1);
    EXPECT_EQ(view.statuses.back(), QStringLiteral("Scan did not start"));
    EXPECT_TRUE(view.refreshEnabled);
    EXPECT_EQ(backend.journal().Count(Op::Open), 0U) << "nothing opened without a key";

    EXPECT_EQ(job.Run().start.code, kDiscoveryStarted);
    EXPECT_TRUE(session.StartFailureCause().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(EverySource, KeyReadOutOfMemory,
                         testing::Values(KeyReadCase{"environment", true},
                                         KeyReadCase{"settings_file", false}),
                         [](const testing::TestParamInfo<KeyReadCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quillscan::test
