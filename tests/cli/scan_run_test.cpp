// The command line's scan: the shared scan job with the command line as its
// view, and what quillscan-cli then writes.
#include "cli/scan_run.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/scan_report.h"
#include "engine_test_support.h"
#include "memory_stream.h"
#include "scan_test_support.h"

namespace quillscan::cli {
namespace {

using namespace std::chrono_literals;
using test::FakeScanClock;
using test::FakeSession;
using test::MakeRecord;
using test::MemoryStream;
using test::ScanTime;

// The rows that the command line prints for `records`, heard on no known
// adapter.
std::vector<DeviceRow> Texts(const std::vector<DeviceRecord>& records) {
    // No adapters are passed, so the NOTE stays empty unless the record itself is unreadable.
    return ToDeviceRows(records);
}

// Runs the scan on a fake session and a fake clock, so that a period of 15 s costs no real time
// and each poll falls on a known reading. The session fills the table that the scan reads, and the
// tests hook into the start, the stop and the pauses to let devices answer at chosen moments.
class ScanRunTest : public testing::Test {
  protected:
    // StartDiscovery takes `startTakes` of the clock and gives `startResult`.
    void Start(int startResult, ScanTime::duration startTakes) {
        // The lambda runs after Start has returned, so it takes the two parameters by value;
        // references to them would dangle. Advancing the clock is what makes the start take time
        // here.
        session.onStart = [this, startResult, startTakes] {
            time.Advance(startTakes);
            return startResult;
        };
        session.onStop = [this] { stoppedAt = time.elapsed(); };
    }
    ScanResult Run(std::chrono::seconds period) {
        return RunScan(session, period, time.clock(), record);
    }

