// capture_bench: how the live capture link copes with real traffic, measured
// over a veth pair between two network namespaces that the bench makes (and
// removes on every path) itself. Needs root.
//
//   burst    quillscan-uzsim sends N distinct replies back to back; how many
//            reach the DeviceTable, for several capture settings.
//   latency  replies sent one at a time from namespace B; the time from the
//            send to the reply's table entry, for several settings at once.
//   stop     how long StopDiscovery takes.
//
// Each part runs the capture in this process (libpcap) and through
// quillscan-capture, the helper program that the front ends capture
// through; the helper always opens its capture with the default settings.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <CLI/CLI.hpp>

#include "capture/interrupt_watch.h"
#include "capture/link_counters.h"
#include "capture/percentiles.h"
#include "netns/fixture.h"
#include "quillscan/capture_backend.h"
#include "quillscan/capture_helper_backend.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"
#include "uzsim/device_list.h"
#include "uzsim/reply_frames.h"

namespace quillscan::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An int is wide enough for the products made from it here: the largest, 32 * kMiB, is 33,554,432.
// It is also the divisor that turns ring bytes into MiB for the adapter figures.
constexpr int kMiB = 1024 * 1024;

// Where the capture runs: libpcap in this process, or quillscan-capture
// spawned per opened adapter, passing its frames over a pipe.
enum class CapturePath { InProcess, Helper };

// The name is a view, and result rows keep copies of that view, so it has to point at text that
// lives as long as the program, as the string literals below do.
struct CaptureConfig {
    std::string_view name;
    LibpcapSettings settings;
    CapturePath path = CapturePath::InProcess;
};

// Wanted recognises this object by its address, not by its settings. A second config with equal
// settings would count as one of the other settings and drop out under --default-only.
const CaptureConfig kDefaultConfig{"default: immediate, snaplen 256, 8 MiB buffer",
                                   LibpcapSettings{}};
// The settings are given by position: snapshot length, read timeout in ms, immediate mode, buffer
// bytes, where 0 leaves the buffer size to libpcap. The timeout also matters to RunBurst, which
// waits 1000 + 1500 = 2500 ms without growth before it gives up on this setting.
const CaptureConfig kOriginalConfig{
    "original: snaplen 65536, timeout 1000 ms, not immediate, libpcap's buffer",
    LibpcapSettings{65536, 1000, false, 0}};
// The helper opens its capture with the default settings, whatever the
// front end would like.
const CaptureConfig kHelperConfig{"helper: quillscan-capture (default settings)", LibpcapSettings{},
                                  CapturePath::Helper};
// By the slot size described below, a frame takes about 65,606 bytes here, so the 32 MiB hold no
// more than roughly 511 frames, although the buffer is as big as that of the short-snapshot
// setting.
const CaptureConfig kImmediateWideConfig{"immediate, snaplen 65536, 32 MiB buffer",
                                         LibpcapSettings{65536, 1000, true, 32 * kMiB}};

// Other rings, to show what the buffer size and the snapshot length buy and
// cost. In immediate mode libpcap gives every frame a fixed slot of about
// 70 bytes plus the snapshot length, and a slot that does not fit twice into
// a page takes a page of its own: with snaplen 2048 a 32 MiB ring holds
// roughly 8,000 slots, with snaplen 256 (12 to a page) roughly 100,000.
const CaptureConfig kSnap2048Buffer8Config{"immediate, snaplen 2048, 8 MiB buffer",
                                           LibpcapSettings{2048, 1000, true, 8 * kMiB}};
const CaptureConfig kSnap2048LibpcapBufferConfig{"immediate, snaplen 2048, libpcap's buffer",
                                                 LibpcapSettings{2048, 1000, true, 0}};
const CaptureConfig kShortSnapConfig{"immediate, snaplen 256, 32 MiB buffer",
                                     LibpcapSettings{256, 1000, true, 32 * kMiB}};
const CaptureConfig kSnap2048Buffer32Config{"immediate, snaplen 2048, 32 MiB buffer",
                                            LibpcapSettings{2048, 1000, true, 32 * kMiB}};

// The conversion goes to a floating-point count, so fractions survive: 1,500,000 ns becomes 1.5,
// where an integer millisecond cast would give 1.
double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A fresh key text for each run: there is no built-in key.
std::string RandomKeyText() {
    // Both bounds of the distribution are inclusive, so the upper one is the size less one: 36
    // characters give the indexes 0 to 35.
    constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string key;
    for (int i = 0; i < 16; ++i) {
        key += kAlphabet[pick(device)];
    }
    return key;
}

// Holds the segment and the interrupt watch by reference, so both must outlive it; Run declares
// them first for that reason. Run fills it with designated initialisers, which C++ accepts only in
// the order of the members, so moving a member here means moving it there too.
struct Setup {
    const netns::VirtualSegment& segment;
    const InterruptWatch& interrupt;
    std::string key;
    std::filesystem::path helper;
    bool inProcess = true;      // run the in-process rows
    bool throughHelper = true;  // run the helper's rows
    bool otherSettings = true;  // in process: the settings besides the default too

    // Hands out a view of the member and not a copy, so it is valid only as long as this Setup
    // lives and its key is left unchanged.
    [[nodiscard]] std::optional<std::string_view> KeySource() const { return key; }

    // Those of `configs` that this run measures, in their order.
    [[nodiscard]] std::vector<const CaptureConfig*> Wanted(
        std::initializer_list<const CaptureConfig*> configs) const {
        std::vector<const CaptureConfig*> wanted;
        for (const CaptureConfig* config : configs) {
            const bool helperRow = config->path == CapturePath::Helper;
            // A helper row depends on throughHelper alone; an in-process row needs inProcess and,
            // without otherSettings, must be the default config itself. With both backends and
            // --default-only, the seven burst settings shrink to two: kDefaultConfig and
            // kHelperConfig. If nothing matches, the list is empty and the caller prints no rows.
            if (helperRow ? throughHelper
                          : inProcess && (otherSettings || config == &kDefaultConfig)) {
                wanted.push_back(config);
            }
        }
        return wanted;
    }

