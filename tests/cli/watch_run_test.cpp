// The watch loop on a fake discovery session over a real DeviceTable, with clocks that
// move only when the loop waits: hours of watching take milliseconds.
#include "cli/watch_run.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "capture_file_support.h"
#include "cli/command_line.h"
#include "engine_test_support.h"
#include "memory_stream.h"
#include "test_support/fake_session.h"
#include "test_support/temp_directory.h"

namespace quillscan::cli {
namespace {

using namespace std::chrono_literals;
using test::DeviceIp;
using test::MakeRecord;
using test::MemoryStream;
using Steady = std::chrono::steady_clock;

// 2026-12-16T06:40:00.000Z, from `date -u -d ... +%s`.
constexpr std::chrono::seconds kWallOrigin{1797403200};

// The shared fake session with both clocks. Time passes only in
// WaitForMoreThan, which runs the scripted events up to its deadline, as
// replies and signals would come in while the loop waits.
class FakeWatch final : public test::FakeSession {
  public:
    explicit FakeWatch(DeviceTable& shared) : FakeSession(shared) {
        cause = QStringLiteral("no Ethernet adapter could be opened.");
        onCall = [this](std::string_view call) {
            auto& times = call == "Clear"            ? clears
                          : call == "StartDiscovery" ? starts
                          : call == "ResendRequest"  ? resends
                                                     : stops;
            times.push_back(elapsed());
        };
        onStart = [this] {
            // The start itself takes half a second before the request goes
            // out.
            now_ += 500ms;
            return startCode.load();
        };
        onResend = [this] {
            if (resendResults.empty()) {
                return kDiscoveryStarted;
            }
            const int result = resendResults.front();
            resendResults.pop_front();
            return result;
        };
        onWait = [this](std::size_t count, std::chrono::milliseconds timeout,
                        std::stop_token token) { return Wait(count, timeout, std::move(token)); };
    }

    // Runs `action` once `at` has passed since the start.
    void At(Steady::duration at, std::function<void()> action) {
        auto position = events_.begin();
        while (position != events_.end() && position->at <= at) {
            ++position;
        }
        events_.insert(position, {at, std::move(action)});
    }
    void AddAt(Steady::duration at, DeviceRecord record) {
        At(at, [this, record] { table.AddIfNew(record); });
    }
    // A device heard on `interfaceName`.
    void AddAt(Steady::duration at, DeviceRecord record, std::string_view interfaceName) {
        At(at, [this, record, heardOn = MakeInterfaceName(interfaceName)] {
            table.AddIfNew(record, heardOn);
        });
    }
    void StopAt(Steady::duration at) {
        At(at, [this] { stop.request_stop(); });
    }
    // Moves both clocks, as a suspended machine wakes up later.
    void Jump(Steady::duration by) { now_ += by; }
    [[nodiscard]] Steady::duration elapsed() const { return now_ - kOrigin; }

    WatchClock clock() {
        return {[this] { return now_; },
                [this] {
                    return std::chrono::system_clock::time_point{kWallOrigin} +
                           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ -
                                                                                           kOrigin);
                }};
    }

    std::stop_source stop;
    std::deque<int> resendResults;  // then kDiscoveryStarted
    // When each call came, in place of the shared fake's counts.
    std::vector<Steady::duration> clears, starts, resends, stops;
    int waits = 0;

    // For a scripted event: blocks, in real time, until the stop of the wait
    // that runs the event is requested, as another thread of the program
    // would request it; false when `bound` passes first.
    bool AwaitStop(std::chrono::milliseconds bound) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait_for(lock, waitToken_, bound, [] { return false; });
        return waitToken_.stop_requested();
    }

  private:
    struct Event {
        Steady::duration at;
        std::function<void()> action;
    };
    static constexpr Steady::time_point kOrigin = Steady::time_point{} + 1000h;

    bool Wait(std::size_t count, std::chrono::milliseconds timeout, std::stop_token token) {
        ++waits;
        waitToken_ = token;
        const Steady::time_point deadline = now_ + timeout;
        while (table.Size() <= count && !token.stop_requested()) {
            if (events_.empty() || kOrigin + events_.front().at > deadline) {
                now_ = std::max(now_, deadline);
                break;
            }
            const Event event = std::move(events_.front());
            events_.pop_front();
            now_ = std::max(now_, kOrigin + event.at);
            event.action();
        }
        if (waits > 100000) {
            ADD_FAILURE() << "the watch does not end";
            stop.request_stop();
        }
        return table.Size() > count;
    }

    Steady::time_point now_ = kOrigin;
    std::deque<Event> events_;
    std::stop_token waitToken_;
};

class WatchRunTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(out.stream(), nullptr);
        ASSERT_NE(err.stream(), nullptr);
    }
    int Run(OutputFormat format, std::chrono::seconds interval = 5s) {
        return RunWatch(session, {interval, format}, clock, out.stream(), err.stream(),
                        session.stop.get_token());
    }

    DeviceTable table;
    FakeWatch session{table};
    WatchClock clock = session.clock();
    MemoryStream out;
    MemoryStream err;
};