    DeviceTable table;
    test::ScanLog log;
    // The session is built from the table and the log, so both have to be declared before it.
    FakeSession session{table, log};
    FakeScanClock time;
    // The clock's reading at the stop, written by the hook that Start sets; it stays zero in a
    // test that does not call Start.
    ScanTime::duration stoppedAt{};
    std::vector<ScanProgress> progress;
    // Keeps a copy of each progress report, so a test can check their number and order after the
    // scan.
    std::function<void(const ScanProgress&)> record = [this](const ScanProgress& p) {
        progress.push_back(p);
    };
};

TEST_F(ScanRunTest, ThePeriodIsCountedFromJustBeforeStartDiscovery) {
    // StartDiscovery's own half-second pause is part of the period.
    table.AddIfNew(MakeRecord("10.0.0.99"));
    // With the first poll at 0.6 s, 145 pauses of 0.1 s bring the clock to 15.1 s. Were the period
    // counted from the end of the start, the stop would come 0.6 s later.
    Start(kDiscoveryStarted, 600ms);
    const ScanResult result = Run(15s);

    EXPECT_EQ(result.startResult, kDiscoveryStarted);
    // The entry added above belongs to no scan of this session, so the start has to find an empty
    // table.
    EXPECT_EQ(session.tableSizeAtStart, 0U) << "the table is cleared before the start";
    EXPECT_EQ(session.starts, 1);
    EXPECT_EQ(session.stops, 1);
    // The period ends at the first reading 15 s past the start; the pause
    // of the poll before that reading still follows.
    EXPECT_EQ(stoppedAt, 15s + 100ms);
    // No pause is cut short to meet the end of the period, which is why the stop falls after 15 s
    // and not on it.
    for (const ScanTime::duration pause : time.sleeps()) {
        EXPECT_EQ(pause, 100ms);
    }
}

TEST_F(ScanRunTest, TheCountdownRunsFromTheSecondsLeftDownToOne) {
    Start(kDiscoveryStarted, 600ms);
    Run(15s);

    // front() and back() of an empty vector are undefined, so the test has to end here if no poll
    // came.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().secondsLeft, 15s) << "14.4 s left shows as 15";
    // The seconds are rounded up, so the last tenth of a second still shows as 1 and the countdown
    // does not reach 0.
    EXPECT_EQ(progress.back().secondsLeft, 1s);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        // Equal neighbours are normal: with ten polls a second, about ten in a row show the same
        // number.
        EXPECT_LE(progress[i].secondsLeft, progress[i - 1].secondsLeft);
        EXPECT_GE(progress[i].secondsLeft, 1s);
    }
    // A poll right after the start, then one after each 100 ms pause while
    // the reading before the pause is less than 15 s past the start.
    EXPECT_EQ(progress.size(), 145U);
}

TEST_F(ScanRunTest, DevicesAreCountedAsTheyArriveAndListedInArrivalOrder) {
    const DeviceRecord a = MakeRecord("10.0.0.7", "a");
    const DeviceRecord b = MakeRecord("10.0.0.2", "b");
    const DeviceRecord aAgain = MakeRecord("10.0.0.7", "a-again");
    const DeviceRecord c = MakeRecord("10.0.0.5", "c");
    // The comparisons with whole seconds are exact because the fake clock moves in steps of 100 ms
    // from zero. A start that took, say, 50 ms would step over 1s and no device would be added.
    time.OnSleep([&](ScanTime::duration at) {
        if (at == 1s) {
            table.AddIfNew(a);
        } else if (at == 2s) {
            table.AddIfNew(b);
            // The address is the same as a's, so the table keeps the first record: the result
            // below has "a" and not "a-again", and the count rises by one only.
            table.AddIfNew(aAgain);
        } else if (at == 3s) {
            table.AddIfNew(c);
        }
    });
    Start(kDiscoveryStarted, 0ms);
    const ScanResult result = Run(4s);

    // Arrival order differs from address order here (7, 2, 5), so a sorted list would fail.
    EXPECT_EQ(result.devices, Texts({a, b, c}));
    EXPECT_FALSE(result.limitReached);
    // Poll n comes n pauses after the start.
    ASSERT_EQ(progress.size(), 41U);
    // The polls looked at lie midway between arrivals: 5 is at 0.5 s, 15 at 1.5 s and 25 at 2.5 s.
    // So it does not matter whether a device that comes at a full second is seen by that poll or
    // the next.
    EXPECT_EQ(progress[5].devicesFound, 0U);
    EXPECT_EQ(progress[15].devicesFound, 1U);
    EXPECT_EQ(progress[25].devicesFound, 2U);
    EXPECT_EQ(progress.back().devicesFound, 3U);
}

TEST_F(ScanRunTest, EachPollsNewDevicesGoToOnRowsOnce) {
    const DeviceRecord a = MakeRecord("10.0.0.7", "a");
    const DeviceRecord b = MakeRecord("10.0.0.2", "b");
    const DeviceRecord c = MakeRecord("10.0.0.5", "c");
    time.OnSleep([&](ScanTime::duration at) {
        if (at == 1s) {
            table.AddIfNew(a);
        } else if (at == 2s) {
            table.AddIfNew(b);
            table.AddIfNew(MakeRecord("10.0.0.7", "a-again"));
            table.AddIfNew(c);
        }
    });
    // This device can only be seen by a look at the table after the stop.
    session.onStop = [&] { table.AddIfNew(MakeRecord("10.0.0.9")); };
    std::vector<std::size_t> copiedFrom;
    // The hook gets the index of the first entry to be copied, which shows how much of the table
    // each look takes.
    session.beforeSnapshot = [&](std::size_t first) { copiedFrom.push_back(first); };
    std::vector<std::vector<QString>> polls;
    const ScanResult result =
        RunScan(session, 3s, time.clock(), record, [&](std::span<const DeviceRow> rows) {
            // Each call adds one list, even for an empty span, so the comparison below also proves
            // that polls without new devices make no call. The addresses are copied out instead of
            // keeping the span, which is only relied on during the call.
            std::vector<QString>& ips = polls.emplace_back();
            for (const DeviceRow& row : rows) {
                ips.push_back(row.texts[kIpColumn]);
            }
        });
    // The reply of the last moment comes with the last poll, after the stop.
    EXPECT_EQ(polls, (std::vector<std::vector<QString>>{
                         {QStringLiteral("10.0.0.7")},
                         {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.5")},
                         {QStringLiteral("10.0.0.9")}}));
    // All four rows have gone to the callback, so a streamed report has none left to print.
    EXPECT_EQ(result.shownCount, 4U);
    EXPECT_EQ(result.devices.size(), 4U) << "the reply of the last moment is in the result";
    EXPECT_EQ(result.devices.back().texts[kIpColumn], QStringLiteral("10.0.0.9"));
    // After the stop only the entries past those listed are copied (and
    // converted): the rows the polls listed, the last one's included, are
    // kept, not made again.
    ASSERT_FALSE(copiedFrom.empty());
    EXPECT_EQ(copiedFrom.back(), 4U);
}

TEST_F(ScanRunTest, RepliesOfTheLastMomentAreKept) {
    // A reply that arrives after the last poll but before the stop is still
    // in the table, and so in the result.
    const DeviceRecord late = MakeRecord("10.0.0.8");
    // The hook runs while the scan is stopping, when the polling is already over.
    session.onStop = [&] { table.AddIfNew(late); };
    // Run passes no callback for rows, so the late device has to reach the result without one.
    const ScanResult result = Run(1s);
    EXPECT_EQ(session.stops, 1);
    EXPECT_EQ(result.devices, Texts({late}));
}

TEST_F(ScanRunTest, AStreamedScanPrintsEachDeviceOnceTheReplyOfTheLastMomentIncluded) {
    time.OnSleep([&](ScanTime::duration at) {
        if (at == 1s) {
            table.AddIfNew(MakeRecord("10.0.0.7"));
        }
    });
    // One device comes during the polling and one at the stop, so both ways to the stream are
    // used.
    session.onStop = [&] { table.AddIfNew(MakeRecord("10.0.0.8")); };
    MemoryStream out;
    MemoryStream err;
    ASSERT_NE(out.stream(), nullptr);
    // JSON Lines has no header, so the number of line feeds is the number of devices.
    DeviceStream stream(OutputFormat::JsonLines, out.stream());
    const ScanResult result =
        RunScan(session, 3s, time.clock(), record,
                [&stream](std::span<const DeviceRow> rows) { stream.Write(rows); });
    // The callback has already written both devices. The report has to go by the result's shown
    // count, or it would print them a second time.
    EXPECT_EQ(ReportStreamedScan(result, stream, err.stream()), kExitSuccess);
    EXPECT_EQ(stream.devicesWritten(), 2U);
    const std::string text = out.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    // find gives npos, the largest value, for a missing text, so the check also fails if the first
    // address is absent.
    EXPECT_LT(text.find("10.0.0.7"), text.find("10.0.0.8"));
}

TEST_F(ScanRunTest, AFailedStartStillStopsAndListensNot) {
    for (const int code :
         {kKeyNotPrepared, kNoCaptureAdapter, kWorkerNotStarted, kRequestNotSent}) {
        // Names the start code in a failure message, since all passes of the loop share the same
        // checks.
        SCOPED_TRACE(code);
        // The session and the progress list outlive a pass, so both are reset; otherwise the stop
        // of the previous code would be counted again.
        session.stops = 0;
        progress.clear();
        session.onStart = [this, code] {
            // The start leaves a device in the table although it fails, so the empty result below
            // shows that a failed scan does not hand out what the table holds.
            table.AddIfNew(MakeRecord("10.0.0.1"));
            return code;
        };
        const ScanResult result = Run(15s);
        EXPECT_EQ(result.startResult, code);
        // The cause is the session's own text, taken over unchanged for the report to print.
        EXPECT_EQ(result.failureCause, session.cause);
        EXPECT_EQ(session.stops, 1);
        EXPECT_TRUE(result.devices.empty());
        EXPECT_TRUE(progress.empty());
    }
    // The pauses are not reset between the passes, so this covers all four codes.
    EXPECT_TRUE(time.sleeps().empty()) << "a failed start does not wait out the period";
}

TEST_F(ScanRunTest, AStartThatOutlastsThePeriodEndsWithoutAPoll) {
    // The period is over at the first reading after the start: 20 s have passed of 15 s.
    Start(kDiscoveryStarted, 20s);
    const ScanResult result = Run(15s);
    // A late start is still a successful one, so the session is stopped as usual and no failure is
    // reported.
    EXPECT_EQ(result.startResult, kDiscoveryStarted);
    EXPECT_EQ(session.stops, 1);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(time.sleeps().empty());
}

TEST(ScanRunLimit, AFullTableIsSaidOnStandardErrorInOneLine) {
    // The table takes three devices, so the fourth and fifth of the loop below are turned away and
    // the limit is marked as reached.
    DeviceTable table(3);
    test::ScanLog log;
    FakeSession session(table, log);
    session.onStart = [&table] {
        for (int device = 0; device < 5; ++device) {
            table.AddIfNew(MakeRecord(test::DeviceIp(device)));
        }
        return kDiscoveryStarted;
    };
    FakeScanClock time;
    const ScanResult result = RunScan(session, 1s, time.clock());
    EXPECT_TRUE(result.limitReached);
    EXPECT_EQ(result.devices.size(), 3U);

    MemoryStream out;
    MemoryStream err;
    ASSERT_NE(out.stream(), nullptr);
    ASSERT_NE(err.stream(), nullptr);
    // A full table is worth a message but not a failure: the devices that were kept are still a
    // valid result.
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, out.stream(), err.stream()), kExitSuccess);
    EXPECT_EQ(err.text(),
              "quillscan-cli: the device table is full: only the first 3 devices that answered "
              "are listed.\n");
    EXPECT_EQ(out.text(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n10.0.0.0,,,,,\r\n10.0.0.1,,,,,\r\n10.0.0.2,,,,,"
              "\r\n");
}

// Gives the report tests one stream for the devices and one for the messages. The results are
// filled in by hand, without running a scan.
class ScanReportTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so the tests can use both
        // streams without checking them again.
        ASSERT_NE(out.stream(), nullptr);
        ASSERT_NE(err.stream(), nullptr);
    }
    MemoryStream out;
    MemoryStream err;
};