    // Each call makes a new backend. The settings of a helper config are not passed on, so
    // changing them would alter nothing in the helper's capture, though RunBurst would still read
    // its timeout from them.
    [[nodiscard]] std::unique_ptr<CaptureBackend> MakeBackend(const CaptureConfig& config) const {
        return config.path == CapturePath::Helper ? MakeCaptureHelperBackend(helper)
                                                  : MakeLibpcapBackend(config.settings);
    }
};

// A capture link pinned to side A with its own table and backend. Must be
// started on a thread inside namespace A (the helper is spawned by the
// thread that starts the link, and inherits its namespace).
struct CaptureSide {
    // Members are built in the order of their declaration, not of this list. The link is made from
    // references to the backend and the table, so both must be declared before it; being held by
    // pointer, they also keep their addresses.
    CaptureSide(const Setup& setup, const CaptureConfig& captureConfig,
                const std::string& interfaceName, std::chrono::milliseconds requestPause)
        : config(captureConfig),
          backend(setup.MakeBackend(captureConfig)),
          table(std::make_unique<DeviceTable>()),
          link(std::make_unique<CaptureLink>(*backend, *table,
                                             CaptureLinkOptions{{interfaceName}, requestPause})) {}

    // A reference, so the config must outlive this object. The configs at namespace scope do; a
    // temporary would leave it dangling.
    const CaptureConfig& config;
    std::unique_ptr<CaptureBackend> backend;
    std::unique_ptr<DeviceTable> table;
    std::unique_ptr<CaptureLink> link;  // last: stopped before the table goes
};

// The message is built before the condition is looked at, even when the check passes, so keep
// costly text out of timed stretches. Run catches only Interrupted, so a failure that reaches it
// goes on to main, which prints it and returns 1.
void Require(bool condition, const std::string& what) {
    if (!condition) {
        throw std::runtime_error(what);
    }
}

// ---------------------------------------------------------------- burst

struct BurstResult {
    // Counted after the capture has stopped, so it includes entries that arrived after the last
    // poll of the waiting loop.
    std::size_t inTable = 0;
    double sendMs = 0;      // request sent until the simulator reported all sent
    double completeMs = 0;  // request sent until the table stopped growing
    LinkCounters receiver;  // veth-a
    LinkCounters sender;    // veth-b
};

// Measures one burst from start to finish: starts a simulator that answers a single request, notes
// the kernel counters, sends the request through a new capture link, waits for the table to settle
// and takes the counters again. Nothing of the link or the simulator is reused, so the caller can
// repeat it freely on the same veth pair.
BurstResult RunBurst(const Setup& setup, const CaptureConfig& config, std::size_t replies) {
    const netns::VirtualSegment& segment = setup.segment;
    // The simulator must be running before the request goes out. It exits after one request, which
    // is why each run starts its own.
    netns::ChildProcess simulator = netns::StartSimulator(
        segment, setup.key,
        {"--devices", std::to_string(replies), "--burst", "--exit-after-requests", "1"});
    // The kernel counts from the making of the interface, and all runs share one pair. Only the
    // difference to a reading taken before the request belongs to this run.
    const LinkCounters receiverBefore =
        ReadLinkCounters(segment.namespaceA(), segment.interfaceA());
    const LinkCounters senderBefore = ReadLinkCounters(segment.namespaceB(), segment.interfaceB());

    BurstResult result;
    netns::RunInNamespace(segment.namespaceA(), [&] {
        CaptureSide side(setup, config, segment.interfaceA(), 500ms);
        // The start time is taken once this call has returned, so the 500 ms pause before the
        // request is in neither sendMs nor completeMs.
        Require(side.link->StartDiscovery(setup.KeySource()).code == kDiscoveryStarted,
                "StartDiscovery failed on " + segment.interfaceA());
        const Clock::time_point requestSent = Clock::now();

        // The table is not touched while the burst runs: a Snapshot of tens of
        // thousands of entries holds the table's lock long enough to slow the
        // worker down.
        const Clock::time_point giveUp = Clock::now() + 300s;
        // Waiting in slices of 100 ms lets an interrupt or the 300 s limit take effect between
        // them. The space at the end of the prefix matters: without it a line for request 10 would
        // match as well.
        while (!simulator.WaitForLineStartingWith("answered request 1 ", 100ms)) {
            setup.interrupt.Check();
            Require(Clock::now() < giveUp,
                    "the simulator did not answer: " + simulator.StderrText());
        }
        // This is when the simulator's line was noticed here, so sendMs also contains the time the
        // line took to arrive.
        const Clock::time_point allSent = Clock::now();
        result.sendMs = Milliseconds(allSent - requestSent);

        // Then wait until every reply is in or nothing has come for longer
        // than the read timeout of the settings.
        const auto quiet = std::chrono::milliseconds(config.settings.readTimeoutMs) + 1500ms;
        std::size_t count = 0;
        // Starting from now, and not from an unset time, ends the loop after the quiet period even
        // if no reply ever comes. It also means completeMs is never below sendMs: a table that was
        // full before the first poll is still recorded as having grown at that poll.
        Clock::time_point lastGrowth = Clock::now();
        while (true) {
            setup.interrupt.Check();
            const std::size_t now = side.table->Snapshot().size();
            if (now != count) {
                count = now;
                lastGrowth = Clock::now();
            }
            // A full table ends the wait at once, while a short one costs the whole quiet period.
            // That wait does not distort the result, because completeMs is measured to the last
            // growth and not to the end of the loop.
            if (count >= replies || Clock::now() - lastGrowth > quiet) {
                break;
            }
            // The table is polled at intervals of at least 5 ms, which limits how exact the last
            // entry time can be.
            std::this_thread::sleep_for(5ms);
        }
        result.completeMs = Milliseconds(lastGrowth - requestSent);
        side.link->StopDiscovery();
        result.inTable = side.table->Snapshot().size();
    });
    // The closing counter readings come after this wait, so that the simulator has had time to
    // finish and its last frames are counted.
    simulator.WaitForExit(10s);
    result.receiver = ReadLinkCounters(segment.namespaceA(), segment.interfaceA()) - receiverBefore;
    result.sender = ReadLinkCounters(segment.namespaceB(), segment.interfaceB()) - senderBefore;
    return result;
}

