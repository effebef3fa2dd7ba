// The watch loop on a fake discovery session over a real DeviceTable, with clocks that
// move only when the loop waits: hours of watching take milliseconds.
#include "cli/watch_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "engine_test_support.h"
#include "memory_stream.h"

namespace quillscan::cli {
namespace {

using namespace std::chrono_literals;
using test::DeviceIp;
using test::MakeRecord;
using test::MemoryStream;
using Steady = std::chrono::steady_clock;

// 2026-12-16T06:40:00.000Z, from `date -u -d ... +%s`.
constexpr std::chrono::seconds kWallOrigin{1797403200};

// The session and both clocks. Time passes only in WaitForMoreThan, which
// runs the scripted events up to its deadline, as replies and signals would
// come in while the loop waits.
class FakeWatch final : public DiscoverySession {
  public:
    explicit FakeWatch(DeviceTable& table) : table_(table) {}

    // Runs `action` once `at` has passed since the start.
    void At(Steady::duration at, std::function<void()> action) {
        auto position = events_.begin();
        while (position != events_.end() && position->at <= at) {
            ++position;
        }
        events_.insert(position, {at, std::move(action)});
    }
    void AddAt(Steady::duration at, DeviceRecord record) {
        At(at, [this, record] { table_.AddIfNew(record); });
    }
    // A device heard on `interfaceName`.
    void AddAt(Steady::duration at, DeviceRecord record, std::string_view interfaceName) {
        At(at, [this, record, heardOn = MakeInterfaceName(interfaceName)] {
            table_.AddIfNew(record, heardOn);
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
    // Requested as the capture link does when its loop ends by itself.
    std::stop_source lost;
    int startResult = kDiscoveryStarted;
    std::deque<int> resendResults;  // then kDiscoveryStarted
    std::function<void()> onStop;
    std::vector<Steady::duration> clears, starts, resends, stops;
    // What ScannedAdapters and AdapterFailures give; an event may change
    // them, as a resend opens an adapter that came up.
    std::vector<Adapter> adapters;
    std::vector<AdapterStartFailure> failures;

    void Clear() override {
        clears.push_back(elapsed());
        table_.Clear();
    }
    int StartDiscovery() override {
        starts.push_back(elapsed());
        // The start itself takes half a second before the request goes out.
        now_ += 500ms;
        return startResult;
    }
    [[nodiscard]] QString StartFailureCause() const override {
        return QStringLiteral("no Ethernet adapter could be opened.");
    }
    int ResendRequest() override {
        resends.push_back(elapsed());
        if (resendResults.empty()) {
            return kDiscoveryStarted;
        }
        const int result = resendResults.front();
        resendResults.pop_front();
        return result;
    }
    bool WaitForMoreThan(std::size_t count, std::chrono::milliseconds timeout,
                         std::stop_token token) override {
        ++waits;
        waitToken_ = token;
        const Steady::time_point deadline = now_ + timeout;
        while (table_.Size() <= count && !token.stop_requested()) {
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
        return table_.Size() > count;
    }
    [[nodiscard]] std::stop_token captureLost() const override { return lost.get_token(); }
    std::vector<DeviceRecord> SnapshotFrom(std::size_t first) override {
        return table_.SnapshotFrom(first);
    }
    std::vector<DeviceEntry> EntriesFrom(std::size_t first) override {
        return table_.EntriesFrom(first);
    }
    [[nodiscard]] std::vector<Adapter> ScannedAdapters() const override { return adapters; }
    [[nodiscard]] std::vector<AdapterStartFailure> AdapterFailures() const override {
        return failures;
    }
    [[nodiscard]] std::size_t Size() const override { return table_.Size(); }
    [[nodiscard]] bool limitReached() const override { return table_.limitReached(); }
    void StopDiscovery() override {
        stops.push_back(elapsed());
        if (onStop) {
            onStop();
        }
    }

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
    DeviceTable& table_;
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
              "192.168.100.200  AABBCCDDEEFF  UZ-300 Pro Max  V10.20.30   S\\x1b[2J\n"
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
        failed.startResult = code;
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
              "quillscan-cli: the device table is full: only the first 3 devices that answered "
              "are printed.\n");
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

}  // namespace
}  // namespace quillscan::cli