TEST_F(ScanReportTest, AScanPrintsTheDevicesAndNothingElse) {
    // The start result is left at its default, which the reports take as a scan that started.
    ScanResult result;
    result.devices = Texts({MakeRecord("10.0.0.1", "m1", "t1", "o1", "s1")});
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, out.stream(), err.stream()), kExitSuccess);
    EXPECT_EQ(out.text(), "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n10.0.0.1,m1,t1,o1,s1,\r\n");
    EXPECT_EQ(err.text(), "");
}

TEST_F(ScanReportTest, AFullTableIsSaidInOneLineAndTheDevicesArePrinted) {
    ScanResult result;
    result.devices =
        Texts({MakeRecord("10.0.0.1"), MakeRecord("10.0.0.2"), MakeRecord("10.0.0.3")});
    // The flag alone brings the message; the number in it is that of the devices listed, here 3.
    result.limitReached = true;
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, out.stream(), err.stream()), kExitSuccess);
    EXPECT_EQ(err.text(),
              "quillscan-cli: the device table is full: only the first 3 devices that answered "
              "are listed.\n");
    EXPECT_EQ(out.text(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n10.0.0.1,,,,,\r\n10.0.0.2,,,,,\r\n10.0.0.3,,,,,"
              "\r\n");
}

TEST_F(ScanReportTest, AFailedStartPrintsItsCauseAndExitsWithOne) {
    ScanResult result;
    result.startResult = kNoCaptureAdapter;
    result.failureCause = QStringLiteral("no Ethernet adapter could be opened.");
    EXPECT_EQ(ReportScan(result, OutputFormat::Table, out.stream(), err.stream()), kExitFailure);
    EXPECT_EQ(err.text(), "quillscan-cli: no Ethernet adapter could be opened.\n");
    // Not even the table's header is printed, so a reader of standard output does not take a
    // failed scan for one without devices.
    EXPECT_EQ(out.text(), "");
}