// Goes through two burst sizes, the wanted settings and the repetitions. With the defaults that is
// 2 * 7 * 3 = 42 bursts, each printed as soon as it is measured.
void BurstFigures(const Setup& setup, int repetitions) {
    std::printf("\n(a) Burst: quillscan-uzsim sends N distinct replies back to back\n");
    std::printf("    in table: entries in the DeviceTable at the end; on wire: frames that\n");
    std::printf("    arrived at veth-a (kernel counter); send: request until the simulator\n");
    std::printf("    had sent all; last entry: request until the table stopped growing\n");
    for (const std::size_t replies : {std::size_t{10'000}, std::size_t{50'000}}) {
        for (const CaptureConfig* config :
             setup.Wanted({&kDefaultConfig, &kHelperConfig, &kOriginalConfig, &kImmediateWideConfig,
                           &kSnap2048Buffer8Config, &kShortSnapConfig, &kSnap2048Buffer32Config})) {
            // The name is a string_view, which need not end in a null character, so its length is
            // passed as the precision. printf expects that argument to be an int, hence the cast.
            std::printf("\n  N = %zu, %.*s\n", replies, static_cast<int>(config->name.size()),
                        config->name.data());
            for (int run = 1; run <= repetitions; ++run) {
                setup.interrupt.Check();
                const BurstResult result = RunBurst(setup, *config, replies);
                // The receive drops are read at veth-a and the transmit drops at veth-b, since the
                // replies travel from B to A. If 10,000 frames are on the wire and 9,500 are in
                // the table with no drops at the pair, the 95.0 % points at the capture and not at
                // the link.
                std::printf(
                    "    run %d: in table %6zu / %zu (%5.1f %%)  on wire %6llu  "
                    "veth drops rx %llu tx %llu  send %7.1f ms  last entry %7.1f ms\n",
                    run, result.inTable, replies,
                    100.0 * static_cast<double>(result.inTable) / static_cast<double>(replies),
                    static_cast<unsigned long long>(result.receiver.rxPackets),
                    static_cast<unsigned long long>(result.receiver.rxDropped),
                    static_cast<unsigned long long>(result.sender.txDropped), result.sendMs,
                    result.completeMs);
                // stdout is fully buffered when it goes to a file or a pipe; without the flush,
                // finished rows would stay unseen during a long run.
                std::fflush(stdout);
            }
        }
    }
}

// ---------------------------------------------------------------- latency

// Replies of generated devices, addressed to side A, with the index of each
// device's ip text.
struct ReplySet {
    // Element i is the reply of the device whose ip maps to i in indexOfIp. The send times in
    // LatencyFigures use the same index, so the frames must not be reordered afterwards.
    std::vector<uzsim::Bytes> frames;
    std::unordered_map<std::string, std::size_t> indexOfIp;
};

// Builds replies for `count` devices in a row, starting at firstDevice. With firstDevice 1 and
// count 1000, devices 1 to 1000 land at the indexes 0 to 999.
ReplySet BuildReplies(const Setup& setup, std::size_t firstDevice, std::size_t count) {
    // The bodies are enciphered with the key text that KeySource gives to the capture link, so the
    // link under test and these frames agree on the key.
    const uzsim::BodyCipher cipher(uzsim::KeyMaterialFromText(setup.key));
    uzsim::ReplyHeader header;
    header.destination = setup.segment.addressA();
    header.source = setup.segment.addressB();
    ReplySet set;
    for (std::size_t i = 0; i < count; ++i) {
        const uzsim::SimulatedDevice device = uzsim::GeneratedDevice(firstDevice + i);
        const Frame frame = uzsim::BuildReplyFrame(cipher, device, header);
        set.frames.emplace_back(frame.begin(), frame.end());
        // emplace keeps an entry that is already there, so if two devices had the same ip text,
        // the index of the first would stay.
        set.indexOfIp.emplace(device.ip, i);
    }
    return set;
}

// The figures of one setting. `unknown` counts table entries that could not be matched to a reply
// already sent; they give no latency and are reported on a line of their own.
struct LatencyResult {
    std::string_view name;
    std::vector<double> latenciesMs;
    std::size_t unknown = 0;
};

