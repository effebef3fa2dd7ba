// The scan job over the live session, CaptureLink and DeviceTable, with the
// in-memory capture backend in place of libpcap: replies on their way into
// the view, and every start failure explained as the window explains it.
#include "common/live_discovery_session.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/key_store.h"
#include "common/scan_job.h"
#include "discovery_replies.h"
#include "fake_capture_backend.h"
#include "gui/start_failure_remedies.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"
#include "scan_test_support.h"

namespace quillscan::test {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Comes back in the expected text of the `not_permitted` case, inside the setcap command.
const QString kProgram = u"/usr/bin/quillscan"_s;

// Puts a real link, table and session between a scripted capture backend and a view that records
// what it is asked to show. A test adjusts the script, calls Session() to build the parts and
// RunJob() to scan, then reads the view, the log and the backend.
class DiscoveryScan : public testing::Test {
  protected:
    DiscoveryScan() {
        // One working adapter is the normal case; a test that needs others replaces the list
        // before the scan.
        backend.script.devices = {FakeDevice{"eth0"}};
        // The key comes from the settings file alone.
        for (const char* variable :
             {kDiscoveryKeyVariable, kDiscoveryKeyFileVariable, kCredentialsDirectoryVariable}) {
            ::unsetenv(variable);
        }
    }
    // One test sets this variable directly, with no scope to undo it. Clearing it here keeps the
    // value from reaching later tests even when that test ends early on a failed ASSERT.
    ~DiscoveryScan() override { ::unsetenv(kDiscoveryKeyFileVariable); }

    // Builds the link and the session as a front end does, with `key` in
    // the settings file.
    LiveDiscoverySession& Session(const std::optional<std::string>& key,
                                  std::optional<std::string> pinned = std::nullopt) {
        // Without a key nothing is written, and a key stored earlier in the same test stays in the
        // file.
        if (key) {
            EXPECT_TRUE(keys.Store(QString::fromStdString(*key)).stored);
        }
        CaptureLinkOptions options;
        if (pinned) {
            options.interfaceNames = {*pinned};
        }
        // No real pause around the requests, which would just slow the tests down.
        options.requestPause = 0ms;
        // The link has to be built before the session, which is given a reference to it. Calling
        // Session() again replaces both, while the table, the key store and the view carry on.
        link.emplace(backend, table, std::move(options));
        // The window's remedies decide the wording of the causes, such as the hint at the context
        // menu in the `no_key` case.
        session.emplace(table, *link, keys, StartFailureContext{gui::WindowRemedies(), kProgram});
        return *session;
    }

    ScanSummary RunJob() {
        // A new job for each run over the same session, so a test can start twice and see what the
        // session carries over. The fake clock supplies the time, and its OnSleep hook lets a test
        // act at a chosen moment of the scan.
        ScanJob job(*session, view, time.clock());
        return job.Run();
    }

    // Delivers the frames on the scan's line and waits until the capture
    // loop has handled them all.
    static void Deliver(FakeLine& line, const std::vector<std::vector<std::uint8_t>>& frames) {
        // handled() counts from the start of the line, so the target is relative: after two
        // frames, one more is awaited as 2 + 1 = 3. It has to be read before injecting, because
        // the capture loop may handle a frame at once.
        const std::size_t before = line.handled();
        for (const auto& frame : frames) {
            line.Inject(frame);
        }
        ASSERT_TRUE(line.WaitUntilHandled(before + frames.size()));
    }