TEST_F(ScanReportTest, AnOutputThatCannotBeWrittenExitsWithOne) {
    // On Linux this device opens normally and fails each write with ENOSPC. A short text may sit
    // in the stream's buffer until it is flushed, so the report has to flush before it settles the
    // exit status.
    std::FILE* const full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    ScanResult result;
    result.devices = Texts({MakeRecord("10.0.0.1")});
    EXPECT_EQ(ReportScan(result, OutputFormat::Json, full, err.stream()), kExitFailure);
    std::fclose(full);
    EXPECT_EQ(err.text(), "quillscan-cli: the result could not be written to standard output.\n");
}

// A pseudo-terminal in raw mode (no line end translation), as standard
// output on a terminal: what is written to `stream()` is read back from
// the other side.
class PseudoTerminal {
  public:
    // Any failure leaves stream() null instead of throwing, so a test has to check it before use.
    PseudoTerminal() {
        int controller = -1;
        int terminal = -1;
        if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
            return;
        }
        // Stored before the steps that can fail, so the destructor closes it even when there is no
        // stream.
        controller_ = controller;
        // Without raw mode the terminal would turn each "\n" into "\r\n", and a CSV line end would
        // be read back as "\r\r\n".
        termios mode{};
        ::tcgetattr(terminal, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(terminal, TCSANOW, &mode);
        // From here the stream owns the descriptor and closes it with fclose; only when fdopen
        // fails does it have to be closed by hand.
        stream_ = ::fdopen(terminal, "w");
        if (stream_ == nullptr) {
            ::close(terminal);
        }
    }
    ~PseudoTerminal() {
        // Null after Close(), which has already closed the stream.
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
        if (controller_ >= 0) {
            ::close(controller_);
        }
    }
    // A copy would hold the same stream and descriptor, and both would be closed twice.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    [[nodiscard]] std::FILE* stream() const { return stream_; }
    // Everything written, once the terminal's side is closed.
    [[nodiscard]] std::string Close() {
        // Closing flushes what is still buffered, and with no writer left the reads below come to
        // an end. The stream must not be null, so Close() can be called only once.
        std::fclose(stream_);
        stream_ = nullptr;
        std::string text;
        for (;;) {
            pollfd ready{controller_, POLLIN, 0};
            // Waits 5 s at most, so a terminal that sends nothing cannot hang the test. A timeout
            // or an error ends the loop with the text read so far.
            if (::poll(&ready, 1, 5000) != 1) {
                break;
            }
            char buffer[512];
            // One read may return only part of the text, so the pieces are joined until the end.
            const ssize_t got = ::read(controller_, buffer, sizeof buffer);
            if (got <= 0) {
                break;  // EIO: all of it read
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

  private:
    int controller_ = -1;
    std::FILE* stream_ = nullptr;
};

// Hostile texts in CSV on a terminal show as they do in the table, and a
// formula gets its "'" there too.
TEST_F(ScanReportTest, CsvOnATerminalShowsControlCharactersAsEscapes) {
    // Control bytes like these make the record unreadable too: its NOTE
    // says so, and the scan's status tells that no reply could be read.
    const DeviceRecord hostile = MakeRecord("10.0.0.1", "m", "\x1b[2J\x1b]0;x\x07", "=cmd\r\n",
                                            "\xc2\x9b"
                                            "31m");
    // The line break in "=cmd" turns into visible characters, so the field needs no quotes. The
    // bytes c2 9b are UTF-8 for the control character U+009B and show as one \x9b.
    const std::string row =
        "10.0.0.1,m,\\x1b[2J\\x1b]0;x\\x07,'=cmd\\x0d\\x0a,\\x9b31m,"
        "(unreadable: wrong discovery key?)\r\n";

    // Close() ends a pseudo-terminal, so each of the two ways of printing gets its own.
    PseudoTerminal scan;
    ASSERT_NE(scan.stream(), nullptr);
    ScanResult result;
    result.devices = Texts({hostile});
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, scan.stream(), err.stream()), kExitUnreadable);
    EXPECT_EQ(scan.Close(), "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n" + row);

    PseudoTerminal watch;
    ASSERT_NE(watch.stream(), nullptr);
    // Only the format is passed: the stream has to find out by itself that it writes to a
    // terminal.
    DeviceStream stream(OutputFormat::Csv, watch.stream());
    EXPECT_TRUE(stream.WriteHeader());
    EXPECT_TRUE(stream.Write(Texts({hostile})));
    EXPECT_EQ(watch.Close(), "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n" + row);

    // Through a pipe or into a file the texts stay as they are.
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, out.stream(), err.stream()), kExitUnreadable);
    // Here the line break in the formula stays real, so the field is quoted, with the "'" inside
    // the quotes. The other control bytes pass through unchanged.
    EXPECT_EQ(
        out.text(),
        "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n10.0.0.1,m,\x1b[2J\x1b]0;x\x07,\"'=cmd\r\n\",\xc2\x9b"
        "31m,(unreadable: wrong discovery key?)\r\n");
}