TEST_F(WatchRunTest, SendsAtOnceAndThenEveryIntervalUntilStopped) {
    // Left from an earlier scan: the table is emptied before the start.
    table.AddIfNew(MakeRecord("10.0.0.99"));
    session.StopAt(17s);
    EXPECT_EQ(Run(OutputFormat::JsonLines), kExitSuccess);
    EXPECT_EQ(session.clears, (std::vector<Steady::duration>{0s}));
    EXPECT_EQ(session.starts, (std::vector<Steady::duration>{0s}));
    // The first request goes out at the end of the start, half a second in.
    EXPECT_EQ(session.resends, (std::vector<Steady::duration>{5500ms, 10500ms, 15500ms}));
    EXPECT_EQ(session.stops, (std::vector<Steady::duration>{17s}));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

TEST_F(WatchRunTest, WaitsForTheTableInsteadOfPolling) {
    session.StopAt(1h);
    EXPECT_EQ(Run(OutputFormat::JsonLines, 600s), kExitSuccess);
    EXPECT_EQ(session.resends.size(), 5U);
    // One wait per interval and the one that the stop ends.
    EXPECT_EQ(session.waits, 6);
}

TEST_F(WatchRunTest, EachDeviceIsOneJsonLineWhenItFirstAnswers) {
    session.AddAt(1500ms, MakeRecord("10.0.0.7", "025100000007", "UZ-200", "V2.1.0", "SN7"));
    // Round two: the first device again, and a new one with it.
    session.AddAt(6s, MakeRecord("10.0.0.7", "other", "", "", ""));
    session.AddAt(6s, MakeRecord("10.0.0.12", "02510000000C", "UZ-300 Pro", "V4.0.2", ""));
    session.AddAt(7250ms, MakeRecord("192.168.100.200"));
    session.AddAt(11s, MakeRecord("10.0.0.12", "again"));
    session.StopAt(12s);

    EXPECT_EQ(Run(OutputFormat::JsonLines), kExitSuccess);
    EXPECT_EQ(
        out.text(),
        R"({"ip":"10.0.0.7","mac":"025100000007","deviceType":"UZ-200","osVersion":"V2.1.0",)"
        R"("serialNumber":"SN7","firstSeen":"2026-12-16T06:40:01.500Z","interface":null,)"
        R"("sameSubnet":null})"
        "\n"
        R"({"ip":"10.0.0.12","mac":"02510000000C","deviceType":"UZ-300 Pro","osVersion":)"
        R"("V4.0.2","serialNumber":"","firstSeen":"2026-12-16T06:40:06.000Z","interface":null,)"
        R"("sameSubnet":null})"
        "\n"
        R"({"ip":"192.168.100.200","mac":"","deviceType":"","osVersion":"","serialNumber":"",)"
        R"("firstSeen":"2026-12-16T06:40:07.250Z","interface":null,"sameSubnet":null})"
        "\n");
    EXPECT_EQ(err.text(), "");
}

TEST_F(WatchRunTest, TheTableHasItsHeaderOnceAndFixedColumns) {
    session.AddAt(1s, MakeRecord("10.0.0.7", "025100000007", "UZ-200", "V2.1.0", "UZ0000000007"));
    session.AddAt(7s, MakeRecord("192.168.100.200", "AABBCCDDEEFF", "UZ-300 Pro Max", "V10.20.30",
                                 "S\x1b[2J"));
    session.AddAt(8s, MakeRecord("10.0.0.8"));
    session.StopAt(9s);
    EXPECT_EQ(Run(OutputFormat::Table), kExitSuccess);
    // Widths 15, 12, 12, 10 and 16 and two blanks; a longer text moves the
    // rest of its row, and is not cut. An empty note leaves no blanks.
    EXPECT_EQ(out.text(),
              "IP               MAC           UZ-TYPE       OS-VER      SN                NOTE\n"
              "10.0.0.7         025100000007  UZ-200        V2.1.0      UZ0000000007\n"
              "192.168.100.200  AABBCCDDEEFF  UZ-300 Pro Max  V10.20.30   S\\x1b[2J          "
              "(unreadable: wrong discovery key?)\n"
              "10.0.0.8\n");
}

TEST_F(WatchRunTest, CsvIsTheScansCsvARowAtATime) {
    session.AddAt(1s, MakeRecord("10.0.0.7", "a,b", "", "", "x\"y"));
    session.AddAt(2s, MakeRecord("10.0.0.8"));
    session.StopAt(3s);
    EXPECT_EQ(Run(OutputFormat::Csv), kExitSuccess);
    EXPECT_EQ(out.text(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
              "10.0.0.7,\"a,b\",,,\"x\"\"y\",\r\n"
              "10.0.0.8,,,,,\r\n");
}

TEST_F(WatchRunTest, AReplyThatCameJustBeforeTheStopIsPrinted) {
    session.StopAt(2s);
    session.onStop = [this] { table.AddIfNew(MakeRecord("10.0.0.9")); };
    EXPECT_EQ(Run(OutputFormat::Csv), kExitSuccess);
    EXPECT_EQ(out.text(), "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n10.0.0.9,,,,,\r\n");
}

TEST_F(WatchRunTest, AFailedStartGivesOneWithTheCauseAndStillStops) {
    for (const int code :
         {kKeyNotPrepared, kNoCaptureAdapter, kWorkerNotStarted, kRequestNotSent}) {
        SCOPED_TRACE(code);
        DeviceTable failedTable;
        FakeWatch failed(failedTable);
        failed.startCode = code;
        MemoryStream failedOut;
        MemoryStream failedErr;
        EXPECT_EQ(RunWatch(failed, {5s, OutputFormat::Csv}, failed.clock(), failedOut.stream(),
                           failedErr.stream(), failed.stop.get_token()),
                  kExitFailure);
        EXPECT_EQ(failedErr.text(), "quillscan-cli: no Ethernet adapter could be opened.\n");
        EXPECT_EQ(failedOut.text(), "") << "not even the header";
        EXPECT_EQ(failed.stops.size(), 1U);
        EXPECT_TRUE(failed.resends.empty());
        EXPECT_EQ(failed.waits, 0);
    }
}

TEST_F(WatchRunTest, AStopBeforeTheStartStartsNothing) {
    session.stop.request_stop();
    EXPECT_EQ(Run(OutputFormat::Table), kExitSuccess);
    EXPECT_TRUE(session.starts.empty());
    EXPECT_EQ(out.text(), "");
}

TEST_F(WatchRunTest, ARequestThatIsNotSentIsToldOncePerRunOfFailures) {
    session.resendResults = {kRequestNotSent, kRequestNotSent, kDiscoveryStarted, kRequestNotSent};
    session.AddAt(12s, MakeRecord("10.0.0.3"));
    session.StopAt(27s);
    EXPECT_EQ(Run(OutputFormat::Csv), kExitSuccess);
    EXPECT_EQ(session.resends.size(), 5U) << "the watch listens on and tries again";
    const std::string told =
        "quillscan-cli: the discovery request could not be sent again; the watch listens on and "
        "tries at the next interval.\n";
    EXPECT_EQ(err.text(), told + told);
    EXPECT_EQ(out.text(), "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n10.0.0.3,,,,,\r\n");
}

TEST_F(WatchRunTest, ACaptureThatEndedEndsTheWatchWithOne) {
    session.AddAt(1s, MakeRecord("10.0.0.3"));
    session.resendResults = {kDiscoveryStarted, kCaptureNotRunning};
    session.StopAt(1h);
    EXPECT_EQ(Run(OutputFormat::Csv), kExitFailure);
    EXPECT_EQ(session.resends, (std::vector<Steady::duration>{5500ms, 10500ms}));
    EXPECT_EQ(session.stops, (std::vector<Steady::duration>{10500ms}));
    EXPECT_EQ(err.text(),
              "quillscan-cli: the capture ended (has the interface gone?); the watch ends.\n");
    EXPECT_EQ(out.text(), "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n10.0.0.3,,,,,\r\n");
}

TEST_F(WatchRunTest, ACaptureThatEndsByItselfEndsTheWatchAtOnceWithOne) {
    // The next request is a day away: the watch must not learn of the end
    // only then.
    session.AddAt(1h, MakeRecord("10.0.0.3"));
    session.AddAt(2h, MakeRecord("10.0.0.4"));
    session.At(2h, [this] { session.lost.request_stop(); });
    session.StopAt(72h);
    EXPECT_EQ(Run(OutputFormat::Csv, 86400s), kExitFailure);
    EXPECT_TRUE(session.resends.empty());
    EXPECT_EQ(session.stops, (std::vector<Steady::duration>{2h}));
    EXPECT_EQ(err.text(),
              "quillscan-cli: the capture ended (has the interface gone?); the watch ends.\n");
    EXPECT_EQ(out.text(), "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n10.0.0.3,,,,,\r\n10.0.0.4,,,,,\r\n")
        << "the replies that came before the end are printed";
}

// --save-capture with a watch: the frames that the capture adds to the
// recording (added here at scripted times), in a file that is replaced after
// each round that added frames and once more after the stop.
class WatchCaptureTest : public WatchRunTest {
  protected:
    int Run(CaptureRecordingLimits limits = {}, int interval = 5) {
        recording.emplace(limits);
        WatchSettings settings{std::chrono::seconds(interval), OutputFormat::Csv};
        settings.recording = &*recording;
        settings.captureFile = file;
        return RunWatch(session, settings, clock, out.stream(), err.stream(),
                        session.stop.get_token());
    }
    // A frame heard on eth7 at `at`; its bytes are kept in `added`.
    void FrameAt(Steady::duration at, std::vector<std::uint8_t> frame) {
        added.push_back(frame);
        session.At(at, [this, frame = std::move(frame)] {
            recording->Add("eth7", FrameDirection::Received, frame);
        });
    }
    // The frames the file holds now; none when there is no file.
    std::vector<std::vector<std::uint8_t>> FramesInFile() const {
        std::vector<std::vector<std::uint8_t>> frames;
        if (std::filesystem::exists(file)) {
            for (test::ReadFrame& frame : test::ReadWithLibpcap(file)) {
                frames.push_back(std::move(frame.bytes));
            }
        }
        return frames;
    }
    ino_t FileInode() const {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
    }
    // Checks at `at` that the file holds the first `count` frames added, and
    // keeps its inode in `inode`.
    void ExpectFramesAt(Steady::duration at, std::size_t count, ino_t* inode = nullptr) {
        session.At(at, [this, at, count, inode] {
            const auto frames = FramesInFile();
            EXPECT_EQ(frames.size(), count) << "at " << at.count();
            for (std::size_t i = 0; i < std::min(count, frames.size()); ++i) {
                EXPECT_EQ(frames[i], added[i]) << "frame " << i;
            }
            if (inode != nullptr) {
                *inode = FileInode();
            }
        });
    }

    const test::TempDirectory directory{"qs-watch-capture-"};
    std::filesystem::path file = directory.path() / "watch.pcapng";
    std::optional<CaptureRecording> recording;
    std::vector<std::vector<std::uint8_t>> added;
};

TEST_F(WatchCaptureTest, TheFileFollowsTheRoundsThatAddedFramesAndTheStopCompletesIt) {
    // A temporary that a killed watch left beside the file goes at the start.
    const std::filesystem::path left = file.string() + ".a1B2c3";
    std::ofstream(left) << "left";
    FrameAt(1s, test::RequestFrame());
    FrameAt(2s, test::ReplyFrame(test::Device(1)));
    FrameAt(7s, test::ReplyFrame(test::Device(2)));
    FrameAt(16s, test::ReplyFrame(test::Device(3)));
    session.StopAt(17s);
    // Rounds end at 5.5 s, 10.5 s and 15.5 s.
    ino_t first = 0;
    ino_t second = 0;
    ino_t third = 0;
    ExpectFramesAt(3s, 0);
    ExpectFramesAt(6s, 2, &first);
    ExpectFramesAt(9s, 2);
    ExpectFramesAt(11s, 3, &second);
    // The round at 15.5 s added nothing: the file is left as it was.
    ExpectFramesAt(15900ms, 3, &third);
    EXPECT_EQ(Run(), kExitSuccess);
    EXPECT_EQ(err.text(), "");
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_NE(first, second) << "replaced after the round that added a frame";
    EXPECT_EQ(second, third) << "not written again for a round without frames";
    // The frame after the last round is in the file written after the stop.
    EXPECT_EQ(FramesInFile(), added);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
}

// A few frames more than the file holds wait for the file to be ten
// minutes old; a sixteenth more is written after the round.
TEST_F(WatchCaptureTest, AFewFramesMoreWaitForTheFilesAgeOrASixteenthMore) {
    for (int n = 1; n <= 32; ++n) {
        FrameAt(1s, test::ReplyFrame(test::Device(n)));
    }
    FrameAt(6s, test::ReplyFrame(test::Device(33)));
    // Written at 5.5 s with 32 frames; ten minutes later comes the round at
    // 605.5 s.
    ExpectFramesAt(6s, 32);
    ExpectFramesAt(605s, 32);
    ExpectFramesAt(606s, 33);
    // Two frames are a sixteenth of 33.
    FrameAt(607s, test::ReplyFrame(test::Device(34)));
    FrameAt(607s, test::ReplyFrame(test::Device(35)));
    ExpectFramesAt(611s, 35);
    session.StopAt(612s);
    EXPECT_EQ(Run(), kExitSuccess);
    EXPECT_EQ(FramesInFile(), added);
}

TEST_F(WatchCaptureTest, ACaptureThatEndsStillLeavesItsFrames) {
    FrameAt(1s, test::ReplyFrame(test::Device(1)));
    FrameAt(2s, test::ReplyFrame(test::Device(2)));
    session.At(3s, [this] { session.lost.request_stop(); });
    session.StopAt(1h);
    EXPECT_EQ(Run(CaptureRecordingLimits{}, 3600), kExitFailure);
    EXPECT_EQ(FramesInFile(), added);
}

TEST_F(WatchCaptureTest, AFullRecordingKeepsItsFirstFramesAndTheStopWritesTheCount) {
    FrameAt(1s, test::RequestFrame());
    FrameAt(2s, test::ReplyFrame(test::Device(1)));
    std::uintmax_t sizeAtRound = 0;
    session.At(6s, [this, &sizeAtRound] { sizeAtRound = std::filesystem::file_size(file); });
    FrameAt(7s, test::ReplyFrame(test::Device(2)));
    FrameAt(8s, test::ReplyFrame(test::Device(3)));
    ExpectFramesAt(11s, 2);
    FrameAt(12s, test::ReplyFrame(test::Device(4)));
    session.StopAt(22s);
    EXPECT_EQ(Run({.maxFrames = 2}), kExitSuccess);
    const auto frames = FramesInFile();
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[1], added[1]);
    // Said once, at the first round that found frames dropped.
    EXPECT_EQ(err.text(), "quillscan-cli: the recording for " + file.string() +
                              " is full (2 frames); it keeps those and counts the frames "
                              "after them.\n");
    // The file after the stop notes the three frames dropped in its header.
    EXPECT_GT(std::filesystem::file_size(file), sizeAtRound);
    EXPECT_NE(test::ReadText(file).find("3 frames ("), std::string::npos);
}

TEST_F(WatchCaptureTest, AFileThatCannotBeWrittenIsToldOnceAndMakesTheStatusOne) {
    file = directory.path() / "gone" / "watch.pcapng";
    FrameAt(1s, test::ReplyFrame(test::Device(1)));
    FrameAt(7s, test::ReplyFrame(test::Device(2)));
    FrameAt(12s, test::ReplyFrame(test::Device(3)));
    session.StopAt(17s);
    EXPECT_EQ(Run(), kExitFailure);
    EXPECT_EQ(session.resends.size(), 3U) << "the watch goes on";
    const std::string told = err.text();
    const std::string reason =
        "quillscan-cli: the capture file " + file.string() +
        " could not be written (creating a temporary file beside it: " + std::strerror(ENOENT) +
        ").";
    EXPECT_EQ(told, reason + " The watch goes on and tries again after the next request.\n" +
                        reason + "\n");
}

TEST_F(WatchCaptureTest, AWatchThatDidNotStartWritesNothing) {
    session.startCode = kNoCaptureAdapter;
    EXPECT_EQ(Run(), kExitFailure);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(err.text(),
              "quillscan-cli: no Ethernet adapter could be opened.\n"
              "quillscan-cli: nothing was recorded; " +
                  file.string() + " was not written.\n");
}

TEST_F(WatchRunTest, AFullTableIsToldOnceAndItsDevicesArePrinted) {
    DeviceTable small(3);
    FakeWatch limited(small);
    for (int device = 1; device <= 5; ++device) {
        limited.AddAt(std::chrono::seconds(device), MakeRecord(DeviceIp(device)));
    }
    limited.AddAt(8s, MakeRecord(DeviceIp(9)));
    limited.StopAt(20s);
    EXPECT_EQ(RunWatch(limited, {5s, OutputFormat::Csv}, limited.clock(), out.stream(),
                       err.stream(), limited.stop.get_token()),
              kExitSuccess);
    EXPECT_EQ(
        out.text(),
        "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n10.0.0.1,,,,,\r\n10.0.0.2,,,,,\r\n10.0.0.3,,,,,\r\n");
    EXPECT_EQ(err.text(),
              "quillscan-cli: the device table is full (3 devices, see --max-devices): devices "
              "that answer for the first time are left out until gone devices are forgotten.\n");
}

TEST_F(WatchRunTest, ALateRoundIsSentOnceAndTheRhythmStartsAfresh) {
    // A machine suspended for 23 s during the first interval.
    session.At(2s, [this] { session.Jump(23s); });
    session.StopAt(36s);
    EXPECT_EQ(Run(OutputFormat::Csv), kExitSuccess);
    EXPECT_EQ(session.resends, (std::vector<Steady::duration>{25s, 30s, 35s}));
}

TEST_F(WatchRunTest, OutputThatCannotBeWrittenEndsTheWatchWithOne) {
    std::FILE* const full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    session.AddAt(1s, MakeRecord("10.0.0.3"));
    session.StopAt(1h);
    EXPECT_EQ(RunWatch(session, {5s, OutputFormat::JsonLines}, clock, full, err.stream(),
                       session.stop.get_token()),
              kExitFailure);
    std::fclose(full);
    EXPECT_EQ(session.stops, (std::vector<Steady::duration>{1s}));
    EXPECT_EQ(err.text(),
              "quillscan-cli: the devices could not be written to standard output; the watch "
              "ends.\n");
}

// Ignores SIGPIPE for one test, as the watch's program does.
class IgnoredSigpipe {
  public:
    IgnoredSigpipe() : old_(std::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnoredSigpipe() { std::signal(SIGPIPE, old_); }
    IgnoredSigpipe(const IgnoredSigpipe&) = delete;
    IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

  private:
    void (*old_)(int);
};

TEST_F(WatchRunTest, AReaderThatWentAwayEndsTheWatchQuietly) {
    const IgnoredSigpipe ignored;
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    std::FILE* const pipe = ::fdopen(ends[1], "w");
    ASSERT_NE(pipe, nullptr);
    session.AddAt(1s, MakeRecord("10.0.0.3"));
    session.StopAt(1h);
    EXPECT_EQ(RunWatch(session, {5s, OutputFormat::JsonLines}, clock, pipe, err.stream(),
                       session.stop.get_token()),
              kExitFailure);
    std::fclose(pipe);
    EXPECT_EQ(session.stops.size(), 1U);
    EXPECT_EQ(err.text(), "");
}

// What standard output can be: the three with a reader at the other end,
// and a file.
enum class OutputKind { Pipe, Socket, Terminal, File };

// One of them, written through a stdio stream, with the reader's end kept
// apart so that a test can read what came or let the reader go.
class Output {
  public:
    explicit Output(OutputKind kind) {
        int writer = -1;
        switch (kind) {
            case OutputKind::Pipe: {
                int ends[2] = {-1, -1};
                if (::pipe2(ends, O_CLOEXEC) == 0) {
                    reader_ = ends[0];
                    writer = ends[1];
                }
                break;
            }
            case OutputKind::Socket: {
                int ends[2] = {-1, -1};
                if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
                    reader_ = ends[0];
                    writer = ends[1];
                }
                break;
            }
            case OutputKind::Terminal:
                // The watch writes to the terminal's side; the reader is the
                // terminal emulator's side, whose closing hangs it up.
                reader_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                if (reader_ >= 0 && ::grantpt(reader_) == 0 && ::unlockpt(reader_) == 0) {
                    writer = ::open(::ptsname(reader_), O_RDWR | O_NOCTTY | O_CLOEXEC);
                }
                break;
            case OutputKind::File:
                stream_ = std::tmpfile();
                if (stream_ != nullptr) {
                    reader_ = ::dup(::fileno(stream_));
                }
                file_ = true;
                return;
        }
        if (writer >= 0) {
            stream_ = ::fdopen(writer, "w");
            if (stream_ == nullptr) {
                ::close(writer);
            }
        }
        if (reader_ >= 0) {
            ::fcntl(reader_, F_SETFL, O_NONBLOCK);
        }
    }
    ~Output() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
        CloseReader();
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    [[nodiscard]] bool ready() const { return stream_ != nullptr && reader_ >= 0; }
    [[nodiscard]] std::FILE* stream() const { return stream_; }

    void CloseReader() {
        if (reader_ >= 0) {
            ::close(reader_);
            reader_ = -1;
        }
    }

    // What has come to the reader so far.
    std::string Read() const {
        std::string text;
        std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t got = file_ ? ::pread(reader_, buffer.data(), buffer.size(),
                                                static_cast<off_t>(text.size()))
                                      : ::read(reader_, buffer.data(), buffer.size());
            if (got <= 0) {
                return text;
            }
            text.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }

  private:
    std::FILE* stream_ = nullptr;
    int reader_ = -1;
    bool file_ = false;
};

struct OutputCase {
    const char* name;
    OutputKind kind;
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

class WatchOutputTest : public WatchRunTest, public testing::WithParamInterface<OutputCase> {
  protected:
    // Generous: reached only when nothing wakes the watch.
    static constexpr std::chrono::milliseconds kWakeBound{10000};
};

using WatchReaderGoneTest = WatchOutputTest;

TEST_P(WatchReaderGoneTest, EndsTheWatchAtOnceWithOne) {
    const IgnoredSigpipe ignored;
    Output output(GetParam().kind);
    ASSERT_TRUE(output.ready());
    session.AddAt(1s, MakeRecord("10.0.0.3"));
    // Nothing more is printed: only the reader's going away can end the
    // wait before the stop, three days on.
    bool woken = false;
    session.At(2s, [&] {
        output.CloseReader();
        woken = session.AwaitStop(kWakeBound);
    });
    session.StopAt(72h);
    EXPECT_EQ(RunWatch(session, {86400s, OutputFormat::JsonLines}, clock, output.stream(),
                       err.stream(), session.stop.get_token()),
              kExitFailure);
    EXPECT_TRUE(woken) << "the wait is woken when the reader goes";
    EXPECT_EQ(session.stops, (std::vector<Steady::duration>{2s}));
    EXPECT_TRUE(session.resends.empty());
    EXPECT_EQ(err.text(), "") << "a reader that went away needs no telling";
}

INSTANTIATE_TEST_SUITE_P(WatchRun, WatchReaderGoneTest,
                         testing::Values(OutputCase{"Pipe", OutputKind::Pipe},
                                         OutputCase{"Socket", OutputKind::Socket},
                                         OutputCase{"Terminal", OutputKind::Terminal}),
                         [](const auto& info) { return std::string(info.param.name); });

using WatchReaderStaysTest = WatchOutputTest;

TEST_P(WatchReaderStaysTest, TheWatchGoesOnUntilItsStop) {
    const IgnoredSigpipe ignored;
    Output output(GetParam().kind);
    ASSERT_TRUE(output.ready());
    session.AddAt(1s, MakeRecord("10.0.0.3"));
    // A while for a watch on the output to take what it sees for a reader's
    // end, wrongly.
    bool woken = true;
    session.At(2s, [&] { woken = session.AwaitStop(100ms); });
    session.StopAt(3s);
    EXPECT_EQ(RunWatch(session, {5s, OutputFormat::JsonLines}, clock, output.stream(), err.stream(),
                       session.stop.get_token()),
              kExitSuccess);
    EXPECT_FALSE(woken);
    EXPECT_EQ(session.stops, (std::vector<Steady::duration>{3s}));
    EXPECT_EQ(err.text(), "");
    const std::string read = output.Read();
    EXPECT_NE(read.find(R"({"ip":"10.0.0.3",)"), std::string::npos) << read;
}

INSTANTIATE_TEST_SUITE_P(WatchRun, WatchReaderStaysTest,
                         testing::Values(OutputCase{"Pipe", OutputKind::Pipe},
                                         OutputCase{"Socket", OutputKind::Socket},
                                         OutputCase{"Terminal", OutputKind::Terminal},
                                         OutputCase{"File", OutputKind::File}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillscan::cli

namespace quillscan::cli {
namespace {

// A watch names the adapters it goes on without, and tells each device's
// place against the adapters as they are after the latest request: one that
// came up and was opened by a resend counts from then on.
TEST_F(WatchRunTest, PlacesFollowTheAdaptersThatEachRequestOpened) {
    session.failures = {{"eth0", AdapterProblem::NotPermitted}};
    session.adapters = {{.name = "eth1", .networks = {{0xc0a80101U, 24}}}};  // 192.168.1.1/24
    session.AddAt(1s, MakeRecord("192.168.1.5"), "eth1");
    session.AddAt(2s, MakeRecord("192.168.9.9"), "eth1");
    // usb0 comes up; the request at 5.5 s opens it.
    session.At(3s, [this] {
        session.adapters.push_back({.name = "usb0", .networks = {{0x0a000001U, 8}}});
    });
    // Outside usb0's 10.0.0.0/8: unknown before that request, told after it.
    session.AddAt(4s, MakeRecord("172.16.1.1"), "usb0");
    session.AddAt(6s, MakeRecord("172.16.2.2"), "usb0");
    session.StopAt(7s);
    EXPECT_EQ(Run(OutputFormat::Csv), kExitSuccess);
    EXPECT_EQ(out.text(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n"
              "192.168.1.5,,,,,eth1\r\n"
              "192.168.9.9,,,,,eth1 (other subnet)\r\n"
              "172.16.1.1,,,,,usb0\r\n"
              "172.16.2.2,,,,,usb0 (other subnet)\r\n");
    EXPECT_EQ(err.text(),
              "quillscan-cli: the adapter 'eth0' is left out: capturing is not permitted.\n");
}

TEST_F(WatchRunTest, JsonLinesGiveTheInterfaceAndWhetherInItsSubnet) {
    session.adapters = {{.name = "eth1", .networks = {{0xc0a80101U, 24}}}};
    session.AddAt(1s, MakeRecord("192.168.2.5"), "eth1");
    session.StopAt(2s);
    EXPECT_EQ(Run(OutputFormat::JsonLines), kExitSuccess);
    EXPECT_EQ(out.text(),
              R"({"ip":"192.168.2.5","mac":"","deviceType":"","osVersion":"","serialNumber":"",)"
              R"("firstSeen":"2026-12-16T06:40:01.000Z","interface":"eth1","sameSubnet":false})"
              "\n");
}

Adapter NamedAdapter(const char* name) {
    Adapter adapter;
    adapter.name = name;
    return adapter;
}

// A watch that keeps presence: its table stamps replies on the fake clock.
class WatchPresenceTest : public testing::Test {
  protected:
    void SetUp() override {
        table.TrackPresence(clock.now);
        session.adapters = {NamedAdapter("veth-a")};
    }
    int Run(WatchSettings settings) {
        return RunWatch(session, settings, clock, out.stream(), err.stream(),
                        session.stop.get_token());
    }
    static WatchSettings Events(int goneAfter = 3) {
        WatchSettings settings{5s, OutputFormat::JsonLines};
        settings.events = true;
        settings.goneAfter = goneAfter;
        return settings;
    }

    DeviceTable table;
    FakeWatch session{table};
    WatchClock clock = session.clock();
    MemoryStream out;
    MemoryStream err;
};

// One line of the output as "event ip osVersion firstSeen lastSeen", with
// the times as the seconds (and milliseconds) after 06:40:00.
std::string EventSummary(const std::string& line) {
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const auto offset = [](const QJsonValue& time) {
        const QString text = time.toString();
        const QString prefix = QStringLiteral("2026-12-16T06:");
        if (!text.startsWith(prefix) || !text.endsWith(u'Z')) {
            return QStringLiteral("?") + text;
        }
        const QStringView minutesSeconds = QStringView(text).mid(prefix.size(), 9);
        const int minutes = minutesSeconds.left(2).toInt() - 40;
        const double seconds = minutesSeconds.mid(3).toDouble() + 60 * minutes;
        return QString::number(seconds);
    };
    return (object[u"event"].toString() + u' ' + object[u"ip"].toString() + u' ' +
            object[u"osVersion"].toString() + u' ' + offset(object[u"firstSeen"]) + u' ' +
            offset(object[u"lastSeen"]))
        .toStdString();
}

std::vector<std::string> EventSummaries(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(EventSummary(text.substr(start, end - start)));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

struct ReplyAt {
    Steady::duration at;
    DeviceRecord record;
};

struct EventCase {
    const char* name;
    friend void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }
    int goneAfter;
    std::vector<ReplyAt> replies;
    Steady::duration stopAt;
    // The lines as EventSummary gives them, in order.
    std::vector<std::string> expected;
};

const DeviceRecord kA1 = MakeRecord("10.0.0.1", "025100000001", "UZ-200", "V1");
const DeviceRecord kA2 = MakeRecord("10.0.0.1", "025100000001", "UZ-200", "V2");
const DeviceRecord kB1 = MakeRecord("10.0.0.2", "025100000002", "UZ-300", "V1");

// Requests go out at 0.5 s (the start) and every 5 s after: 5.5, 10.5, ...
// Each round ends as the next request goes out.
const std::vector<EventCase> kEventCases = {
    {"NewOnceWithItsFirstReply", 3, {{1s, kA1}, {6s, kA1}}, 8s, {"new 10.0.0.1 V1 1 1"}},
    {"GoneAfterThreeSilentRoundsThenBack",
     3,
     // Answers rounds one and two, misses three, four and five (gone as the
     // sixth request goes out, at 25.5 s), answers again in round six.
     {{1s, kA1}, {6s, kA1}, {27s, kA1}},
     31s,
     {"new 10.0.0.1 V1 1 1", "gone 10.0.0.1 V1 1 6", "back 10.0.0.1 V1 1 27"}},
    {"TwoSilentRoundsAreNotGone",
     3,
     {{1s, kA1}, {6s, kA1}, {22s, kA1}},
     31s,
     {"new 10.0.0.1 V1 1 1"}},
    {"GoneAfterOne", 1, {{1s, kA1}}, 11s, {"new 10.0.0.1 V1 1 1", "gone 10.0.0.1 V1 1 1"}},
    {"GoneIsToldOnce", 1, {{1s, kA1}}, 60s, {"new 10.0.0.1 V1 1 1", "gone 10.0.0.1 V1 1 1"}},
    {"AChangeIsToldAtTheRoundsEndWithTheLatestTexts",
     3,
     {{1s, kA1}, {6s, kA2}, {7s, kA2}},
     11s,
     {"new 10.0.0.1 V1 1 1", "changed 10.0.0.1 V2 1 7"}},
    {"AChangeInTheFirstRoundAfterTheLineSaidNew",
     3,
     {{1s, kA1}, {2s, kA2}},
     6s,
     {"new 10.0.0.1 V1 1 1", "changed 10.0.0.1 V2 1 2"}},
    // Two boxes on one ip: the switch there and back is told, with the texts
    // it ended with.
    {"BackAndForthInOneRoundIsAChange",
     3,
     {{1s, kA1}, {6s, kA2}, {7s, kA1}},
     11s,
     {"new 10.0.0.1 V1 1 1", "changed 10.0.0.1 V1 1 7"}},
    // A change comes with a reply, so the device cannot also be gone in
    // that round; it goes a round later.
    {"ChangedThenGoneTheRoundAfter",
     1,
     {{1s, kA1}, {6s, kA2}},
     16s,
     {"new 10.0.0.1 V1 1 1", "changed 10.0.0.1 V2 1 6", "gone 10.0.0.1 V2 1 6"}},
    {"BackWithOtherTextsIsBackThenChanged",
     1,
     {{1s, kA1}, {12s, kA2}},
     16s,
     {"new 10.0.0.1 V1 1 1", "gone 10.0.0.1 V1 1 1", "back 10.0.0.1 V2 1 12",
      "changed 10.0.0.1 V2 1 12"}},
    {"EventsOfARoundComeInTableOrder",
     1,
     {{1s, kB1}, {2s, kA1}, {7s, kA2}},
     16s,
     {"new 10.0.0.2 V1 1 1", "new 10.0.0.1 V1 2 2", "gone 10.0.0.2 V1 1 1",
      "changed 10.0.0.1 V2 2 7", "gone 10.0.0.1 V2 2 7"}},
    // The round that the stop cuts short has no verdict.
    {"NoVerdictAtTheStop", 1, {{1s, kA1}}, 10s, {"new 10.0.0.1 V1 1 1"}},
};

class WatchEventTest : public WatchPresenceTest, public testing::WithParamInterface<EventCase> {};

TEST_P(WatchEventTest, TellsNewGoneBackAndChanged) {
    for (const ReplyAt& reply : GetParam().replies) {
        session.AddAt(reply.at, reply.record);
    }
    session.StopAt(GetParam().stopAt);
    EXPECT_EQ(Run(Events(GetParam().goneAfter)), kExitSuccess);
    EXPECT_EQ(EventSummaries(out.text()), GetParam().expected) << out.text();
    EXPECT_EQ(err.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Watch, WatchEventTest, testing::ValuesIn(kEventCases),
                         [](const testing::TestParamInfo<EventCase>& info) {
                             return std::string(info.param.name);
                         });

// The device's JSON line, its place included, with the event and the time
// of the latest reply at its end.
TEST_F(WatchPresenceTest, AnEventLineIsTheJsonLineWithEventAndLastSeen) {
    session.adapters = {{.name = "veth-a", .networks = {{0x0a000001U, 24}}}};  // 10.0.0.1/24
    session.AddAt(1500ms, MakeRecord("10.0.0.7", "025100000007", "UZ-200", "V2.1.0", "SN7"),
                  "veth-a");
    session.AddAt(6250ms, MakeRecord("10.0.0.7", "025100000007", "UZ-200", "V2.1.1", "SN7"),
                  "veth-a");
    session.StopAt(12s);
    EXPECT_EQ(Run(Events()), kExitSuccess);
    EXPECT_EQ(out.text(),
              R"({"ip":"10.0.0.7","mac":"025100000007","deviceType":"UZ-200","osVersion":"V2.1.0",)"
              R"("serialNumber":"SN7","firstSeen":"2026-12-16T06:40:01.500Z",)"
              R"("interface":"veth-a","sameSubnet":true,"event":"new",)"
              R"("lastSeen":"2026-12-16T06:40:01.500Z"})"
              "\n"
              R"({"ip":"10.0.0.7","mac":"025100000007","deviceType":"UZ-200","osVersion":"V2.1.1",)"
              R"("serialNumber":"SN7","firstSeen":"2026-12-16T06:40:01.500Z",)"
              R"("interface":"veth-a","sameSubnet":true,"event":"changed",)"
              R"("lastSeen":"2026-12-16T06:40:06.250Z"})"
              "\n");
}

// Presence kept for the metrics file changes nothing on standard output.
TEST(WatchPresence, WithoutEventsTheOutputIsTheSameBytes) {
    const auto script = [](FakeWatch& session) {
        session.AddAt(1500ms, MakeRecord("10.0.0.7", "025100000007", "UZ-200", "V2.1.0", "SN7"));
        session.AddAt(6s, MakeRecord("10.0.0.7", "other", "", "", ""));
        session.AddAt(6s, MakeRecord("10.0.0.12", "02510000000C", "UZ-300 Pro", "V4.0.2", ""));
        session.StopAt(40s);
    };
    const test::TempDirectory dir;
    for (const OutputFormat format :
         {OutputFormat::JsonLines, OutputFormat::Csv, OutputFormat::Table}) {
        std::string plain;
        {
            DeviceTable table;
            FakeWatch session(table);
            script(session);
            MemoryStream out;
            MemoryStream err;
            ASSERT_EQ(RunWatch(session, {5s, format}, session.clock(), out.stream(), err.stream(),
                               session.stop.get_token()),
                      kExitSuccess);
            plain = out.text();
        }
        DeviceTable table;
        FakeWatch session(table);
        const WatchClock clock = session.clock();
        table.TrackPresence(clock.now);
        script(session);
        MemoryStream out;
        MemoryStream err;
        WatchSettings settings{5s, format};
        settings.textfile = dir.path() / "quillscan.prom";
        settings.goneAfter = 1;
        ASSERT_EQ(RunWatch(session, settings, clock, out.stream(), err.stream(),
                           session.stop.get_token()),
                  kExitSuccess);
        EXPECT_EQ(out.text(), plain);
        EXPECT_EQ(err.text(), "");
    }
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool HasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

bool Mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// After each request the file says what the watch knows; a gone device
// stays until --forget-after has passed since it was last seen.
TEST_F(WatchPresenceTest, TheMetricsFileFollowsTheRoundsAndForgetsLate) {
    const test::TempDirectory dir;
    const std::filesystem::path path = dir.path() / "quillscan.prom";
    const DeviceRecord a = MakeRecord("10.0.0.1", "025100000001", "UZ-200", "V1", "S1");
    const DeviceRecord b = MakeRecord("10.0.0.2", "025100000002", "UZ-300", "V1", "S2");
    for (const auto at : {1s, 6s, 11s, 16s, 21s, 26s}) {
        session.AddAt(at, a, "veth-a");
    }
    session.AddAt(2s, b, "veth-a");
    std::vector<std::string> seen;
    for (const auto at : {5600ms, 10600ms, 15600ms}) {
        session.At(at, [&seen, &path] { seen.push_back(ReadText(path)); });
    }
    session.StopAt(30s);
    WatchSettings settings{5s, OutputFormat::JsonLines};
    settings.textfile = path;
    settings.goneAfter = 1;
    settings.forgetAfter = 13s;
    ASSERT_EQ(Run(settings), kExitSuccess);
    ASSERT_EQ(seen.size(), 3U);

    const std::string bInfo =
        R"(quillscan_device_info{interface="veth-a",ip="10.0.0.2",mac="025100000002",)"
        R"(uz_type="UZ-300",os_version="V1",serial="S2"} 1)";
    const std::string bLastSeen =
        R"(quillscan_device_last_seen_timestamp_seconds{interface="veth-a",ip="10.0.0.2",)"
        R"(mac="025100000002"} 1797403202.000)";
    // After the second request: both answered the first round.
    EXPECT_TRUE(HasLine(seen[0], bInfo)) << seen[0];
    EXPECT_TRUE(HasLine(seen[0], R"(quillscan_devices{interface="veth-a"} 2)")) << seen[0];
    EXPECT_TRUE(HasLine(seen[0], R"(quillscan_scan_success{interface="veth-a"} 1)"));
    EXPECT_TRUE(HasLine(seen[0], R"(quillscan_scan_last_success_timestamp_seconds{)"
                                 R"(interface="veth-a"} 1797403205.500)"))
        << seen[0];
    // After the third: b is gone, and stays listed with its last time.
    EXPECT_TRUE(HasLine(seen[1], bInfo)) << seen[1];
    EXPECT_TRUE(HasLine(seen[1], bLastSeen)) << seen[1];
    EXPECT_TRUE(HasLine(seen[1], R"(quillscan_devices{interface="veth-a"} 1)")) << seen[1];
    // After the fourth, 13.6 s after b was last seen: forgotten.
    EXPECT_FALSE(Mentions(seen[2], R"(ip="10.0.0.2")")) << seen[2];
    // At the stop: a as last heard, at 26 s.
    const std::string last = ReadText(path);
    EXPECT_TRUE(HasLine(last, R"(quillscan_device_last_seen_timestamp_seconds{interface="veth-a",)"
                              R"(ip="10.0.0.1",mac="025100000001"} 1797403226.000)"))
        << last;
    EXPECT_FALSE(Mentions(last, R"(ip="10.0.0.2")"));
    EXPECT_EQ(err.text(), "");
}

TEST_F(WatchPresenceTest, ARequestNotSentIsZeroForItsInterfaces) {
    const test::TempDirectory dir;
    const std::filesystem::path path = dir.path() / "quillscan.prom";
    session.adapters = {NamedAdapter("veth-a"), NamedAdapter("veth-b")};
    // The second request goes out on none; the third on veth-a only.
    session.resendResults = {kRequestNotSent, kDiscoveryStarted};
    std::vector<std::string> seen;
    session.At(5600ms, [&] { seen.push_back(ReadText(path)); });
    session.At(10400ms, [&] { session.failures = {{"veth-b", AdapterProblem::RequestNotSent}}; });
    session.At(10600ms, [&] { seen.push_back(ReadText(path)); });
    session.StopAt(12s);
    WatchSettings settings{5s, OutputFormat::JsonLines};
    settings.textfile = path;
    ASSERT_EQ(Run(settings), kExitSuccess);
    ASSERT_EQ(seen.size(), 2U);
    for (const char* line : {R"(quillscan_scan_success{interface="veth-a"} 0)",
                             R"(quillscan_scan_success{interface="veth-b"} 0)",
                             R"(quillscan_scan_last_success_timestamp_seconds{)"
                             R"(interface="veth-a"} 1797403200.500)",
                             R"(quillscan_scan_last_success_timestamp_seconds{)"
                             R"(interface="veth-b"} 1797403200.500)"}) {
        EXPECT_TRUE(HasLine(seen[0], line)) << line << "\n" << seen[0];
    }
    for (const char* line : {R"(quillscan_scan_success{interface="veth-a"} 1)",
                             R"(quillscan_scan_success{interface="veth-b"} 0)",
                             R"(quillscan_scan_last_success_timestamp_seconds{)"
                             R"(interface="veth-a"} 1797403210.500)",
                             R"(quillscan_scan_last_success_timestamp_seconds{)"
                             R"(interface="veth-b"} 1797403200.500)"}) {
        EXPECT_TRUE(HasLine(seen[1], line)) << line << "\n" << seen[1];
    }
}

// A file that cannot be written is said once, and the watch goes on.
TEST_F(WatchPresenceTest, AMetricsFileThatCannotBeWrittenIsToldOnceAndTheWatchGoesOn) {
    const test::TempDirectory dir;
    const std::filesystem::path path = dir.path() / "gone-dir" / "quillscan.prom";
    session.AddAt(1s, MakeRecord("10.0.0.1"));
    session.AddAt(12s, MakeRecord("10.0.0.2"));
    session.StopAt(22s);
    WatchSettings settings = Events();
    settings.textfile = path;
    EXPECT_EQ(Run(settings), kExitSuccess);
    EXPECT_EQ(session.resends.size(), 4U);
    EXPECT_EQ(EventSummaries(out.text()),
              (std::vector<std::string>{"new 10.0.0.1  1 1", "new 10.0.0.2  12 12",
                                        "gone 10.0.0.1  1 1"}));
    const std::string told = err.text();
    EXPECT_TRUE(Mentions(told, path.string())) << told;
    EXPECT_TRUE(Mentions(told, "The watch goes on")) << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
}

// Replies under another key: never printed, never in presence or the
// metrics; counted per interface in the file, and said once.
TEST_F(WatchPresenceTest, UnreadableRepliesAreOnlyCounted) {
    const test::TempDirectory dir;
    const std::filesystem::path path = dir.path() / "quillscan.prom";
    session.AddAt(1s, MakeRecord("10.0.0.1", "025100000001"), "veth-a");
    for (const auto at : {2s, 3s, 7s}) {
        session.AddAt(at, MakeRecord("\x9c\x10\xe4", "\x81"), "veth-a");
    }
    session.AddAt(8s, MakeRecord("10.0.0.1", "02510000\x01"), "veth-a");  // not a change
    std::string seen;
    session.At(10600ms, [&] { seen = ReadText(path); });
    session.StopAt(12s);
    WatchSettings settings = Events();
    settings.textfile = path;
    ASSERT_EQ(Run(settings), kExitSuccess);
    EXPECT_EQ(EventSummaries(out.text()), (std::vector<std::string>{"new 10.0.0.1  1 1"}));
    EXPECT_TRUE(HasLine(seen, R"(quillscan_replies_unreadable_total{interface="veth-a"} 4)"))
        << seen;
    EXPECT_TRUE(HasLine(seen, R"(quillscan_devices{interface="veth-a"} 1)")) << seen;
    EXPECT_TRUE(HasLine(seen, "quillscan_devices_limit_reached 0")) << seen;
    EXPECT_EQ(err.text(),
              "quillscan-cli: 2 replies could not be read and are left out: the discovery key is "
              "most likely wrong, or someone else answers. Check QUILLSCAN_DISCOVERY_KEY, "
              "QUILLSCAN_DISCOVERY_KEY_FILE or the stored key.\n");
}

// A full table takes new devices again once forgotten ones have left it;
// the refusal is said once, and the file keeps saying it.
TEST(WatchLimit, ForgottenDevicesMakeRoomAndTheLimitIsToldOnce) {
    DeviceTable table(2);
    FakeWatch session(table);
    const WatchClock clock = session.clock();
    table.TrackPresence(clock.now);
    session.adapters = {NamedAdapter("veth-a")};
    const test::TempDirectory dir;
    const std::filesystem::path path = dir.path() / "quillscan.prom";
    session.AddAt(1s, MakeRecord("10.0.0.1"), "veth-a");
    session.AddAt(1s, MakeRecord("10.0.0.2"), "veth-a");
    for (const auto at : {6s, 11s, 16s, 21s, 26s, 31s}) {
        session.AddAt(at, MakeRecord("10.0.0.2"), "veth-a");
    }
    session.AddAt(2s, MakeRecord("10.0.0.3"), "veth-a");  // refused: full
    // 10.0.0.1 is gone after the round ending at 10.5 s and forgotten 13 s
    // after 1 s, at the request at 15.5 s; then 10.0.0.3 finds room.
    for (const auto at : {17s, 22s, 27s}) {
        session.AddAt(at, MakeRecord("10.0.0.3"), "veth-a");
    }
    session.AddAt(23s, MakeRecord("10.0.0.4"), "veth-a");  // refused again
    std::string seen;
    session.At(20600ms, [&] { seen = ReadText(path); });
    session.StopAt(33s);
    MemoryStream out;
    MemoryStream err;
    WatchSettings settings{5s, OutputFormat::JsonLines};
    settings.events = true;
    settings.goneAfter = 1;
    settings.forgetAfter = 13s;
    settings.textfile = path;
    ASSERT_EQ(
        RunWatch(session, settings, clock, out.stream(), err.stream(), session.stop.get_token()),
        kExitSuccess);
    EXPECT_EQ(EventSummaries(out.text()),
              (std::vector<std::string>{"new 10.0.0.1  1 1", "new 10.0.0.2  1 1",
                                        "gone 10.0.0.1  1 1", "new 10.0.0.3  17 17"}));
    EXPECT_EQ(err.text(),
              "quillscan-cli: the device table is full (2 devices, see --max-devices): devices "
              "that answer for the first time are left out until gone devices are forgotten.\n");
    EXPECT_TRUE(HasLine(seen, "quillscan_devices_limit_reached 1")) << seen;
    EXPECT_FALSE(Mentions(seen, R"(ip="10.0.0.1")")) << seen;
    EXPECT_TRUE(Mentions(seen, R"(ip="10.0.0.3")")) << seen;
}

// A writer killed before its rename left temporaries: the next watch removes
// its own and nothing else.
TEST_F(WatchPresenceTest, TemporariesOfAKilledWriterAreRemovedAtStart) {
    const test::TempDirectory dir;
    const std::filesystem::path path = dir.path() / "quillscan.prom";
    const auto make = [&dir](const std::string& name) {
        std::ofstream(dir.path() / name) << "left";
    };
    for (const char* name : {"quillscan.prom.a1B2c3", "quillscan.prom.ZZZZZZ"}) {
        make(name);
    }
    const std::vector<std::string> kept{"other.prom.a1B2c3",      "quillscan.prom.a1B2c",
                                        "quillscan.prom.a1B2c3d", "quillscan.prom.a1-2c3",
                                        "xquillscan.prom.a1B2c3", "quillscan.prom"};
    for (const std::string& name : kept) {
        make(name);
    }
    std::filesystem::create_directory(dir.path() / "quillscan.prom.dirdir");
    std::filesystem::create_symlink(dir.path() / "other.prom.a1B2c3",
                                    dir.path() / "quillscan.prom.linkln");
    std::set<std::string> before;
    session.At(100ms, [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            before.insert(entry.path().filename().string());
        }
    });
    session.StopAt(1s);
    WatchSettings settings{5s, OutputFormat::JsonLines};
    settings.textfile = path;
    ASSERT_EQ(Run(settings), kExitSuccess);
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("quillscan.prom.dirdir");
    expected.insert("quillscan.prom.linkln");
    EXPECT_EQ(before, expected);
}

}  // namespace
}  // namespace quillscan::cli

namespace quillscan::cli {
namespace {

// A watch compared with an inventory: three devices, of which the first
// answers every round, the second never, and the third only late.
class WatchInventoryTest : public WatchPresenceTest {
  protected:
    void SetUp() override {
        WatchPresenceTest::SetUp();
        InventoryLoad load = ParseInventory(
            "SN,IP,MAC,LABEL\n"
            "S1,10.0.0.1,025100000001,Door\n"
            "S2,10.0.0.2,025100000002,\"\xe5\xa4\xa7\xe9\x97\xa8 \"\"north\"\"\"\n"
            "S3,10.0.0.3,025100000003,Yard\n");
        ASSERT_TRUE(std::holds_alternative<Inventory>(load));
        inventory = std::get<Inventory>(std::move(load));
    }
    WatchSettings Compared(int goneAfter) {
        WatchSettings settings = Events(goneAfter);
        settings.inventory = &inventory;
        return settings;
    }

    Inventory inventory;
    const DeviceRecord one = MakeRecord("10.0.0.1", "025100000001", "UZ-200", "V1", "S1");
    const DeviceRecord three = MakeRecord("10.0.0.3", "025100000003", "UZ-200", "V1", "S3");
};

// A line as "event ip state label", with "-" for what it lacks.
std::string InventorySummary(const std::string& line) {
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const QJsonValue inventory = object[u"inventory"];
    const auto shown = [](const QJsonValue& value) {
        return value.isString() ? value.toString() : QStringLiteral("-");
    };
    std::string summary = (object[u"event"].toString() + u' ' + object[u"ip"].toString() + u' ' +
                           shown(inventory[u"state"]) + u' ' + shown(inventory[u"label"]))
                              .toStdString();
    if (!inventory.isUndefined() && object[u"firstSeen"].isNull()) {
        summary += " never-seen";
    }
    return summary;
}

std::vector<std::string> InventorySummaries(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(InventorySummary(text.substr(start, end - start)));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Requests at 0.5 s and every 5 s after; with --gone-after 2 the first two
// rounds end at 10.5 s: the devices not heard by then are missing, once,
// and the one that answers later is back at the end of its round.
TEST_F(WatchInventoryTest, TellsMissingOnceAfterTheFirstRoundsAndBackWhenItAnswers) {
    for (const auto at : {1s, 6s, 11s, 16s, 21s, 26s, 31s}) {
        session.AddAt(at, one);
    }
    session.AddAt(17s, three);
    session.AddAt(22s, three);
    session.StopAt(33s);
    EXPECT_EQ(Run(Compared(2)), kExitSuccess);
    EXPECT_EQ(InventorySummaries(out.text()),
              (std::vector<std::string>{
                  "new 10.0.0.1 - -",
                  "missing 10.0.0.2 missing \xe5\xa4\xa7\xe9\x97\xa8 \"north\" never-seen",
                  "missing 10.0.0.3 missing Yard never-seen",
                  "new 10.0.0.3 - -",
                  "back 10.0.0.3 present Yard",
              }))
        << out.text();
    EXPECT_EQ(err.text(), "");
}

// A device that answered before the end of the first rounds is never told
// missing; one that goes silent later is gone, as any device is.
TEST_F(WatchInventoryTest, ADeviceHeardInTheFirstRoundsIsGoneNotMissing) {
    session.AddAt(1s, one);
    session.AddAt(2s, three);
    session.StopAt(23s);
    EXPECT_EQ(Run(Compared(2)), kExitSuccess);
    EXPECT_EQ(InventorySummaries(out.text()),
              (std::vector<std::string>{
                  "new 10.0.0.1 - -",
                  "new 10.0.0.3 - -",
                  "missing 10.0.0.2 missing \xe5\xa4\xa7\xe9\x97\xa8 \"north\" never-seen",
                  "gone 10.0.0.1 - -",
                  "gone 10.0.0.3 - -",
              }))
        << out.text();
}

// The metrics count the states of the devices present and list every
// missing device: none while the first rounds last, the silent ones after
// them, and a gone inventory device at once.
TEST_F(WatchInventoryTest, TheMetricsCountTheStatesAndListTheMissing) {
    const test::TempDirectory dir;
    const std::filesystem::path path = dir.path() / "quillscan.prom";
    for (const auto at : {1s, 6s, 11s}) {
        session.AddAt(at, one);
    }
    session.AddAt(2s, MakeRecord("10.0.0.77", "025100000077", "UZ-200", "V1", "S77"));
    session.AddAt(16s, three);
    std::vector<std::string> seen;
    for (const auto at : {5600ms, 10600ms, 20600ms, 30600ms}) {
        session.At(at, [&seen, &path] { seen.push_back(ReadText(path)); });
    }
    session.StopAt(31s);
    WatchSettings settings{5s, OutputFormat::JsonLines};
    settings.textfile = path;
    settings.goneAfter = 2;
    settings.inventory = &inventory;
    ASSERT_EQ(Run(settings), kExitSuccess);
    ASSERT_EQ(seen.size(), 4U);

    const std::string missingTwo =
        "quillscan_inventory_missing{sn=\"S2\",mac=\"025100000002\",ip=\"10.0.0.2\","
        "label=\"\xe5\xa4\xa7\xe9\x97\xa8 \\\"north\\\"\"} 1";
    const std::string missingThree =
        R"(quillscan_inventory_missing{sn="S3",mac="025100000003",ip="10.0.0.3",label="Yard"} 1)";
    const std::string missingOne =
        R"(quillscan_inventory_missing{sn="S1",mac="025100000001",ip="10.0.0.1",label="Door"} 1)";
    // After the first round: nothing missing yet.
    EXPECT_TRUE(HasLine(seen[0], R"(quillscan_inventory_devices{state="present"} 1)")) << seen[0];
    EXPECT_TRUE(HasLine(seen[0], R"(quillscan_inventory_devices{state="missing"} 0)"));
    EXPECT_TRUE(HasLine(seen[0], R"(quillscan_inventory_devices{state="new"} 1)"));
    EXPECT_FALSE(Mentions(seen[0], "quillscan_inventory_missing{"));
    EXPECT_TRUE(HasLine(seen[0], "# TYPE quillscan_inventory_missing gauge"));
    // After the second: two silent ones.
    EXPECT_TRUE(HasLine(seen[1], R"(quillscan_inventory_devices{state="missing"} 2)")) << seen[1];
    EXPECT_TRUE(HasLine(seen[1], missingTwo)) << seen[1];
    EXPECT_TRUE(HasLine(seen[1], missingThree));
    // The third answered at 16 s; the new one went at 10.5 s, gone.
    EXPECT_TRUE(HasLine(seen[2], R"(quillscan_inventory_devices{state="present"} 2)")) << seen[2];
    EXPECT_TRUE(HasLine(seen[2], R"(quillscan_inventory_devices{state="new"} 0)")) << seen[2];
    EXPECT_FALSE(Mentions(seen[2], missingThree));
    // The first is silent since 11 s: gone after two rounds, and missing.
    EXPECT_TRUE(HasLine(seen[3], missingOne)) << seen[3];
    EXPECT_TRUE(HasLine(seen[3], R"(quillscan_inventory_devices{state="missing"} 3)")) << seen[3];
    // The stop's file compares the devices as they are then.
    EXPECT_TRUE(HasLine(ReadText(path), R"(quillscan_inventory_devices{state="missing"} 3)"));
}

// Without --compare the metrics have no inventory families.
TEST_F(WatchPresenceTest, WithoutAnInventoryTheMetricsHaveNoInventoryFamilies) {
    const test::TempDirectory dir;
    const std::filesystem::path path = dir.path() / "quillscan.prom";
    session.AddAt(1s, MakeRecord("10.0.0.1", "025100000001"));
    session.StopAt(7s);
    WatchSettings settings{5s, OutputFormat::JsonLines};
    settings.textfile = path;
    ASSERT_EQ(Run(settings), kExitSuccess);
    EXPECT_FALSE(Mentions(ReadText(path), "quillscan_inventory"));
}

}  // namespace
}  // namespace quillscan::cli