// Runs one capture link per wanted setting side by side on veth-a, while a second thread sends
// prepared replies from B. This thread polls the tables and subtracts the recorded send time from
// the time it first sees each entry. No simulator takes part, so whatever appears in a table
// should come from the prepared set.
void LatencyFigures(const Setup& setup, std::size_t replies) {
    std::printf("\n(b) Latency: %zu replies sent one at a time from namespace B, 2..8 ms apart\n",
                replies);
    std::printf("    (random gaps); every setting captures the same frames at the same time.\n");
    std::printf("    Latency: just before the send call until the entry shows in a Snapshot\n");
    std::printf("    (polled every ~0.2 ms).\n");

    const netns::VirtualSegment& segment = setup.segment;
    const ReplySet set = BuildReplies(setup, 1, replies);
    netns::FrameTap sender(segment.namespaceB(), segment.interfaceB());

    std::vector<LatencyResult> results;
    netns::RunInNamespace(segment.namespaceA(), [&] {
        std::vector<std::unique_ptr<CaptureSide>> sides;
        for (const CaptureConfig* config :
             setup.Wanted({&kDefaultConfig, &kHelperConfig, &kOriginalConfig})) {
            sides.push_back(
                std::make_unique<CaptureSide>(setup, *config, segment.interfaceA(), 500ms));
            // All links are started before the sending thread exists, so even the link that starts
            // last is listening when the first reply leaves.
            Require(sides.back()->link->StartDiscovery(setup.KeySource()).code == kDiscoveryStarted,
                    "StartDiscovery failed on " + segment.interfaceA());
        }

        // Send times in nanoseconds of the steady clock, by reply index; 0
        // until sent.
        std::vector<std::atomic<std::int64_t>> sentAt(replies);
        // Both flags are written by the sending thread and read by this one, hence the atomics.
        std::atomic<bool> senderDone{false};
        std::atomic<bool> sendFailed{false};
        // Declared after the send times and the flags, so it is destroyed before them. If the
        // polling loop throws, the jthread's destructor requests a stop and joins, and the thread
        // never touches objects that are gone.
        std::jthread sending([&](const std::stop_token& stop) {
            // The fixed seed makes the gaps repeat from run to run with the same standard library,
            // which keeps figures comparable.
            std::mt19937 random(20240611);
            std::uniform_int_distribution<int> gapUs(2000, 8000);
            Clock::time_point next = Clock::now() + 20ms;
            for (std::size_t i = 0; i < set.frames.size() && !stop.stop_requested(); ++i) {
                // Sleeps until a planned time and not for a gap, because `next` advances from the
                // plan and not from the actual send. A late wake-up therefore does not shift the
                // rest of the schedule; the following replies go out closer together until it is
                // caught up.
                std::this_thread::sleep_until(next);
                // The time is stored before the send. Stored afterwards, an entry could show up in
                // a table while its send time was still 0, and it would be counted as unknown.
                sentAt[i] = Clock::now().time_since_epoch().count();
                // A failure is only noted here, since an exception leaving the thread's function
                // would end the program through std::terminate. The check follows after the join.
                if (!sender.Send(set.frames[i])) {
                    sendFailed = true;
                }
                next += std::chrono::microseconds(gapUs(random));
            }
            senderDone = true;
        });

        // For each side, how many entries of its table have been dealt with. This relies on
        // Snapshot keeping its order and putting new entries at the end: with 3 seen and a
        // snapshot of 5, the entries at 3 and 4 are the new ones.
        std::vector<std::size_t> seen(sides.size(), 0);
        for (const auto& side : sides) {
            results.push_back({side->config.name, {}, 0});
        }
        // Stays empty until the sender is done, so the sending phase itself has no time limit
        // here.
        std::optional<Clock::time_point> deadline;
        while (true) {
            setup.interrupt.Check();
            bool all = true;
            for (std::size_t s = 0; s < sides.size(); ++s) {
                const std::vector<DeviceRecord> snapshot = sides[s]->table->Snapshot();
                // Taken after the snapshot, so it is never earlier than the moment an entry was
                // visible. All new entries of one snapshot share it, and so the latency includes
                // up to one round of polling.
                const std::int64_t now = Clock::now().time_since_epoch().count();
                for (; seen[s] < snapshot.size(); ++seen[s]) {
                    const auto found =
                        set.indexOfIp.find(std::string(FieldText(snapshot[seen[s]].ip)));
                    // The `continue` still runs the loop's increment, so an unmatched entry is
                    // counted once and not met again at the next poll.
                    if (found == set.indexOfIp.end() || sentAt[found->second] == 0) {
                        ++results[s].unknown;
                        continue;
                    }
                    // The difference is in raw clock ticks, and dividing by 1e6 takes them for
                    // nanoseconds, as steady_clock counts in libstdc++ and libc++: 1,250,000 ticks
                    // become 1.25 ms.
                    results[s].latenciesMs.push_back(
                        static_cast<double>(now - sentAt[found->second]) / 1e6);
                }
                all = all && seen[s] >= replies;
            }
            if (all) {
                break;
            }
            // Set once, when the last reply has been sent. The 3 s leave room for the setting
            // without immediate mode, whose read timeout of 1000 ms can hold frames back.
            if (senderDone && !deadline) {
                deadline = Clock::now() + 3s;
            }
            if (deadline && Clock::now() > *deadline) {
                break;
            }
            std::this_thread::sleep_for(200us);
        }
        // Both ways out of the loop normally find the sender finished or about to finish, so this
        // is short. The join has to come before sendFailed is read, or a failure of the last send
        // could be missed.
        sending.request_stop();
        sending.join();
        Require(!sendFailed, "a reply could not be sent from " + segment.interfaceB());
        for (const auto& side : sides) {
            side->link->StopDiscovery();
        }
    });

    std::printf("\n  %-72s %9s %9s %9s %9s %9s\n", "setting", "received", "p50 ms", "p90 ms",
                "p99 ms", "max ms");
    for (const LatencyResult& result : results) {
        const Percentiles latency(result.latenciesMs);
        // The percentiles cover only replies that arrived, so they must be read together with the
        // received column. With 990 of 1000 received, p99 is the sample at rank 981 of 990 (980.1
        // rounded up), and the ten lost replies do not show in it.
        std::printf("  %-72.*s %4zu/%-4zu %9.2f %9.2f %9.2f %9.2f\n",
                    static_cast<int>(result.name.size()), result.name.data(), latency.size(),
                    replies, latency.At(50), latency.At(90), latency.At(99), latency.Max());
        if (result.unknown > 0) {
            std::printf("    %zu entries that were not sent by this run\n", result.unknown);
        }
    }
}

// ---------------------------------------------------------------- stop

struct StopResult {
    // Both vectors get one value per cycle, in the order of the cycles.
    std::vector<double> stopMs;
    std::vector<double> startMs;
};

// How long a cycle listens before it stops. Right after the start the worker
// may still be installing its capture filter, which libpcap follows with a
// walk over the whole ring; later it waits in its capture loop.
struct Hold {
    // Both ends are inclusive and go straight into a uniform_int_distribution, which requires that
    // `shortest` is not greater than `longest`.
    std::string_view name;
    std::chrono::microseconds shortest;
    std::chrono::microseconds longest;
};
// The millisecond literals convert to microseconds without loss, so the pauses are drawn from 5000
// to 25000.
constexpr Hold kEarlyHold{"5..25 ms", 5ms, 25ms};
constexpr Hold kListeningHold{"150..200 ms", 150ms, 200ms};