// 2026-12-16T06:40:01.123Z, from `date -u -d ... +%s`.
constexpr std::chrono::system_clock::time_point kSeen{std::chrono::milliseconds(1797403201123)};

TEST_F(ScanReportTest, AStreamedScanPrintsTheDevicesOfTheLastMomentAtTheEnd) {
    // The fixed clock makes the time stamp predictable, so whole lines can be compared.
    DeviceStream stream(OutputFormat::JsonLines, out.stream(), [] { return kSeen; });
    ScanResult result;
    result.devices =
        Texts({MakeRecord("10.0.0.1"), MakeRecord("10.0.0.2"), MakeRecord("10.0.0.3")});
    result.shownCount = 2;  // the polls printed the first two
    EXPECT_EQ(ReportStreamedScan(result, stream, err.stream()), kExitSuccess);
    // Only the third device is printed, since the report starts at index 2. Texts that a device
    // did not give are empty strings, while an unknown adapter is null.
    EXPECT_EQ(out.text(),
              R"({"ip":"10.0.0.3","mac":"","deviceType":"","osVersion":"","serialNumber":"",)"
              R"("firstSeen":"2026-12-16T06:40:01.123Z","interface":null,"sameSubnet":null})"
              "\n");
    EXPECT_EQ(err.text(), "");
}