    // Destroyed in reverse: the session, then the link (which stops its
    // worker), then the backend.
    FakeCaptureBackend backend;
    // Declared before `keys`, whose path is made from it.
    QTemporaryDir directory;
    KeyStore keys{directory.filePath(u"Quillscan.conf"_s)};
    DeviceTable table;
    // Empty until Session() is called, so that a test can change the script before the link is
    // built.
    std::optional<CaptureLink> link;
    std::optional<LiveDiscoverySession> session;
    // Declared before `view`, which is constructed with it.
    ScanLog log;
    RecordingView view{log};
    FakeScanClock time;
};

// At 1 s .21 and then .9 arrive, and the later one goes on top. At 2 s .21 replies again with
// another MAC: the address is already listed, so there is no third row, no move to the top and no
// change to the MAC shown.
TEST_F(DiscoveryScan, RepliesBecomeRowsNewestOnTop) {
    Session(std::string(kDeviceKeyText));
    const DeviceTexts first{.ip = "192.168.7.21", .mac = "001A2B3C4D01"};
    const DeviceTexts second{.ip = "192.168.7.9", .mac = "001A2B3C4D02"};
    const DeviceTexts firstAgain{.ip = "192.168.7.21", .mac = "001A2B3C4DFF"};
    time.OnSleep([&](ScanTime::duration at) {
        // Looked up inside the hook, while the scan is running, because it is the start that opens
        // the adapter.
        const std::shared_ptr<FakeLine> line = backend.LineOf("eth0");
        ASSERT_NE(line, nullptr);
        if (at == 1s) {
            Deliver(*line, {ReplyFrame(first), ReplyFrame(second)});
        } else if (at == 2s) {
            Deliver(*line, {ReplyFrame(firstAgain)});
        }
    });
    const ScanSummary summary = RunJob();

    EXPECT_EQ(summary.start.code, kDiscoveryStarted);
    ASSERT_EQ(view.rows.size(), 2U);
    EXPECT_EQ(view.rows[0].texts[kIpColumn], u"192.168.7.9"_s);
    EXPECT_EQ(view.rows[1].texts[kIpColumn], u"192.168.7.21"_s);
    // Still the MAC of the first reply, ending in 01 and not in FF.
    EXPECT_EQ(view.rows[1].texts[kMacColumn], u"001A2B3C4D01"_s);
    // The test sets just the IP and MAC, so this and the next two texts come from the defaults of
    // the reply helper.
    EXPECT_EQ(view.rows[1].texts[kDeviceTypeColumn], u"UZ-2400"_s);
    EXPECT_EQ(view.rows[1].texts[kOsVersionColumn], u"4.2.1"_s);
    EXPECT_EQ(view.rows[1].texts[kSerialNumberColumn], u"SN-000123"_s);
    EXPECT_EQ(view.statuses.back(), u"Total:  2"_s);
    EXPECT_TRUE(session->StartFailureCause().isEmpty());
    // The fake keeps the line after the scan, so its state can still be asked for here.
    EXPECT_TRUE(backend.LineOf("eth0")->closed()) << "StopDiscovery closed the capture";
    EXPECT_EQ(backend.runningThreads(), 0U);
}

// One way for a start to fail. The defaults describe a start that works, so a row breaks one thing
// and names the result code and the cause that must follow.
struct CauseCase {
    const char* name;
    std::optional<std::string> key = std::string(kDeviceKeyText);
    std::vector<FakeDevice> devices = {FakeDevice{"eth0"}};
    // Unset means that the link chooses among the adapters itself.
    std::optional<std::string> pinned{};
    bool listingFails = false;
    bool threadStartFails = false;
    bool sendFails = false;
    int startResult = kDiscoveryStarted;
    // The part after " | " in the log line; the message before it is the same for the whole table.
    const char* cause = "";
    friend void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }
};

class StartFailureCause : public DiscoveryScan, public testing::WithParamInterface<CauseCase> {};

TEST_P(StartFailureCause, IsShownWithTheFixedMessage) {
    const CauseCase& c = GetParam();
    // The script is filled in before Session() builds the link, so the row's conditions hold from
    // the first call to the backend.
    backend.script.devices = c.devices;
    backend.script.listingFails = c.listingFails;
    backend.script.threadStart = c.threadStartFails ? ThreadStart::GivesNone : ThreadStart::Runs;
    backend.script.sendFails = c.sendFails;
    Session(c.key, c.pinned);
    const ScanSummary summary = RunJob();

    EXPECT_EQ(summary.start.code, c.startResult);
    const std::string expected =
        std::string(
            "failure Quillscan could not start the scan. Make sure quillscan-capture is "
            "installed properly. | ") +
        c.cause;
    // Exactly one entry: the failure must be shown, and not shown twice. The whole log is printed
    // when the count differs.
    EXPECT_EQ(std::count(log.begin(), log.end(), expected), 1) << testing::PrintToString(log);
    EXPECT_EQ(view.statuses.back(), u"Scan did not start"_s);
    EXPECT_EQ(backend.runningThreads(), 0U) << "StopDiscovery ended a worker that ran";
}