// Start/stop cycles as a scan job runs them (Clear, StartDiscovery, listen,
// StopDiscovery), with no pause before the request.
StopResult RunStopCycles(const Setup& setup, const CaptureConfig& config, const Hold& hold,
                         int cycles, bool withTraffic) {
    const netns::VirtualSegment& segment = setup.segment;
    // The tap and the replies live outside the function run in the namespace, so they outlast the
    // traffic thread that uses them.
    std::optional<netns::FrameTap> sender;
    std::optional<ReplySet> set;
    if (withTraffic) {
        sender.emplace(segment.namespaceB(), segment.interfaceB());
        set = BuildReplies(setup, 1, 1000);
    }
    StopResult result;
    netns::RunInNamespace(segment.namespaceA(), [&] {
        // About 20,000 replies a second while the cycles run.
        std::jthread traffic;
        // The traffic thread is declared before the capture side and therefore destroyed after it,
        // so frames keep arriving through the last stop. If a cycle throws, its destructor stops
        // and joins it.
        if (withTraffic) {
            traffic = std::jthread([&](const std::stop_token& stop) {
                std::size_t i = 0;
                while (!stop.stop_requested()) {
                    // `i` runs on across the batches and wraps by the modulo, so the 1000 frames
                    // go round in order. A pass takes 50 batches; since the sleep lasts at least 1
                    // ms, 20,000 frames a second is the ceiling.
                    for (int k = 0; k < 20; ++k, ++i) {
                        // The result is not looked at: a frame that cannot be sent only thins the
                        // load and does not spoil a stop time.
                        sender->Send(set->frames[i % set->frames.size()]);
                    }
                    std::this_thread::sleep_for(1ms);
                }
            });
        }
        // One side serves all cycles, so the same link and backend are started and stopped again
        // and again. The pause of 0 ms keeps the start times free of waiting that was asked for.
        CaptureSide side(setup, config, segment.interfaceA(), 0ms);
        // The same seed for each row gives rows with the same hold the same sequence of listening
        // times, so that differences come from the setting or the traffic.
        std::mt19937 random(7);
        std::uniform_int_distribution<std::int64_t> holdUs(hold.shortest.count(),
                                                           hold.longest.count());
        for (int cycle = 0; cycle < cycles; ++cycle) {
            setup.interrupt.Check();
            // Empties the table before the clock starts, so that each cycle begins without the
            // entries of the one before and the clearing is not part of the start time.
            side.table->Clear();
            const Clock::time_point startBegin = Clock::now();
            Require(side.link->StartDiscovery(setup.KeySource()).code == kDiscoveryStarted,
                    "StartDiscovery failed on " + segment.interfaceA());
            result.startMs.push_back(Milliseconds(Clock::now() - startBegin));
            std::this_thread::sleep_for(std::chrono::microseconds(holdUs(random)));
            const Clock::time_point stopBegin = Clock::now();
            side.link->StopDiscovery();
            result.stopMs.push_back(Milliseconds(Clock::now() - stopBegin));
        }
    });
    return result;
}

// Prints a row for each combination of setting, hold and traffic: with both backends and all
// settings, 4 * 2 * 2 = 16 rows. At 200 cycles the early rows listen for about 3 s each and the
// others for about 35 s, so listening alone takes around five minutes.
void StopFigures(const Setup& setup, int cycles) {
    std::printf("\n(c) StopDiscovery: %d start/stop cycles per row, no pause before the request;\n",
                cycles);
    std::printf("    listened: time between start and stop; traffic: ~20,000 replies/s arrive\n");
    std::printf("\n  %-72s %-7s %-11s %8s %8s %8s | %s\n", "setting", "traffic", "listened",
                "p50 ms", "p99 ms", "max ms", "StartDiscovery p50, p99 ms");
    for (const CaptureConfig* config : setup.Wanted(
             {&kDefaultConfig, &kHelperConfig, &kOriginalConfig, &kSnap2048Buffer32Config})) {
        for (const Hold* hold : {&kEarlyHold, &kListeningHold}) {
            for (const bool withTraffic : {false, true}) {
                const StopResult result = RunStopCycles(setup, *config, *hold, cycles, withTraffic);
                // With 200 cycles, p99 is the sample at rank 198, so two slower stops can lie
                // above it and show only in the maximum. With the 10 cycles allowed at least, p99
                // and the maximum are the same sample.
                const Percentiles stop(result.stopMs);
                const Percentiles start(result.startMs);
                std::printf("  %-72.*s %-7s %-11.*s %8.2f %8.2f %8.2f | %.2f, %.2f\n",
                            static_cast<int>(config->name.size()), config->name.data(),
                            withTraffic ? "yes" : "no", static_cast<int>(hold->name.size()),
                            hold->name.data(), stop.At(50), stop.At(99), stop.Max(), start.At(50),
                            start.At(99));
                std::fflush(stdout);
            }
        }
    }
}

// Other work on the machine shows in every figure; the load is printed with them.
void PrintLoad(const char* when) {
    // The three averages are read as text and printed just as the kernel writes them. If the file
    // cannot be read, nothing is printed and the bench goes on.
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    if (file >> one >> five >> fifteen) {
        std::printf("\nload average %s: %s %s %s (%u CPUs)\n", when, one.c_str(), five.c_str(),
                    fifteen.c_str(), std::thread::hardware_concurrency());
    }
}

// "p50/p99" of a sample, as a cell of the breakdown.
std::string PercentileCell(std::vector<double> samples) {
    const Percentiles p(std::move(samples));
    std::array<char, 32> text{};
    // snprintf never writes past the 32 bytes and cuts longer text short. An empty sample gives
    // "0.00/0.00", because At returns 0 for it.
    std::snprintf(text.data(), text.size(), "%.2f/%.2f", p.At(50), p.At(99));
    return std::string(text.data());
}

// The part of the helper's open that is only starting a process: the helper
// run with --version (exec, loading, printing one line, exit) until reaped.
void HelperSpawnFigure(const Setup& setup, int cycles) {
    // These are modifiable strings because argv takes char*, and argv points into them, so they
    // must stay unchanged and alive through the loop. posix_spawn does not search PATH, so this
    // has to be a real path to the helper.
    std::string program = setup.helper.string();
    std::string option = "--version";
    std::array<char*, 3> argv{program.data(), option.data(), nullptr};
    // Just the terminating null: the helper starts with an empty environment, so variables of the
    // caller, such as those of the dynamic loader, have no influence on the figure.
    std::array<char*, 1> envp{nullptr};
    std::vector<double> spawned;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        setup.interrupt.Check();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the version line to /dev/null, so that it does not land in the middle of the
        // table. The actions are set up before the clock starts.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const Clock::time_point begin = Clock::now();
        pid_t pid = -1;
        const int error =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        // Destroyed before the check, so that a throw does not skip it. posix_spawn returns its
        // error number directly, so nothing in between can disturb it as it could errno.
        posix_spawn_file_actions_destroy(&actions);
        Require(error == 0, "cannot run " + program);
        int status = 0;
        // A signal handled during the wait makes waitpid fail with EINTR though the child is still
        // running; then the wait is simply repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        spawned.push_back(Milliseconds(Clock::now() - begin));
        Require(WIFEXITED(status) && WEXITSTATUS(status) == 0, program + " --version failed");
    }
    std::printf("  %-72s %15s   (quillscan-capture --version, spawned until reaped)\n",
                "helper: starting the process alone", PercentileCell(spawned).c_str());
    std::fflush(stdout);
}