// Replies decrypted under another key: listed with their mark, counted on
// standard error; only a scan in which none was readable exits with its own
// status.
struct UnreadableCase {
    const char* name;
    // What the scan found, in order; empty when no device answered.
    std::vector<DeviceRecord> records;
    int exitStatus;
    const char* err;
    // GoogleTest finds this by argument type and prints the case's name with a failure, instead of
    // the bytes of the struct.
    friend void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }
};

// The parameter comes in through WithParamInterface because ScanReportTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class UnreadableReportTest : public ScanReportTest,
                             public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableReportTest, CountsThemOnStandardErrorAndExitsAsTheyAsk) {
    const UnreadableCase& c = GetParam();
    ScanResult result;
    result.devices = Texts(c.records);
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, out.stream(), err.stream()), c.exitStatus);
    EXPECT_EQ(err.text(), c.err);

    // The same when the devices were streamed as they came.
    MemoryStream streamed;
    MemoryStream streamedErr;
    DeviceStream stream(OutputFormat::JsonLines, streamed.stream(), [] { return kSeen; });
    // Nothing counts as shown, so the report itself writes all the records to the stream and has
    // to reach the same count and status.
    result.shownCount = 0;
    EXPECT_EQ(ReportStreamedScan(result, stream, streamedErr.stream()), c.exitStatus);
    EXPECT_EQ(streamedErr.text(), c.err);
}

const char kTwoOfThree[] =
    "quillscan-cli: 2 of 3 replies could not be read: the discovery key is most likely wrong. "
    "Check QUILLSCAN_DISCOVERY_KEY, QUILLSCAN_DISCOVERY_KEY_FILE or the stored key "
    "(--store-key).\n";
// An empty address alone makes a record unreadable, which gives 1 of 1.
const char kOneOfOne[] =
    "quillscan-cli: 1 of 1 replies could not be read: the discovery key is most likely wrong. "
    "Check QUILLSCAN_DISCOVERY_KEY, QUILLSCAN_DISCOVERY_KEY_FILE or the stored key "
    "(--store-key).\n";

// No answers at all is a success without a message: "none was readable" holds only if there was at
// least one reply. One readable record among three is enough for the normal exit status.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnreadableReportTest,
    testing::Values(
        UnreadableCase{"all_readable", {MakeRecord("10.0.0.1", "m1")}, kExitSuccess, ""},
        UnreadableCase{"none_answered", {}, kExitSuccess, ""},
        UnreadableCase{"some_unreadable",
                       {MakeRecord("\xa7\x10"), MakeRecord("10.0.0.1"), MakeRecord("1", "\xee")},
                       kExitSuccess,
                       kTwoOfThree},
        UnreadableCase{"all_unreadable", {MakeRecord("")}, kExitUnreadable, kOneOfOne}));