// Four rows share kNoCaptureAdapter and differ in the cause alone: no adapter, no permission, a
// missing pinned interface and a failed listing. The code is therefore not enough to explain a
// failure. In `pinned_interface_missing` the default eth0 would work, but the pin to eth9 keeps it
// from being used instead.
INSTANTIATE_TEST_SUITE_P(
    Window, StartFailureCause,
    testing::Values(
        CauseCase{
            .name = "no_key",
            .key = std::nullopt,
            .startResult = kKeyNotPrepared,
            .cause = "No discovery key is set. Enter one with \u201cDiscovery key\u2026\u201d "
                     "in the window's context menu, or set the environment variable "
                     "QUILLSCAN_DISCOVERY_KEY."},
        CauseCase{.name = "no_adapter",
                  .devices = {},
                  .startResult = kNoCaptureAdapter,
                  .cause = "No Ethernet adapter could be opened. Name one with the environment "
                           "variable QUILLSCAN_INTERFACE."},
        CauseCase{.name = "not_permitted",
                  .devices = {FakeDevice{"eth0", DeviceBehaviour::PermissionDenied}},
                  .startResult = kNoCaptureAdapter,
                  .cause = "Capturing is not permitted: the capture helper holds no capture "
                           "right. Grant it with 'sudo setcap cap_net_raw+p "
                           "/usr/bin/quillscan' (a file system mounted nosuid ignores it)."},
        CauseCase{.name = "pinned_interface_missing",
                  .pinned = "eth9",
                  .startResult = kNoCaptureAdapter,
                  .cause = "The interface 'eth9' does not exist or could not be opened as an "
                           "Ethernet adapter. Name another with the environment variable "
                           "QUILLSCAN_INTERFACE."},
        CauseCase{.name = "listing_failed",
                  .listingFails = true,
                  .startResult = kNoCaptureAdapter,
                  .cause = "The network adapters could not be listed. Name one with the "
                           "environment variable QUILLSCAN_INTERFACE."},
        CauseCase{.name = "worker_not_started",
                  .threadStartFails = true,
                  .startResult = kWorkerNotStarted,
                  .cause = "The capture thread could not be started."},
        CauseCase{.name = "request_not_sent",
                  .sendFails = true,
                  .startResult = kRequestNotSent,
                  .cause = "The discovery request could not be sent."}),
    [](const testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// The scan lasts 3 s and the second reply comes at 3.1 s, when polling is over. It still has to
// become a row before the total is shown, or the status would say 1 while the capture had handled
// two replies.
TEST_F(DiscoveryScan, RepliesHandledAfterTheLastPollAreListedBeforeTheTotal) {
    Session(std::string(kDeviceKeyText));
    const DeviceTexts early{.ip = "192.168.7.21", .mac = "001A2B3C4D01"};
    const DeviceTexts late{.ip = "192.168.7.9", .mac = "001A2B3C4D02"};
    time.OnSleep([&](ScanTime::duration at) {
        const std::shared_ptr<FakeLine> line = backend.LineOf("eth0");
        ASSERT_NE(line, nullptr);
        if (at == 1s) {
            Deliver(*line, {ReplyFrame(early)});
        } else if (at == 3s + 100ms) {
            // In the pause after the last poll.
            Deliver(*line, {ReplyFrame(late)});
        }
    });
    // Built here instead of through RunJob() to fix the length at 3 s, on which the 3.1 s in the
    // hook depends.
    ScanJob job(*session, view, time.clock(), 3s);
    const ScanSummary summary = job.Run();

    // The late reply is on top, as for a reply during the scan.
    EXPECT_EQ(view.Ips(), (std::vector<QString>{u"192.168.7.9"_s, u"192.168.7.21"_s}));
    EXPECT_EQ(summary.shownCount, 2U);
    EXPECT_EQ(view.statuses.back(), u"Total:  2"_s);
}

// The request was not sent, but the capture had started: it ends before the
// failure message shows, not when the user closes it.
TEST_F(DiscoveryScan, AFailedSendStopsTheCaptureBeforeTheMessage) {
    backend.script.sendFails = true;
    Session(std::string(kDeviceKeyText));
    // Starts as nullopt, so the test also fails when the failure message does not show: nullopt is
    // not equal to 0.
    std::optional<std::size_t> threadsWhenShown;
    bool closedWhenShown = false;
    // Runs as the view receives a request, so it sees the capture at the moment of the message.
    // Checking after RunJob() would not tell whether the capture ended before the message or after
    // it.
    view.onRequest = [&](const std::string& line) {
        if (line.starts_with("failure ")) {
            threadsWhenShown = backend.runningThreads();
            closedWhenShown = backend.LineOf("eth0")->closed();
        }
    };
    EXPECT_EQ(RunJob().start.code, kRequestNotSent);
    EXPECT_EQ(threadsWhenShown, 0U);
    EXPECT_TRUE(closedWhenShown);
}

// Both runs use the same session: it must not hold on to the missing key from the first start.
TEST_F(DiscoveryScan, TheKeyIsReadAtEveryStart) {
    Session(std::nullopt);
    EXPECT_EQ(RunJob().start.code, kKeyNotPrepared);
    EXPECT_EQ(session->lastStart().key, KeyOutcome(NoKey{}));
    ASSERT_TRUE(keys.Store(QString::fromLatin1(kDeviceKeyText)).stored);
    EXPECT_EQ(RunJob().start.code, kDiscoveryStarted) << "a key entered since counts";
    // KeyFound has no key in it; the outcome says that one was found without giving the bytes.
    EXPECT_EQ(session->lastStart().key, KeyOutcome(KeyFound{}));
    // A start that succeeds clears the cause left by the failed one before it.
    EXPECT_TRUE(session->StartFailureCause().isEmpty());
}

// A key file that the key store refuses ends the start with the store's
// reason, naming the file, in place of "no key is set"; the next start reads
// the file again.
TEST_F(DiscoveryScan, ARefusedKeyFileIsTheCauseAndIsReadAgainAtTheNextStart) {
    // A directory exists but is no regular file, so it brings about a refusal without a file
    // having to be made.
    const QString keyFile = directory.path();
    ::setenv(kDiscoveryKeyFileVariable, QFile::encodeName(keyFile).constData(), 1);
    // A usable key is stored as well, so the failure below shows that a refused file is not passed
    // over in favour of the settings file.
    Session(std::string(kDeviceKeyText));
    EXPECT_EQ(RunJob().start.code, kKeyNotPrepared);
    // The store's reason begins with a small letter, "the discovery key file"; as a sentence in
    // the window it begins with a capital.
    EXPECT_EQ(session->StartFailureCause(),
              u"The discovery key file '%1' is not a regular file."_s.arg(keyFile));
    EXPECT_TRUE(std::holds_alternative<KeyRefused>(session->lastStart().key));

    ::unsetenv(kDiscoveryKeyFileVariable);
    // With the variable gone the same session falls back to the stored key, without being built
    // again.
    EXPECT_EQ(RunJob().start.code, kDiscoveryStarted);
    EXPECT_TRUE(session->StartFailureCause().isEmpty());
    EXPECT_EQ(session->lastStart().key, KeyOutcome(KeyFound{}));
}

// The pin the link is made with is the session's, for the window to show;
// every start's outcome names it.
TEST_F(DiscoveryScan, ThePinOfTheLinkIsTheSessionsAndEachStartNamesIt) {
    // Replaces eth0, so the pinned interface is the one adapter there is.
    backend.script.devices = {FakeDevice{"eth1"}};
    Session(std::string(kDeviceKeyText), "eth1");
    EXPECT_EQ(session->PinnedInterfaces(), std::vector<std::string>{"eth1"});
    const ScanSummary summary = RunJob();
    EXPECT_EQ(summary.start.code, kDiscoveryStarted);
    // `pinned` is what was asked for and `scanned` is what was opened; here both come to eth1.
    EXPECT_EQ(summary.start.pinned, std::vector<std::string>{"eth1"});
    ASSERT_EQ(summary.start.scanned.size(), 1U);
    EXPECT_EQ(summary.start.scanned.front().name, "eth1");

    // A link built without a pin gives a session without one, so the earlier eth1 does not linger.
    Session(std::string(kDeviceKeyText));
    EXPECT_TRUE(session->PinnedInterfaces().empty());
}

}  // namespace
}  // namespace quillscan::test