// Where the time of a stop goes, step by step on the backend itself: the
// capture link stops by BreakLoop, joining the worker and closing the handle,
// and a stop that comes while the worker still installs its filter waits for
// that too.
void StopBreakdown(const Setup& setup, int cycles) {
    std::printf("\n  Where the time goes, on the capture backend directly (%d cycles each):\n",
                cycles);
    std::printf("  open: Open (pcap_activate, which makes the ring); filter: SetFilter;\n");
    std::printf("  break+join: BreakLoop until the loop's thread is joined, 20 ms after it\n");
    std::printf("  started; close: releasing the handle (pcap_close).\n");
    std::printf("  Through the helper, open is spawning it until its Opened reply (its\n");
    std::printf("  pcap_activate and filter included), filter costs nothing (the helper has\n");
    std::printf("  installed it), and close is closing its pipes (the helper then exits on\n");
    std::printf("  its own and is reaped at the next open, or when the backend goes).\n");
    std::printf("\n  %-72s %15s %15s %15s %15s\n", "setting", "open p50/p99", "filter p50/p99",
                "break p50/p99", "close p50/p99");
    const netns::VirtualSegment& segment = setup.segment;
    for (const CaptureConfig* config :
         setup.Wanted({&kDefaultConfig, &kHelperConfig, &kSnap2048Buffer8Config,
                       &kSnap2048LibpcapBufferConfig, &kOriginalConfig, &kShortSnapConfig,
                       &kSnap2048Buffer32Config})) {
        // In this scope these names hide the POSIX functions open and close, so a call to either
        // would need the :: prefix.
        std::vector<double> open, filter, stop, close;
        netns::RunInNamespace(segment.namespaceA(), [&] {
            // One backend for all cycles of a setting, made and destroyed inside the namespace.
            // Its start-up is not timed, and a helper left over from one cycle is reaped within
            // the open time of the next.
            const std::unique_ptr<CaptureBackend> backend = setup.MakeBackend(*config);
            for (int cycle = 0; cycle < cycles; ++cycle) {
                setup.interrupt.Check();
                const Clock::time_point opening = Clock::now();
                OpenResult opened = backend->Open(segment.interfaceA());
                Require(opened.handle != nullptr, "cannot open " + segment.interfaceA());
                const Clock::time_point filtering = Clock::now();
                opened.handle->SetFilter(CaptureFilterText());
                const Clock::time_point filtered = Clock::now();
                // The thread works on the handle itself, so it must be joined before the handle is
                // reset. A plain std::thread that is still joinable when destroyed ends the
                // program, so checks that may throw, such as the one for interrupts, belong before
                // this line or after the join.
                std::thread worker([&handle = *opened.handle] { handle.Loop([](auto) {}); });
                std::this_thread::sleep_for(20ms);
                // A new start time: launching the thread and the 20 ms sleep lie between
                // `filtered` and here and are in none of the four figures. The other steps share
                // their time stamps, the end of one being the start of the next.
                const Clock::time_point stopping = Clock::now();
                opened.handle->BreakLoop();
                worker.join();
                const Clock::time_point closing = Clock::now();
                // Resetting the pointer destroys the handle here, between the two time stamps, and
                // not at the end of the scope where it would go untimed.
                opened.handle.reset();
                const Clock::time_point closed = Clock::now();
                open.push_back(Milliseconds(filtering - opening));
                filter.push_back(Milliseconds(filtered - filtering));
                stop.push_back(Milliseconds(closing - stopping));
                close.push_back(Milliseconds(closed - closing));
            }
        });
        std::printf("  %-72.*s %15s %15s %15s %15s\n", static_cast<int>(config->name.size()),
                    config->name.data(), PercentileCell(open).c_str(),
                    PercentileCell(filter).c_str(), PercentileCell(stop).c_str(),
                    PercentileCell(close).c_str());
        std::fflush(stdout);
    }
    if (setup.throughHelper) {
        HelperSpawnFigure(setup, cycles);
    }
}

// --------------------------------------------------------------- adapters

// A scan namespace with `count` veth pairs, each adapter with an IPv4 /24 of
// its own so that the scan takes it, and every far end in one namespace.
class AdapterFan {
  public:
    // Makes the pairs one by one and returns when all near ends report that they are up, so a scan
    // started right afterwards finds them all. If it throws halfway, the namespace members are
    // already complete and are destroyed normally.
    explicit AdapterFan(std::size_t count) {
        const std::string ip = netns::IpCommand().string();
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "fan" + std::to_string(i);
            const std::string peer = "far" + std::to_string(i);
            // Both ends are created directly in their namespaces. Interface names are separate per
            // namespace, so fixed names such as fan0 and far0 cannot clash with interfaces
            // elsewhere.
            netns::RunChecked({ip, "link", "add", name, "netns", scan_.name(), "type", "veth",
                               "peer", "name", peer, "netns", far_.name()});
            netns::RunChecked({ip, "-n", scan_.name(), "address", "add",
                               "10." + std::to_string(100 + i) + ".0.1/24", "dev", name});
            netns::RunChecked({ip, "-n", far_.name(), "link", "set", peer, "up"});
            // A veth end has a carrier only when both ends are up, so the wait below would never
            // end well if either of these two commands were left out.
            netns::RunChecked({ip, "-n", scan_.name(), "link", "set", name, "up"});
            names_.push_back(name);
            peers_.push_back(peer);
        }
        // The kernel reports the carriers a moment later.
        const Clock::time_point giveUp = Clock::now() + 20s;
        // The 20 s are shared by all adapters, not granted to each. A failing ip command looks the
        // same as an adapter that is not up yet and is tried again until the limit.
        for (const std::string& name : names_) {
            while (netns::RunCommand({ip, "-n", scan_.name(), "-o", "link", "show", name})
                       .output.find("state UP") == std::string::npos) {
                Require(Clock::now() < giveUp, name + " did not come up");
                std::this_thread::sleep_for(20ms);
            }
        }
    }

    [[nodiscard]] const std::string& scan() const { return scan_.name(); }
    [[nodiscard]] const std::string& far() const { return far_.name(); }
    [[nodiscard]] const std::vector<std::string>& peers() const { return peers_; }

  private:
    // No adapter is deleted one by one: the kernel removes a veth pair when the namespace of one
    // of its ends is destroyed.
    netns::NetworkNamespace scan_;
    netns::NetworkNamespace far_;
    std::vector<std::string> names_;
    std::vector<std::string> peers_;
};