TEST_F(ScanReportTest, AnUnreadableDeviceIsMarkedInEveryFormat) {
    ScanResult result;
    // The readable first device keeps the exit status at success, and shows what a record without
    // the mark looks like.
    result.devices = Texts({MakeRecord("10.0.0.1", "m1"), MakeRecord("\x1b[2J")});
    EXPECT_EQ(ReportScan(result, OutputFormat::Table, out.stream(), err.stream()), kExitSuccess);
    EXPECT_NE(out.text().find("\\x1b[2J"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("(unreadable: wrong discovery key?)\n"), std::string::npos)
        << out.text();
    // A new stream, because the fixture's one already holds the table and the two together would
    // not parse as JSON.
    MemoryStream json;
    EXPECT_EQ(ReportScan(result, OutputFormat::Json, json.stream(), err.stream()), kExitSuccess);
    const QJsonArray array =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.text())).array();
    ASSERT_EQ(array.size(), 2);
    // The key appears only on an unreadable device, so a reader has to take its absence as
    // readable.
    EXPECT_FALSE(array[0].toObject().contains(QStringLiteral("readable")));
    EXPECT_EQ(array[1].toObject()[QStringLiteral("readable")], QJsonValue(false));
}

// An interface name may hold an escape sequence: on standard error it
// shows as text, as a device's texts do, whatever message carries it.
TEST_F(ScanReportTest, InterfaceNamesOnStandardErrorCannotDriveTheTerminal) {
    ScanResult result;
    // The first name ends in a backslash to check that it is doubled, as a name's own backslash
    // could otherwise pass for the start of an escape. The second literal is split because the
    // digit 2 would be read as part of \x9b.
    result.adapterFailures = {{"e\x1b]0;x\x07\\", AdapterProblem::RequestNotSent},
                              {"\x9b"
                               "2J",
                               AdapterProblem::NotOpened}};
    EXPECT_EQ(ReportScan(result, OutputFormat::Csv, out.stream(), err.stream()), kExitSuccess);
    const std::string told = err.text();
    EXPECT_EQ(told.find('\x1b'), std::string::npos) << told;
    EXPECT_EQ(told.find('\x07'), std::string::npos) << told;
    EXPECT_NE(told.find("adapter 'e\\x1b]0;x\\x07\\\\'"), std::string::npos) << told;
    // A byte that does not decode is no C1 control on the terminal either.
    EXPECT_EQ(told.find("\xc2\x9b"), std::string::npos) << told;
    // Two adapters give two lines, so the names have not added a line of their own.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 2) << told;

    ScanResult failed;
    failed.startResult = kNoCaptureAdapter;
    // The line break in a cause is kept, since a cause may have several lines; only the control
    // byte in the name is escaped.
    failed.failureCause = QStringLiteral("no Ethernet adapter could be opened.\nTried: e\x1b[2J");
    MemoryStream failedErr;
    EXPECT_EQ(ReportScan(failed, OutputFormat::Csv, out.stream(), failedErr.stream()),
              kExitFailure);
    EXPECT_EQ(failedErr.text(),
              "quillscan-cli: no Ethernet adapter could be opened.\nTried: e\\x1b[2J\n");
}

TEST_F(ScanReportTest, AStreamedScanThatFailedToStartPrintsItsCause) {
    DeviceStream stream(OutputFormat::JsonLines, out.stream());
    ScanResult result;
    result.startResult = kKeyNotPrepared;
    result.failureCause = QStringLiteral("no discovery key is set.");
    EXPECT_EQ(ReportStreamedScan(result, stream, err.stream()), kExitFailure);
    EXPECT_EQ(err.text(), "quillscan-cli: no discovery key is set.\n");
    EXPECT_EQ(out.text(), "");
}

TEST_F(ScanReportTest, AStreamThatFailedWritesNoMoreAndTheScanExitsWithOne) {
    std::FILE* const full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    DeviceStream stream(OutputFormat::Csv, full);
    // The failure shows at the header already, so a write has to reach the device before the call
    // returns and not wait in the buffer.
    EXPECT_FALSE(stream.WriteHeader());
    EXPECT_TRUE(stream.failed());
    // The error number is kept from the write that failed, since errno may change before anyone
    // asks.
    EXPECT_EQ(stream.error(), ENOSPC);
    // Once failed, the stream refuses further rows and does not count them.
    EXPECT_FALSE(stream.Write(Texts({MakeRecord("10.0.0.1")})));
    EXPECT_EQ(stream.devicesWritten(), 0U);
    // The result has no devices and no failed start, so the exit status can only come from the
    // stream's own state.
    ScanResult result;
    EXPECT_EQ(ReportStreamedScan(result, stream, err.stream()), kExitFailure);
    std::fclose(full);
    EXPECT_EQ(err.text(), "quillscan-cli: the result could not be written to standard output.\n");
}

TEST_F(ScanReportTest, ADeviceStreamStampsTheDevicesOfOneWriteAlike) {
    // The clock below reads this by reference, so the test moves the time by changing it between
    // writes.
    std::chrono::milliseconds later{0};
    DeviceStream stream(OutputFormat::JsonLines, out.stream(), [&later] { return kSeen + later; });
    EXPECT_TRUE(stream.WriteHeader());
    EXPECT_TRUE(stream.Write(Texts({MakeRecord("10.0.0.1", "m1"), MakeRecord("10.0.0.2", "m2")})));
    // 06:40:01.123 plus 61.877 s is 06:41:03.000, which also checks that zero milliseconds are
    // written out in full.
    later = std::chrono::milliseconds(61'877);
    EXPECT_TRUE(stream.Write(Texts({MakeRecord("10.0.0.3", "m3")})));
    // Writing no rows succeeds and leaves both the count and the output as they were.
    EXPECT_TRUE(stream.Write(Texts({})));
    EXPECT_EQ(stream.devicesWritten(), 3U);
    EXPECT_EQ(out.text(),
              R"({"ip":"10.0.0.1","mac":"m1","deviceType":"","osVersion":"","serialNumber":"",)"
              R"("firstSeen":"2026-12-16T06:40:01.123Z","interface":null,"sameSubnet":null})"
              "\n"
              R"({"ip":"10.0.0.2","mac":"m2","deviceType":"","osVersion":"","serialNumber":"",)"
              R"("firstSeen":"2026-12-16T06:40:01.123Z","interface":null,"sameSubnet":null})"
              "\n"
              R"({"ip":"10.0.0.3","mac":"m3","deviceType":"","osVersion":"","serialNumber":"",)"
              R"("firstSeen":"2026-12-16T06:41:03.000Z","interface":null,"sameSubnet":null})"
              "\n");
}

TEST_F(ScanReportTest, WipingTheCountdownClearsItsLineUntilTheNextShow) {
    TerminalProgress progress(err.stream());
    // Nothing is shown yet, so this writes nothing; the same goes for the second of the two wipes
    // below.
    progress.Wipe();
    progress.Show({3s, 0});
    progress.Wipe();
    progress.Wipe();
    // The numbers are the same as before, but the line has been cleared, so it has to be written
    // again. A wipe must therefore forget what was last shown.
    progress.Show({3s, 0});
    // "\r\033[K" returns to the start of the line and erases it to its end. The progress object is
    // still alive here, so the wipe of its destructor is not in the text.
    EXPECT_EQ(err.text(),
              "\r\033[KScanning... 3 s left, 0 found"
              "\r\033[K"
              "\r\033[KScanning... 3 s left, 0 found");
}

TEST_F(ScanReportTest, TheCountdownIsRewrittenInPlaceOnlyWhenItChangesAndWipedAtTheEnd) {
    {
        // The inner scope ends the object before the check, so the final wipe by its destructor is
        // part of the text.
        TerminalProgress progress(err.stream());
        progress.Show({15s, 0});
        // The same values again write nothing, while a change in either the seconds or the count
        // rewrites the line.
        progress.Show({15s, 0});
        progress.Show({14s, 0});
        progress.Show({14s, 2});
    }
    EXPECT_EQ(err.text(),
              "\r\033[KScanning... 15 s left, 0 found"
              "\r\033[KScanning... 14 s left, 0 found"
              "\r\033[KScanning... 14 s left, 2 found"
              "\r\033[K");
}

TEST_F(ScanReportTest, NoCountdownLeavesNothingToWipe) {
    { TerminalProgress progress(err.stream()); }
    // The destructor wipes only a line that was shown; otherwise it would put control characters
    // into an output that had no countdown.
    EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace quillscan::cli