// The bytes of the capture rings mapped by `pid` (libpcap maps its
// TPACKET ring from the packet socket; /proc shows it as "socket:").
std::size_t RingBytes(pid_t pid) {
    // If the file cannot be opened, because the process has gone for example, the loop reads
    // nothing and the result is 0.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::size_t bytes = 0;
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("socket:") == std::string::npos) {
            continue;
        }
        // A line starts with the range "start-end" in hexadecimal and then a space, so the first
        // dash and the first space enclose the end address. For 7f0000000000-7f0000800000 the
        // difference is 0x800000, which is 8,388,608 bytes or 8 MiB.
        const std::size_t dash = line.find('-');
        const std::size_t space = line.find(' ');
        if (dash == std::string::npos || space == std::string::npos) {
            continue;
        }
        bytes += std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16) -
                 std::stoull(line.substr(0, dash), nullptr, 16);
    }
    return bytes;
}

// This process's children (the capture helpers), through every thread's list.
std::vector<pid_t> Children() {
    // The kernel lists a child under the thread that created it, so the list of the main thread
    // alone could miss helpers spawned by another thread. Only direct children are found, whatever
    // program they run.
    std::vector<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        pid_t pid = 0;
        while (list >> pid) {
            children.push_back(pid);
        }
    }
    return children;
}

// First scans fans of 1, 4 and 32 adapters and records who got the request, how long the start
// took and how much ring memory it needed; then sends a large burst to one adapter of four. Each
// fan is shared by the settings and runs measured on it, while taps, backends, tables and links
// are new for each run.
void AdapterFigures(const Setup& setup, int repetitions) {
    std::printf("\n(d) Every adapter at once: N veth pairs in one scan namespace, none pinned\n");
    std::printf("    requests: far ends that saw the request; start: StartDiscovery until it\n");
    std::printf("    returned with the request out on every adapter (500 ms pause included);\n");
    std::printf("    rings: capture ring bytes mapped by this process and its helpers\n");
    for (const std::size_t count : {std::size_t{1}, std::size_t{4}, std::size_t{32}}) {
        const AdapterFan fan(count);
        for (const CaptureConfig* config : setup.Wanted({&kDefaultConfig, &kHelperConfig})) {
            std::printf("\n  N = %zu adapters, %.*s\n", count,
                        static_cast<int>(config->name.size()), config->name.data());
            for (int run = 1; run <= repetitions; ++run) {
                setup.interrupt.Check();
                std::vector<netns::FrameTap> taps;
                for (const std::string& peer : fan.peers()) {
                    // The taps open before the link starts, so they cannot miss the request, and
                    // anew for each run, so that a request from an earlier run is not counted
                    // again.
                    taps.emplace_back(fan.far(), peer, netns::FrameTapOptions{.bufferBytes = kMiB});
                }
                double startMs = 0;
                std::size_t scanned = 0;
                // The taps' own rings are in this process too.
                const std::size_t tapRings = RingBytes(getpid());
                // Filled in while the link is running. The reading before it holds just the taps'
                // rings; since the taps stay open until the end of the run, subtracting it leaves
                // those of the capture.
                std::size_t rings = 0;
                netns::RunInNamespace(fan.scan(), [&] {
                    const std::unique_ptr<CaptureBackend> backend = setup.MakeBackend(*config);
                    DeviceTable table;
                    // The empty list pins no adapter, so the link chooses them itself;
                    // scannedAdapters then tells how many it took, to be compared with N.
                    CaptureLink link(*backend, table, CaptureLinkOptions{{}, 500ms});
                    const Clock::time_point started = Clock::now();
                    Require(link.StartDiscovery(setup.KeySource()).code == kDiscoveryStarted,
                            "StartDiscovery failed");
                    startMs = Milliseconds(Clock::now() - started);
                    scanned = link.scannedAdapters().size();
                    rings = RingBytes(getpid()) - tapRings;
                    // This has to happen before StopDiscovery, which closes the captures and with
                    // them their rings. Through the helper, the rings are mapped in the child
                    // processes, so those are added to what this process maps itself.
                    for (const pid_t child : Children()) {
                        rings += RingBytes(child);
                    }
                    link.StopDiscovery();
                });
                std::size_t reached = 0;
                for (netns::FrameTap& tap : taps) {
                    // Takes at most one frame per tap, so a far end counts once. A silent one
                    // costs a second: if none of 32 got the request, this loop would take about 32
                    // s.
                    reached += tap.Receive(1, 1s).empty() ? 0 : 1;
                }
                std::printf(
                    "    run %d: scanned %zu  requests %zu / %zu  start %7.1f ms  rings %5.1f "
                    "MiB\n",
                    run, scanned, reached, count, startMs, static_cast<double>(rings) / kMiB);
                std::fflush(stdout);
            }
        }
    }

    std::printf("\n(e) A 50,000-device burst on one of four adapters\n");
    const AdapterFan fan(4);
    for (const CaptureConfig* config : setup.Wanted({&kDefaultConfig, &kHelperConfig})) {
        std::printf("\n  %.*s\n", static_cast<int>(config->name.size()), config->name.data());
        for (int run = 1; run <= repetitions; ++run) {
            setup.interrupt.Check();
            // Listens on far2, the far end of fan2, so the burst reaches one adapter while the
            // other three are captured without such traffic. The index 2 needs a fan of at least
            // three.
            netns::ChildProcess simulator = netns::StartSimulator(
                fan.far(), fan.peers()[2], setup.key,
                {"--devices", "50000", "--burst", "--exit-after-requests", "1"});
            std::size_t inTable = 0;
            double completeMs = 0;
            netns::RunInNamespace(fan.scan(), [&] {
                const std::unique_ptr<CaptureBackend> backend = setup.MakeBackend(*config);
                DeviceTable table;
                CaptureLink link(*backend, table, CaptureLinkOptions{{}, 500ms});
                Require(link.StartDiscovery(setup.KeySource()).code == kDiscoveryStarted,
                        "StartDiscovery failed");
                const Clock::time_point requestSent = Clock::now();
                std::size_t count = 0;
                Clock::time_point lastGrowth = Clock::now();
                // Ends at the full count or after 3 s without growth; that wait is not in
                // completeMs, which is taken from the last growth. Unlike RunBurst this polls
                // while the burst is still arriving, and asks for the size alone instead of a
                // Snapshot.
                while (count < 50'000 && Clock::now() - lastGrowth < 3s) {
                    setup.interrupt.Check();
                    std::this_thread::sleep_for(20ms);
                    const std::size_t now = table.Size();
                    if (now != count) {
                        count = now;
                        lastGrowth = Clock::now();
                    }
                }
                completeMs = Milliseconds(lastGrowth - requestSent);
                link.StopDiscovery();
                // Read again after the stop, so entries added since the last poll are included.
                inTable = table.Size();
            });
            simulator.WaitForExit(10s);
            std::printf("    run %d: in table %6zu / 50000  last entry %7.1f ms\n", run, inTable,
                        completeMs);
            std::fflush(stdout);
        }
    }
}

// Reads the options, checks what the run needs and prints the chosen parts in a fixed order,
// whatever order they were named in. It returns 0 on success, 77 when namespaces are not
// available, 1 when the helper cannot be run and 130 after an interrupt; other failures leave it
// as exceptions.
int Run(int argc, char** argv) {
    CLI::App app("Capture figures over a veth pair in network namespaces of its own (needs root)",
                 "capture_bench");
    // The adapters part is not in the default list, so it runs only when --parts names it.
    std::vector<std::string> parts = {"burst", "latency", "stop"};
    int repetitions = 3;
    std::size_t latencyReplies = 1000;
    int stopCycles = 200;
    std::vector<std::string> backends = {"in-process", "helper"};
    // The macro has to be defined by the build as a string with the helper's path; without it this
    // does not compile.
    std::string helper = QUILLSCAN_CAPTURE_HELPER;
    bool defaultOnly = false;
    app.add_option("--parts", parts,
                   "Which figures: burst, latency, stop, adapters (default burst, latency, stop)")
        ->check(CLI::IsMember({"burst", "latency", "stop", "adapters"}));
    app.add_option("--repetitions", repetitions, "Burst runs per size and setting (default 3)")
        ->check(CLI::Range(1, 100));
    app.add_option("--latency-replies", latencyReplies, "Replies in the latency run (default 1000)")
        ->check(CLI::Range(std::size_t{10}, std::size_t{100'000}));
    app.add_option("--stop-cycles", stopCycles, "Start/stop cycles per setting (default 200)")
        ->check(CLI::Range(10, 100'000));
    app.add_option("--backends", backends,
                   "Where the capture runs: in-process (libpcap in this process), helper "
                   "(through quillscan-capture); default both")
        ->check(CLI::IsMember({"in-process", "helper"}));
    app.add_option("--helper", helper, "The quillscan-capture to run (default the build's)");
    app.add_flag("--default-only", defaultOnly,
                 "In process, the default settings only (the helper's), not the others");
    // This macro returns from Run by itself on --help or a bad option. It stands before the watch,
    // so no thread has been started by then.
    CLI11_PARSE(app, argc, argv);
    const auto chose = [&backends](std::string_view backend) {
        return std::find(backends.begin(), backends.end(), backend) != backends.end();
    };

    // Before any thread starts, so that every thread leaves the signals to
    // the watch.
    const InterruptWatch interrupt;

    if (const std::optional<std::string> reason = netns::NetnsUnavailableReason()) {
        std::fprintf(stderr, "capture_bench: %s\n", reason->c_str());
        return 77;
    }
    // Checked before any namespace is made, and only if helper rows are wanted, so an in-process
    // run does not need the helper at all.
    if (chose("helper") && access(helper.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "capture_bench: cannot run the capture helper %s\n", helper.c_str());
        return 1;
    }
    const auto wants = [&parts](std::string_view part) {
        return std::find(parts.begin(), parts.end(), part) != parts.end();
    };

    try {
        // Made inside the try block, so the segment is already destroyed when the handler below
        // runs, and its message about removed namespaces comes after the removal.
        const netns::VirtualSegment segment;
        const Setup setup{.segment = segment,
                          .interrupt = interrupt,
                          .key = RandomKeyText(),
                          .helper = helper,
                          .inProcess = chose("in-process"),
                          .throughHelper = chose("helper"),
                          .otherSettings = !defaultOnly};
        std::printf("capture_bench: namespaces %s (%s) and %s (%s), one veth pair\n",
                    segment.namespaceA().c_str(), segment.interfaceA().c_str(),
                    segment.namespaceB().c_str(), segment.interfaceB().c_str());
        if (setup.throughHelper) {
            std::printf("capture helper: %s\n", helper.c_str());
        }
        PrintLoad("at start");
        if (wants("burst")) {
            BurstFigures(setup, repetitions);
        }
        if (wants("latency")) {
            LatencyFigures(setup, latencyReplies);
        }
        if (wants("stop")) {
            StopFigures(setup, stopCycles);
            // The breakdown is capped at 100 cycles, half the default of 200. Each cycle sleeps
            // for 20 ms, so that is at least 2 s per setting and 14 s for all seven.
            StopBreakdown(setup, std::min(stopCycles, 100));
        }
        if (wants("adapters")) {
            AdapterFigures(setup, repetitions);
        }
        PrintLoad("at end");
    } catch (const Interrupted&) {
        // 130 is the shell's usual code for a program ended by SIGINT (128 + 2); it is returned
        // here for SIGTERM and SIGHUP as well.
        std::fprintf(stderr, "\ncapture_bench: interrupted; namespaces removed\n");
        return 130;
    }
    return 0;
}

}  // namespace
}  // namespace quillscan::bench

// Catching here does more than print the message: for an exception that nobody catches, C++ does
// not promise to unwind the stack, and the destructors that remove the namespaces might then not
// run.
int main(int argc, char** argv) {
    try {
        return quillscan::bench::Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "capture_bench: %s\n", error.what());
        return 1;
    }
}
