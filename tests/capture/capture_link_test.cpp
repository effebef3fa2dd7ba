// The capture link against the in-memory backend: the choice of adapter, the
// order of the start steps, the result codes, the stop, and replies on their
// way from the capture loop into the DeviceTable.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "discovery_replies.h"
#include "fake_capture_backend.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"
#include "quillscan/frames.h"
#include "test_support/scoped_environment.h"

namespace quillscan {
namespace {

using namespace std::chrono_literals;
using test::DeviceBehaviour;
using test::DeviceTexts;
using test::FakeDevice;
using test::FakeLine;
using test::Op;

constexpr HardwareAddress kEth0Address{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Gives a present optional even for an empty text, so a test can tell a key text of no characters
// from no key text at all, which is std::nullopt.
std::optional<std::string_view> KeyText(std::string_view text) {
    return text;
}

// The key that test::ReplyFrame uses when it is given no other: replies built with its defaults
// are readable in a scan started with this text.
std::optional<std::string_view> DeviceKey() {
    return test::kDeviceKeyText;
}

// The discovery request byte for byte: broadcast, the source address, 88 88,
// "PBX", the address flag, 00 05, and 236 zero bytes.
Frame RequestFrom(const HardwareAddress& source, std::uint8_t flag) {
    // Twenty bytes are named here, and aggregate initialisation zeroes the other 236 of the 256.
    // Counted from 0, the source address is at 6 to 11, the EtherType at 12 and 13, the flag at 17
    // and the message code at 18 and 19.
    return Frame{0xFF,      0xFF,      0xFF,      0xFF,      0xFF,      0xFF, source[0],
                 source[1], source[2], source[3], source[4], source[5], 0x88, 0x88,
                 0x50,      0x42,      0x58,      flag,      0x00,      0x05};
}

// The flag 'T' goes with an address that the lookup found for the adapter.
Frame RequestWithAddress(const HardwareAddress& address) {
    return RequestFrom(address, 'T');
}

// What the link sends when the lookup finds no address: six bytes of 02 in the source field, and
// the flag 'F' in place of 'T'.
Frame RequestWithPlaceholder() {
    return RequestFrom(HardwareAddress{0x02, 0x02, 0x02, 0x02, 0x02, 0x02}, 'F');
}

using SentFrames = std::vector<std::vector<std::uint8_t>>;

// FakeLine::sent() is compared as vectors of bytes, so an expected Frame is copied into one first.
std::vector<std::uint8_t> Bytes(const Frame& frame) {
    return {frame.begin(), frame.end()};
}

// Options without the pause before the request, so that tests do not wait for it. An empty
// `pinned` leaves the choice of adapters to the link; names in it restrict the scan to them.
CaptureLinkOptions Quick(std::vector<std::string> pinned = {}) {
    CaptureLinkOptions options;
    options.interfaceNames = std::move(pinned);
    options.requestPause = 0ms;
    return options;
}

// Lets a held frame go when a test leaves its scope, passed or failed.
class ReleaseOnExit {
  public:
    explicit ReleaseOnExit(FakeLine& line) : line_(line) {}
    // Also runs when the test has already released the frame itself, so ReleaseDelivery is called
    // twice on the passing path and has to bear that.
    ~ReleaseOnExit() { line_.ReleaseDelivery(); }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

  private:
    FakeLine& line_;
};

// Joins a link to the scripted backend and a real DeviceTable. Tests change backend_.script to
// shape the next scan; since the link asks the backend anew on each start, the script may also be
// changed between two scans of the same link.
class CaptureLinkTest : public ::testing::Test {
  protected:
    CaptureLinkTest() {
        backend_.script.devices = {FakeDevice{"eth0"}};
        backend_.script.hardwareAddresses = {{"eth0", kEth0Address}};
    }

    // Builds the link in place, destroying one made earlier in the test. The reference is good
    // until link_ is reset or Link is called again. Tests that need other options pass them here,
    // before any start.
    CaptureLink& Link(CaptureLinkOptions options = Quick()) {
        link_.emplace(backend_, table_, std::move(options));
        return *link_;
    }

    // Starts a scan that must succeed and waits until its worker loops.
    void StartScan(std::shared_ptr<FakeLine>& line, const std::string& device = "eth0") {
        // link_ is dereferenced unchecked, so Link() has to come first. A failed ASSERT leaves
        // only this helper, not the test that called it; callers therefore wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(link_->StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
        // When a device has been opened more than once, LineOf gives the newest capture, which is
        // the one this start made.
        line = backend_.LineOf(device);
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(line->WaitUntilLooping());
    }

    // Injects the frames and waits until the loop has handled all of them.
    static void Deliver(FakeLine& line, const std::vector<std::vector<std::uint8_t>>& frames) {
        // Read before the first Inject, as the worker may handle frames while the others are still
        // being added. With 3 frames handled earlier and 2 given here, the wait below is for 5.
        const std::size_t before = line.handled();
        for (const auto& frame : frames) {
            line.Inject(frame);
        }
        // Frames that the link looks at and drops count as handled too; the tests of refused
        // replies depend on that to know when to look at the table.
        ASSERT_TRUE(line.WaitUntilHandled(before + frames.size()));
    }

    // Members are destroyed in reverse: the link stops its worker first.
    test::FakeCaptureBackend backend_;
    DeviceTable table_;
    // Optional so that a test can choose the options late, and can destroy the link while the
    // backend and the table live on to be examined.
    std::optional<CaptureLink> link_;
};

// ---------------------------------------------------------------------------
// Choice of the capture adapter

struct AdapterCase {
    const char* name;
    // What the backend lists, in this order; each entry's behaviour says how an attempt to open it
    // turns out.
    std::vector<FakeDevice> devices{};
    std::vector<std::string> pinned{};
    bool listingFails = false;
    // The adapters expected to be scanning after the start, in the order they are taken.
    std::vector<std::string> scanned{};  // empty: no adapter
    // Every expected attempt to open, in order, failed ones included. A device passed over from
    // the list alone does not appear.
    std::vector<std::string> opened{};
    // The one reason given for the whole start. It stays None as long as one adapter scans, even
    // if others failed.
    AdapterFailure failure = AdapterFailure::None;
    // The expected reason for each adapter that was tried and left out, in the order of the
    // attempts.
    std::vector<AdapterStartFailure> failures{};
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure message, where it would otherwise dump the struct's bytes.
void PrintTo(const AdapterCase& c, std::ostream* out) {
    *out << c.name;
}

class AdapterChoice : public CaptureLinkTest, public ::testing::WithParamInterface<AdapterCase> {
  protected:
    // Every device has an address of its own, so each request shows which
    // device's address was looked up.
    static HardwareAddress AddressOf(std::size_t index) {
        // The index goes into the last byte: the first device gets 0x60, the third 0x62. A request
        // sent with a neighbour's address would therefore differ in its source field.
        return {0x00, 0x1A, 0x2B, 0x3C, 0x4D, static_cast<std::uint8_t>(0x60 + index)};
    }
};

TEST_P(AdapterChoice, ScansTheRightDevicesEachWithOneRequestOfItsOwn) {
    const AdapterCase& c = GetParam();
    backend_.script.devices = c.devices;
    backend_.script.listingFails = c.listingFails;
    // The fixture's eth0 address goes first, so that the cases use only the addresses made below.
    backend_.script.hardwareAddresses.clear();
    std::map<std::string, HardwareAddress> addresses;
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
        addresses[c.devices[i].name] = AddressOf(i);
    }
    backend_.script.hardwareAddresses = addresses;
    CaptureLink& link = Link(Quick(c.pinned));

    const StartOutcome outcome = link.StartDiscovery(DeviceKey());
    const int result = outcome.code;
    const test::CallJournal& journal = backend_.journal();

    EXPECT_EQ(journal.Subjects(Op::Open), c.opened);
    // One listing for each start, also in the cases with pinned names and in the one where the
    // listing fails, so a failed listing is not tried again.
    EXPECT_EQ(journal.Count(Op::ListAdapters), 1U);
    EXPECT_EQ(outcome.noAdapter, c.failure);
    EXPECT_EQ(link.adapterFailures(), c.failures);
    std::vector<std::string> scanned;
    for (const Adapter& adapter : link.scannedAdapters()) {
        scanned.push_back(adapter.name);
    }
    EXPECT_EQ(scanned, c.scanned);
    if (c.scanned.empty()) {
        // With nothing to scan, the start ends before any address is looked up and before any
        // thread exists, whether or not devices were opened on the way.
        EXPECT_EQ(result, kNoCaptureAdapter);
        EXPECT_EQ(journal.Count(Op::LookUpHardwareAddress), 0U);
        EXPECT_EQ(journal.Count(Op::StartThread), 0U);
        EXPECT_EQ(journal.Count(Op::Send), 0U);
    } else {
        ASSERT_EQ(result, kDiscoveryStarted);
        // Addresses are looked up for the scanned adapters alone, in scan order. A device that
        // opened but is not Ethernet causes no lookup.
        EXPECT_EQ(journal.Subjects(Op::LookUpHardwareAddress), c.scanned);
        EXPECT_EQ(journal.Count(Op::StartThread), c.scanned.size());
        // Of several adapters, the first one scanned gives the link's own address. In
        // SeveralPinnedInTheirOrder that is eth2, third in the device list, so the address ends in
        // 0x62 and not in eth0's 0x60.
        EXPECT_EQ(link.localHardwareAddress(), addresses.at(c.scanned.front()));
        for (const std::string& name : c.scanned) {
            const std::shared_ptr<FakeLine> line = backend_.LineOf(name);
            ASSERT_NE(line, nullptr) << name;
            // Exactly one request on each adapter, carrying that adapter's own address.
            EXPECT_EQ(line->sent(), SentFrames{Bytes(RequestWithAddress(addresses.at(name)))})
                << name;
            EXPECT_FALSE(line->closed()) << name;
        }
    }
    // Devices passed over are closed at once and send nothing.
    for (const auto& line : backend_.lines()) {
        // Lines are matched to the expected adapters by device name, so what is left are captures
        // that were opened and then not used.
        if (std::find(c.scanned.begin(), c.scanned.end(), line->device()) == c.scanned.end()) {
            EXPECT_TRUE(line->closed()) << line->device();
            EXPECT_TRUE(line->sent().empty()) << line->device();
        }
    }

    link.StopDiscovery();
    // The stop closes the captures that were scanning; those passed over were closed by the start
    // and have to stay so.
    for (const auto& line : backend_.lines()) {
        EXPECT_TRUE(line->closed()) << line->device();
    }
}

// The third field marks a loopback device. The link passes it over when it chooses by itself, but
// takes it when it is pinned.
const FakeDevice kLoopback{"lo", DeviceBehaviour::Ethernet, true};
// The fourth field says whether the interface is up. Like the loopback device, this one would open
// as Ethernet, so only its place outside the automatic choice keeps it closed.
const FakeDevice kDown{"eth5", DeviceBehaviour::Ethernet, false, false};

// Without pinned names, devices that are neither loopback nor down are opened in list order and
// the Ethernet ones scanned. Pinned names are taken in their own order and once each: eth2, eth0,
// eth2 opens eth2 and eth0. When nothing scans, a refusal for lack of permission outranks the
// other reasons, as in RefusedAndNothingElse, where a missing and a non-Ethernet device stand
// beside it. Otherwise the reason is PinnedNotOpened for pinned names and NoEthernetDevice for the
// automatic choice.
INSTANTIATE_TEST_SUITE_P(
    CaptureLink, AdapterChoice,
    ::testing::Values(
        AdapterCase{
            .name = "OnlyDevice", .devices = {{"eth0"}}, .scanned = {"eth0"}, .opened = {"eth0"}},
        AdapterCase{.name = "EveryUsableAdapterIsScanned",
                    .devices = {{"eth0"}, {"eth1"}, {"eth2"}},
                    .scanned = {"eth0", "eth1", "eth2"},
                    .opened = {"eth0", "eth1", "eth2"}},
        AdapterCase{.name = "LoopbackAndDownAreNeverOpened",
                    .devices = {kLoopback, kDown, {"eth0"}},
                    .scanned = {"eth0"},
                    .opened = {"eth0"}},
        AdapterCase{.name = "NonEthernetCaptureIsClosed",
                    .devices = {{"any", DeviceBehaviour::NotEthernet}, {"eth0"}},
                    .scanned = {"eth0"},
                    .opened = {"any", "eth0"},
                    .failures = {{"any", AdapterProblem::NotEthernet}}},
        AdapterCase{.name = "OneThatDoesNotOpenLeavesTheOthersScanning",
                    .devices = {{"eth0", DeviceBehaviour::NotFound}, {"eth1"}, {"eth2"}},
                    .scanned = {"eth1", "eth2"},
                    .opened = {"eth0", "eth1", "eth2"},
                    .failures = {{"eth0", AdapterProblem::NotOpened}}},
        AdapterCase{.name = "RefusalBesideAnOpenDeviceIsNoFailureOfTheScan",
                    .devices = {{"eth0", DeviceBehaviour::PermissionDenied}, {"eth1"}},
                    .scanned = {"eth1"},
                    .opened = {"eth0", "eth1"},
                    .failures = {{"eth0", AdapterProblem::NotPermitted}}},
        AdapterCase{.name = "ListingFails",
                    .devices = {{"eth0"}},
                    .listingFails = true,
                    .failure = AdapterFailure::ListingFailed},
        AdapterCase{.name = "EmptyList", .failure = AdapterFailure::NoEthernetDevice},
        AdapterCase{.name = "OnlyLoopbackAndDown",
                    .devices = {kLoopback, kDown},
                    .failure = AdapterFailure::NoEthernetDevice},
        AdapterCase{.name = "NothingOpensAsEthernet",
                    .devices = {{"any", DeviceBehaviour::NotEthernet},
                                {"usbmon0", DeviceBehaviour::NotEthernet},
                                {"eth0", DeviceBehaviour::NotFound}},
                    .opened = {"any", "usbmon0", "eth0"},
                    .failure = AdapterFailure::NoEthernetDevice,
                    .failures = {{"any", AdapterProblem::NotEthernet},
                                 {"usbmon0", AdapterProblem::NotEthernet},
                                 {"eth0", AdapterProblem::NotOpened}}},
        AdapterCase{.name = "RefusedAndNothingElse",
                    .devices = {{"eth0", DeviceBehaviour::NotFound},
                                {"eth1", DeviceBehaviour::PermissionDenied},
                                {"nflog", DeviceBehaviour::NotEthernet}},
                    .opened = {"eth0", "eth1", "nflog"},
                    .failure = AdapterFailure::NotPermitted,
                    .failures = {{"eth0", AdapterProblem::NotOpened},
                                 {"eth1", AdapterProblem::NotPermitted},
                                 {"nflog", AdapterProblem::NotEthernet}}},
        AdapterCase{.name = "PinnedOpensOnlyThePinned",
                    .devices = {{"eth0"}, {"eth1"}},
                    .pinned = {"eth1"},
                    .scanned = {"eth1"},
                    .opened = {"eth1"}},
        AdapterCase{.name = "SeveralPinnedInTheirOrder",
                    .devices = {{"eth0"}, {"eth1"}, {"eth2"}},
                    .pinned = {"eth2", "eth0", "eth2"},
                    .scanned = {"eth2", "eth0"},
                    .opened = {"eth2", "eth0"}},
        AdapterCase{.name = "PinnedLoopbackAndDownAreTaken",
                    .devices = {kLoopback, kDown, {"eth0"}},
                    .pinned = {"lo", "eth5"},
                    .scanned = {"lo", "eth5"},
                    .opened = {"lo", "eth5"}},
        AdapterCase{.name = "PinnedMissingDoesNotFallBack",
                    .devices = {{"eth0"}},
                    .pinned = {"eth9"},
                    .opened = {"eth9"},
                    .failure = AdapterFailure::PinnedNotOpened,
                    .failures = {{"eth9", AdapterProblem::NotOpened}}},
        AdapterCase{.name = "OnePinnedMissingLeavesTheOtherScanning",
                    .devices = {{"eth0"}},
                    .pinned = {"eth9", "eth0"},
                    .scanned = {"eth0"},
                    .opened = {"eth9", "eth0"},
                    .failures = {{"eth9", AdapterProblem::NotOpened}}},
        AdapterCase{.name = "PinnedNotEthernet",
                    .devices = {{"any", DeviceBehaviour::NotEthernet}, {"eth0"}},
                    .pinned = {"any"},
                    .opened = {"any"},
                    .failure = AdapterFailure::PinnedNotOpened,
                    .failures = {{"any", AdapterProblem::NotEthernet}}},
        AdapterCase{.name = "PinnedRefused",
                    .devices = {{"eth0", DeviceBehaviour::PermissionDenied}},
                    .pinned = {"eth0"},
                    .opened = {"eth0"},
                    .failure = AdapterFailure::NotPermitted,
                    .failures = {{"eth0", AdapterProblem::NotPermitted}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hardware address

TEST_F(CaptureLinkTest, AbsentAddressSendsThePlaceholder) {
    // Only another interface has an address; nothing is borrowed from it.
    backend_.script.devices = {{"eth1"}, {"eth10"}};
    // "eth1" is a prefix of "eth10", so a lookup that compared only the beginning of the names
    // would wrongly find this address.
    backend_.script.hardwareAddresses = {{"eth1", kEth0Address}};
    CaptureLink& link = Link(Quick({"eth10"}));

    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    EXPECT_EQ(backend_.journal().Subjects(Op::LookUpHardwareAddress),
              std::vector<std::string>{"eth10"});
    // An absent address is reported as absent; the placeholder appears in the request but is not
    // passed off as the host's own address.
    EXPECT_EQ(link.localHardwareAddress(), std::nullopt);
    EXPECT_EQ(backend_.LineOf("eth10")->sent(), SentFrames{Bytes(RequestWithPlaceholder())});
}

TEST_F(CaptureLinkTest, AddressIsLookedUpAnewEachScan) {
    CaptureLink& link = Link();
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    link.StopDiscovery();
    // Taken away between two scans of one link: an address remembered from the first scan would
    // show up in the second request.
    backend_.script.hardwareAddresses.clear();

    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    EXPECT_EQ(link.localHardwareAddress(), std::nullopt);
    const auto lines = backend_.lines();
    // Each scan opens a capture of its own, and lines() keeps them in the order of opening, so
    // index 0 belongs to the first scan.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0]->sent(), SentFrames{Bytes(RequestWithAddress(kEth0Address))});
    EXPECT_EQ(lines[1]->sent(), SentFrames{Bytes(RequestWithPlaceholder())});
}

// ---------------------------------------------------------------------------
// Start steps

TEST_F(CaptureLinkTest, StartStepsRunInOrderAndSendOnce) {
    CaptureLink& link = Link();
    // Taken after the link is built, to show below that building it asks nothing of the backend.
    const std::size_t callsBeforeStart = backend_.journal().Calls().size();

    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    const auto line = backend_.LineOf("eth0");
    // SetFilter and Loop are called on the worker. Without this wait the journal might not hold
    // them yet when their positions are looked up.
    ASSERT_TRUE(line->WaitUntilLooping());

    EXPECT_EQ(callsBeforeStart, 0U);
    // The calls on this thread, in their order; the worker's own calls
    // interleave with them as the scheduler pleases.
    std::vector<Op> callerOps;
    for (const Op op : backend_.journal().Ops()) {
        if (op == Op::ListAdapters || op == Op::Open || op == Op::LookUpHardwareAddress ||
            op == Op::StartThread || op == Op::Send) {
            callerOps.push_back(op);
        }
    }
    // The worker is started before the request is sent, so a thread to take the answers exists by
    // the time a device can give one.
    EXPECT_EQ(callerOps, (std::vector{Op::ListAdapters, Op::Open, Op::LookUpHardwareAddress,
                                      Op::StartThread, Op::Send}));
    EXPECT_EQ(line->sent(), SentFrames{Bytes(RequestWithAddress(kEth0Address))});

    const auto filterAt = backend_.journal().IndexOf(Op::SetFilter);
    const auto loopAt = backend_.journal().IndexOf(Op::Loop);
    // Both positions are optional; they are checked here because the next line dereferences them.
    ASSERT_TRUE(filterAt && loopAt);
    // A filter set after the loop had begun would let frames of other protocols through in the
    // meantime.
    EXPECT_LT(*filterAt, *loopAt);
}

TEST_F(CaptureLinkTest, WorkerInstallsTheEtherTypeFilter) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    link.StopDiscovery();

    // 19 characters, the closing blank included.
    const std::string expected = "ether proto 0x8888 ";
    EXPECT_EQ(CaptureFilterText(), expected);
    // Counted out: "ether" 5, blank 1, "proto" 5, blank 1, "0x8888" 6 and the last blank 1 make
    // 19. Trimming the text would change it.
    EXPECT_EQ(CaptureFilterText().size(), 19U);
    // Comparing the whole list also shows that the filter is installed once and not again.
    EXPECT_EQ(line->filters(), std::vector{expected});
}

// The pause runs from the moment the captures began to open (opening many
// adapters through helpers takes a while of its own); the request goes out
// once it has passed and the worker has started.
TEST_F(CaptureLinkTest, RequestWaitsForThePauseFromTheOpeningAndForTheWorker) {
    CaptureLinkOptions options = Quick();
    // Overrides the zero of Quick(), so there is a span to measure between the two calls.
    options.requestPause = 30ms;
    CaptureLink& link = Link(options);

    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    std::optional<std::chrono::steady_clock::time_point> opened;
    std::optional<std::chrono::steady_clock::time_point> started;
    std::optional<std::chrono::steady_clock::time_point> sent;
    for (const test::Call& call : backend_.journal().Calls()) {
        // The first Open alone is kept, since that is where the pause starts to count. With the
        // fixture's single eth0, the thread start and the send occur once each.
        if (call.op == Op::Open && !opened) {
            opened = call.at;
        } else if (call.op == Op::StartThread) {
            started = call.at;
        } else if (call.op == Op::Send) {
            sent = call.at;
        }
    }
    // A step that never happened leaves its time empty, and the subtraction below would read it.
    ASSERT_TRUE(opened && started && sent);
    // A lower bound only: the pause may last longer, never shorter.
    EXPECT_GE(*sent - *opened, options.requestPause);
    EXPECT_GT(*sent, *started);
}

// ---------------------------------------------------------------------------
// Result codes

struct MissingKeyCase {
    const char* name;
    // Passed to StartDiscovery as it stands; nullopt means that there is no key text.
    std::optional<std::string_view> source;
};

void PrintTo(const MissingKeyCase& c, std::ostream* out) {
    *out << c.name;
}

class MissingKey : public CaptureLinkTest, public ::testing::WithParamInterface<MissingKeyCase> {};

// The key is checked before the adapters are even listed. As the journal is read after the stop,
// it also shows that stopping a link that never started makes no call to the backend.
TEST_P(MissingKey, FailsBeforeTheBackendIsAsked) {
    CaptureLink& link = Link();
    EXPECT_EQ(link.StartDiscovery(GetParam().source).code, kKeyNotPrepared);
    link.StopDiscovery();
    EXPECT_TRUE(backend_.journal().Calls().empty()) << "nothing listed, opened, started or sent";
}

INSTANTIATE_TEST_SUITE_P(CaptureLink, MissingKey,
                         ::testing::Values(MissingKeyCase{"KeyNotSet", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureLinkTest, EmptyKeyTextIsAKey) {
    // Sixteen zero bytes of key material: a key all the same.
    CaptureLink& link = Link();
    // There is no stop here: the link's destructor ends the worker when the fixture goes.
    EXPECT_EQ(link.StartDiscovery(KeyText("")).code, kDiscoveryStarted);
}

struct ThreadStartCase {
    const char* name;
    // How the backend answers the request for a thread: by returning none, by throwing, or by
    // running it.
    test::ThreadStart start;
};

void PrintTo(const ThreadStartCase& c, std::ostream* out) {
    *out << c.name;
}

class WorkerNotStarted : public CaptureLinkTest,
                         public ::testing::WithParamInterface<ThreadStartCase> {};

// However the thread fails to start, the result is -3, nothing escapes, the
// capture that has no worker is closed at once, and the link works again
// afterwards.
TEST_P(WorkerNotStarted, GivesMinusThreeAndTheNextScanStarts) {
    backend_.script.threadStart = GetParam().start;
    CaptureLink& link = Link();

    int result = 0;
    // Two of the three cases make the backend throw while the thread is started; the link has to
    // turn that into a result code. The assignment stands inside the macro so that the code can
    // still be compared afterwards.
    ASSERT_NO_THROW(result = link.StartDiscovery(DeviceKey()).code);
    EXPECT_EQ(result, kWorkerNotStarted);
    // No worker, no request: the answers would have nobody to take them.
    EXPECT_EQ(backend_.journal().Count(Op::Send), 0U);
    const auto line = backend_.LineOf("eth0");
    ASSERT_NE(line, nullptr);
    // Checked before StopDiscovery, so it is the failed start itself that has to close the
    // capture.
    EXPECT_TRUE(line->closed());
    EXPECT_EQ(link.adapterFailures(),
              (std::vector<AdapterStartFailure>{{"eth0", AdapterProblem::WorkerNotStarted}}));

    link.StopDiscovery();
    EXPECT_EQ(backend_.journal().Count(Op::Loop), 0U);
    EXPECT_EQ(backend_.journal().Count(Op::BreakLoop), 0U) << "no worker to stop";

    // Only the script changes here. The same link has to recover without being built again.
    backend_.script.threadStart = test::ThreadStart::Runs;
    std::shared_ptr<FakeLine> next;
    ASSERT_NO_FATAL_FAILURE(StartScan(next));
    const DeviceTexts device{.ip = "192.168.7.21"};
    ASSERT_NO_FATAL_FAILURE(Deliver(*next, {test::ReplyFrame(device)}));
    // One record in all, so the failed start has left nothing in the table.
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(device)});
    link.StopDiscovery();
    // If the failed start had left a thread behind, the second scan would have brought the peak to
    // 2.
    EXPECT_EQ(backend_.mostThreadsAtOnce(), 1U);
}

// Three ways for a thread not to start, one by its return value and two by exception. All are
// expected to give the same code and the same entry for the adapter.
INSTANTIATE_TEST_SUITE_P(
    CaptureLink, WorkerNotStarted,
    ::testing::Values(ThreadStartCase{"NoThread", test::ThreadStart::GivesNone},
                      ThreadStartCase{"OutOfMemory", test::ThreadStart::ThrowsBadAlloc},
                      ThreadStartCase{"SystemError", test::ThreadStart::ThrowsSystemError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureLinkTest, UnsentRequestGivesMinusFourAndTheWorkerStillCaptures) {
    // Applies to captures opened from now on; one that is already open is switched with
    // SetSendFails instead.
    backend_.script.sendFails = true;
    CaptureLink& link = Link();

    // The code reports the request alone. The capture is open and its worker runs, as the rest of
    // the test shows, so a caller that gets this code still has something to stop.
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kRequestNotSent);
    const auto line = backend_.LineOf("eth0");
    // The journal counts attempts, failed ones included, while FakeLine::sent() holds only the
    // frames that went out.
    EXPECT_EQ(backend_.journal().Count(Op::Send), 1U) << "sent once, never again";
    ASSERT_TRUE(line->WaitUntilLooping());
    const DeviceTexts device{.ip = "192.168.7.21"};
    ASSERT_NO_FATAL_FAILURE(Deliver(*line, {test::ReplyFrame(device)}));
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(device)});

    link.StopDiscovery();
    // Stopping takes the same path as after a good start: one break, one thread ended, capture
    // closed.
    EXPECT_EQ(line->breakCount(), 1U);
    EXPECT_EQ(backend_.journal().Count(Op::ThreadEnded), 1U);
    EXPECT_TRUE(line->closed());
}

TEST_F(CaptureLinkTest, FailedFilterDoesNotStopTheWorker) {
    // The worker goes on to its loop without a filter. Replies are still picked out by the link's
    // own look at each frame, so the filter spares work but does not decide what is listed.
    backend_.script.filterFails = true;
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));

    const DeviceTexts device{.ip = "192.168.7.21"};
    ASSERT_NO_FATAL_FAILURE(Deliver(*line, {test::ReplyFrame(device)}));
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(device)});
    link.StopDiscovery();
}

// ---------------------------------------------------------------------------
// Stop

TEST_F(CaptureLinkTest, StopEndsTheLoopJoinsAndThenCloses) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));

    link.StopDiscovery();
    EXPECT_EQ(line->breakCount(), 1U);
    EXPECT_FALSE(line->looping());
    EXPECT_TRUE(line->closed());
    // Closing the capture under a running loop would leave the worker using a handle that is gone;
    // the fake notes whether that ever happened.
    EXPECT_FALSE(line->closedWhileLooping());
    // Read straight after the stop and without waiting, so a thread that was merely told to end,
    // but not joined, could still be counted here.
    EXPECT_EQ(backend_.runningThreads(), 0U);
    const auto& journal = backend_.journal();
    EXPECT_EQ(journal.Count(Op::ThreadEnded), 1U) << "joined before returning";
    const auto endedAt = journal.IndexOf(Op::ThreadEnded);
    const auto closedAt = journal.IndexOf(Op::CloseHandle);
    // An operation that never happened has no position, so both are checked before they are
    // compared.
    ASSERT_TRUE(endedAt && closedAt);
    EXPECT_LT(*endedAt, *closedAt) << "the handle outlives the loop on it";
}

TEST_F(CaptureLinkTest, SecondStopDoesNothing) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    link.StopDiscovery();
    // The total of all calls, so the second stop is caught whatever it does: a further break, a
    // further close or anything else.
    const std::size_t calls = backend_.journal().Calls().size();

    link.StopDiscovery();
    EXPECT_EQ(backend_.journal().Calls().size(), calls);
    EXPECT_EQ(line->breakCount(), 1U);
}

struct FailedStartCase {
    const char* name;
    // A plain function pointer, which the captureless lambdas below convert to. It changes the
    // backend's script before the link is started.
    void (*script)(test::FakeScript&);
    int result;
};

void PrintTo(const FailedStartCase& c, std::ostream* out) {
    *out << c.name;
}

class StopAfterFailedStart : public CaptureLinkTest,
                             public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(StopAfterFailedStart, ReturnsAtOnce) {
    GetParam().script(backend_.script);
    CaptureLink& link = Link();
    // The code is checked first: a script that failed to cause its failure would otherwise let the
    // stop pass for the wrong reason.
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, GetParam().result);
    link.StopDiscovery();
    // Counted after the first stop, so it is the second one that must add no call. The check for
    // breaks below covers both: no worker ran, so there is no loop to break.
    const std::size_t calls = backend_.journal().Calls().size();

    link.StopDiscovery();
    EXPECT_EQ(backend_.journal().Calls().size(), calls);
    EXPECT_EQ(backend_.journal().Count(Op::BreakLoop), 0U);
    for (const auto& line : backend_.lines()) {
        EXPECT_TRUE(line->closed()) << line->device();
    }
}

// One case fails before a thread is asked for, the others while it is started. In the latter a
// capture is already open and has to be closed.
INSTANTIATE_TEST_SUITE_P(
    CaptureLink, StopAfterFailedStart,
    ::testing::Values(FailedStartCase{"NoAdapter",
                                      [](test::FakeScript& s) {
                                          s.devices = {{"eth0", DeviceBehaviour::NotFound}};
                                      },
                                      kNoCaptureAdapter},
                      FailedStartCase{
                          "NoWorker",
                          [](test::FakeScript& s) { s.threadStart = test::ThreadStart::GivesNone; },
                          kWorkerNotStarted},
                      FailedStartCase{"WorkerStartThrew",
                                      [](test::FakeScript& s) {
                                          s.threadStart = test::ThreadStart::ThrowsBadAlloc;
                                      },
                                      kWorkerNotStarted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureLinkTest, StopBeforeTheWorkerReachesItsLoop) {
    // The request goes out without waiting for the worker, so a stop can
    // come before the loop has begun; the loop must still end.
    backend_.HoldThreads();
    CaptureLink& link = Link();
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    const auto line = backend_.LineOf("eth0");

    // The stop runs on a thread of its own because it waits for the worker, and the worker is
    // being held; called here, it would never reach the release below.
    auto stopped = std::async(std::launch::async, [&link] { link.StopDiscovery(); });
    // Only once the break has been asked for are the threads let go. This fixes the order under
    // test: the break comes first and the loop after it.
    ASSERT_TRUE(backend_.journal().WaitFor(Op::BreakLoop));
    backend_.ReleaseThreads();
    ASSERT_EQ(stopped.wait_for(test::kEventDeadline), std::future_status::ready);

    // Compared with each other and not with 1: the worker may enter the loop and return at once,
    // or see the stop and never enter it. Either is right as long as no loop is left running.
    EXPECT_EQ(backend_.journal().Count(Op::LoopReturned), backend_.journal().Count(Op::Loop));
    EXPECT_EQ(backend_.journal().Count(Op::ThreadEnded), 1U);
    EXPECT_TRUE(line->closed());
    EXPECT_FALSE(line->closedWhileLooping());
}

TEST_F(CaptureLinkTest, FrameBeingHandledFinishesBeforeStopReturns) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    // Set before the frame is injected, so that the worker is certain to be caught in the middle
    // of it.
    line->HoldDelivery();
    const DeviceTexts device{.ip = "192.168.7.21"};
    line->Inject(test::ReplyFrame(device));
    // From here the worker is known to be inside the handler. Otherwise the stop might arrive
    // before the frame and leave it pending.
    ASSERT_TRUE(line->WaitUntilHeld());

    auto stopped = std::async(std::launch::async, [&link] { link.StopDiscovery(); });
    // Declared after the future, so a failed assertion releases the frame
    // before the future waits for the stop.
    const ReleaseOnExit release(*line);
    // Once the break is in the journal, the stop is past its request and has only the worker to
    // wait for.
    ASSERT_TRUE(backend_.journal().WaitFor(Op::BreakLoop));
    // The worker is still on its frame, so the stop is waiting for it.
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
    line->ReleaseDelivery();
    ASSERT_EQ(stopped.wait_for(test::kEventDeadline), std::future_status::ready);

    // The frame that was under way when the stop came still reaches the table whole; the stop does
    // not cut it off.
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(device)});
    EXPECT_EQ(line->handled(), 1U);
    EXPECT_FALSE(line->inHandler());
}

TEST_F(CaptureLinkTest, FrameAfterStopIsNeverHandled) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    const DeviceTexts before{.ip = "192.168.7.21"};
    ASSERT_NO_FATAL_FAILURE(Deliver(*line, {test::ReplyFrame(before)}));
    link.StopDiscovery();

    // Injected on the test's own reference to the line, which outlives the link's use of it.
    line->Inject(test::ReplyFrame({.ip = "192.168.7.22"}));
    // The loop has returned, its thread is joined and its handle is gone:
    // nothing is left that could take the frame.
    EXPECT_TRUE(line->closed());
    EXPECT_FALSE(line->looping());
    EXPECT_EQ(backend_.runningThreads(), 0U);
    // The frame stays in the queue of the fake: one pending, and one handled from before the stop.
    EXPECT_EQ(line->pending(), 1U);
    EXPECT_EQ(line->handled(), 1U);
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(before)});
    EXPECT_FALSE(line->loopedAfterClose());
}

TEST_F(CaptureLinkTest, StopDuringABurstLeavesEveryHandledFrameInTheTable) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    constexpr int kReplies = 200;
    std::vector<DeviceRecord> sent;
    for (int i = 0; i < kReplies; ++i) {
        const DeviceTexts device{.ip = "10.0." + std::to_string(i / 250) + "." +
                                       std::to_string(i % 250 + 1)};
        sent.push_back(test::RecordOf(device));
        line->Inject(test::ReplyFrame(device));
    }

    // Called without waiting for the replies, so it falls anywhere in the burst. The checks below
    // hold for any number of handled frames from 0 to 200.
    link.StopDiscovery();
    const std::vector<DeviceRecord> entries = table_.Snapshot();
    EXPECT_FALSE(line->inHandler());
    // One entry for each handled frame: none was counted as handled without reaching the table,
    // and none was added after the stop.
    EXPECT_EQ(entries.size(), line->handled());
    // Each frame is either handled or still queued. One that the worker took and then dropped
    // because of the stop would be missing from this sum.
    EXPECT_EQ(line->handled() + line->pending(), static_cast<std::size_t>(kReplies));
    // In order of arrival, with none lost or half-handled in between.
    EXPECT_EQ(entries, std::vector(sent.begin(),
                                   sent.begin() + static_cast<std::ptrdiff_t>(entries.size())));
}

TEST_F(CaptureLinkTest, SnapshotsWhileTheWorkerAppendsAreWholeAndGrowInOrder) {
    // As the scan job polls: every snapshot is the beginning of the replies
    // in order of arrival, and the beginning of every later snapshot.
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    constexpr std::size_t kReplies = 300;
    std::vector<DeviceRecord> sent;
    for (std::size_t i = 0; i < kReplies; ++i) {
        const DeviceTexts device{.ip = "10.1." + std::to_string(i / 250) + "." +
                                       std::to_string(i % 250 + 1)};
        sent.push_back(test::RecordOf(device));
        line->Inject(test::ReplyFrame(device));
    }

    const auto deadline = std::chrono::steady_clock::now() + test::kEventDeadline;
    std::size_t previous = 0;
    std::size_t polls = 0;
    for (bool done = false; !done;) {
        // The order matters: once all 300 are handled, the snapshot that follows must be complete.
        // The other way round, a snapshot of 298 could be followed by a count of 300, and the loop
        // would end on a short list.
        done = line->handled() == kReplies;  // read before the snapshot
        const std::vector<DeviceRecord> entries = table_.Snapshot();
        ++polls;
        ASSERT_GE(entries.size(), previous);
        // Also guards the comparison below, which reads as many elements of `sent` as there are
        // entries and has no end of its own to stop at.
        ASSERT_LE(entries.size(), kReplies);
        ASSERT_TRUE(std::equal(entries.begin(), entries.end(), sent.begin()))
            << "poll " << polls << " of " << entries.size() << " entries";
        previous = entries.size();
        // Ends the polling with a failure if the worker stalls, as the count would then never
        // reach 300.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
    EXPECT_EQ(previous, kReplies);
    link.StopDiscovery();
}

TEST_F(CaptureLinkTest, CaptureErrorEndsTheWorkerQuietly) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    const DeviceTexts device{.ip = "192.168.7.21"};
    ASSERT_NO_FATAL_FAILURE(Deliver(*line, {test::ReplyFrame(device)}));

    line->FailCapture();
    // The thread has to end by itself here, since no stop has been called yet.
    ASSERT_TRUE(backend_.journal().WaitFor(Op::ThreadEnded));
    // Losing the capture does not take back what was already heard.
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(device)});

    link.StopDiscovery();
    // The handle still has to be released after the worker has gone, and the stop has to cope with
    // a thread that has already ended.
    EXPECT_TRUE(line->closed());
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(device)});
}

TEST_F(CaptureLinkTest, DestroyingTheLinkStopsItsWorker) {
    // The returned reference is not kept, because it would dangle after the reset below.
    Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));

    // Runs the destructor in the middle of the test, while the backend and its journal are still
    // there to be read.
    link_.reset();
    EXPECT_EQ(backend_.journal().Count(Op::ThreadEnded), 1U);
    EXPECT_TRUE(line->closed());
    EXPECT_FALSE(line->closedWhileLooping());
}

// ---------------------------------------------------------------------------
// Replies into the DeviceTable

TEST_F(CaptureLinkTest, RepliesBecomeEntriesInOrderOfArrival) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    // Every text fills its range, with no zero byte to end it.
    const DeviceTexts first{.ip = "fe80::1a2b:3c4d5",
                            .mac = "0:1A:2B:3C:4D:5E",
                            .deviceType = "UZ-2400 with a 32-character type",
                            .osVersion = "OS 4.2.1 build 2024-05-01 rc.170",
                            .serialNumber = "SN-0123456789-0123456789-ABCDE"};
    // An empty serial number does not keep a reply out of the list.
    const DeviceTexts second{.ip = "10.0.0.1", .serialNumber = ""};
    const DeviceTexts third{.ip = "10.0.0.01"};

    ASSERT_NO_FATAL_FAILURE(Deliver(
        *line, {test::ReplyFrame(first), test::ReplyFrame(second), test::ReplyFrame(third)}));
    EXPECT_EQ(table_.Snapshot(),
              (std::vector{test::RecordOf(first), test::RecordOf(second), test::RecordOf(third)}));
    link.StopDiscovery();
}

TEST_F(CaptureLinkTest, RepeatedIpKeepsTheFirstReply) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    const DeviceTexts device{.ip = "192.168.7.21", .osVersion = "4.2.1"};
    // Differs from the first reply in its MAC and version. If a later reply replaced or updated an
    // entry, the comparison below would show it.
    const DeviceTexts again{.ip = "192.168.7.21", .mac = "FFFFFFFFFFFF", .osVersion = "5.0"};
    const DeviceTexts other{.ip = "192.168.7.22"};

    // Four frames, two entries: the second and the third repeat the address of the first, whether
    // their other texts differ or not.
    ASSERT_NO_FATAL_FAILURE(Deliver(*line, {test::ReplyFrame(device), test::ReplyFrame(again),
                                            test::ReplyFrame(device), test::ReplyFrame(other)}));
    EXPECT_EQ(table_.Snapshot(), (std::vector{test::RecordOf(device), test::RecordOf(other)}));
    link.StopDiscovery();
}

// A recording given to the link keeps each request sent and each frame
// captured, with its adapter, and nothing after the stop.
TEST_F(CaptureLinkTest, TheRecordingHoldsTheRequestsAndEveryCapturedFrame) {
    backend_.script.devices = {FakeDevice{"eth0"}, FakeDevice{"eth1"}};
    CaptureLinkOptions options = Quick();
    // Shared between the test and the link, so the recording can be read after the stop, whatever
    // the link does with its own copy of the options.
    options.recording = std::make_shared<CaptureRecording>();
    CaptureLink& link = Link(options);
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line, "eth1"));
    // Read before any reply is injected, so both frames counted here are ones that the link sent.
    EXPECT_EQ(options.recording->Summary().frames, 2U);  // a request on each adapter

    const DeviceTexts device{.ip = "10.0.0.1"};
    std::vector<std::uint8_t> notReply = test::ReplyFrame(device);
    // Byte 19 is the second half of the message code. The two halves of an accepted code add up to
    // 6, and with a 7 here they cannot, whatever byte 18 holds.
    notReply[19] = 0x07;
    // A good reply, a frame with a refused code and one of two bytes: the recording takes what was
    // captured, before and regardless of whether it becomes an entry.
    ASSERT_NO_FATAL_FAILURE(Deliver(*line, {test::ReplyFrame(device), notReply, {0x01, 0x02}}));
    link.StopDiscovery();
    line->Inject(test::ReplyFrame(device));

    const CaptureRecordingSummary summary = options.recording->Summary();
    // Two requests and the three frames delivered before the stop. The frame injected afterwards
    // would make it 6.
    EXPECT_EQ(summary.frames, 5U);
    EXPECT_EQ(summary.interfaces, 2U);
    // Four full frames of 256 bytes, namely two requests, the reply and the altered reply, and the
    // short frame of 2 bytes: 1026 in all.
    EXPECT_EQ(summary.bytes, 256U * 4 + 2);
    std::vector<std::uint8_t> file;
    // The file is handed over in pieces, which the callback joins in the order in which they come.
    ASSERT_TRUE(options.recording->WritePcapng([&file](std::span<const std::uint8_t> piece) {
        file.insert(file.end(), piece.begin(), piece.end());
        return true;
    }));
    // The file names both adapters and holds the request that went out.
    const std::string text(file.begin(), file.end());
    EXPECT_NE(text.find("eth0"), std::string::npos);
    EXPECT_NE(text.find("eth1"), std::string::npos);
    const auto sent = line->sent();
    ASSERT_EQ(sent.size(), 1U);
    // The string is built from a pair of iterators so that the request's zero bytes are part of
    // the search. A string made from a C pointer would end at the first of them.
    EXPECT_NE(text.find(std::string(sent.front().begin(), sent.front().end())), std::string::npos);
}

TEST_F(CaptureLinkTest, OwnRequestCapturedBackIsDropped) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    const auto sent = line->sent();
    ASSERT_EQ(sent.size(), 1U);

    // A capture can also hear what its own host sends. The request carries the code 00 05, which
    // adds up to 5, so it is not taken for a reply.
    ASSERT_NO_FATAL_FAILURE(Deliver(*line, {sent.front()}));
    EXPECT_TRUE(table_.Snapshot().empty());
    link.StopDiscovery();
}

struct CodeCase {
    const char* name;
    // The two bytes that ReplyFrame puts at the place of the message code.
    test::MessageCode code;
    bool accepted;
};

void PrintTo(const CodeCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplyCode : public CaptureLinkTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ReplyCode, DecidesWhetherTheFrameIsListed) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    const DeviceTexts device{.ip = "192.168.7.21"};

    ASSERT_NO_FATAL_FAILURE(Deliver(*line, {test::ReplyFrame(device, GetParam().code)}));
    // The texts are the same in each case, so the code alone decides the outcome. Deliver has
    // already waited for the frame, so 0 means refused and not merely late.
    EXPECT_EQ(table_.Snapshot().size(), GetParam().accepted ? 1U : 0U);
    link.StopDiscovery();
}

// The accepted pairs are those that add up to 6 in full width: 0+6, 6+0 and 3+3. 0xFF + 0x07 is
// 262, which would also be 6 if the sum were kept in 8 bits, and it has to be refused.
INSTANTIATE_TEST_SUITE_P(CaptureLink, ReplyCode,
                         ::testing::Values(CodeCase{"ZeroSix", {0x00, 0x06}, true},
                                           CodeCase{"SixZero", {0x06, 0x00}, true},
                                           CodeCase{"ThreeThree", {0x03, 0x03}, true},
                                           CodeCase{"RequestCode", {0x00, 0x05}, false},
                                           CodeCase{"ZeroSeven", {0x00, 0x07}, false},
                                           CodeCase{"SumWrapsTo6In8Bits", {0xFF, 0x07}, false},
                                           CodeCase{"AllZero", {0x00, 0x00}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// One scan after another

TEST_F(CaptureLinkTest, KeyIsMadeAnewEachScan) {
    // The same seven characters as the text given to the second start, with the rest of the key
    // material left at zero.
    const test::KeyMaterial otherKey{'A', 'S', 'D', 'F', 'G', 'H', 'J'};
    CaptureLink& link = Link();
    const DeviceTexts device{.ip = "192.168.7.21"};

    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    auto line = backend_.LineOf("eth0");
    ASSERT_TRUE(line->WaitUntilLooping());
    ASSERT_NO_FATAL_FAILURE(Deliver(*line, {test::ReplyFrame(device)}));
    link.StopDiscovery();
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(device)});
    // Emptied so that the second reply, which has the same address, is not dropped as a repeat,
    // and so that the entry seen at the end can only come from the second scan.
    table_.Clear();

    ASSERT_EQ(link.StartDiscovery(KeyText("ASDFGHJ")).code, kDiscoveryStarted);
    line = backend_.LineOf("eth0");
    ASSERT_TRUE(line->WaitUntilLooping());
    // The reply is made with the second key, so it gives the right record only if the link has
    // replaced the key of the first scan.
    ASSERT_NO_FATAL_FAILURE(
        Deliver(*line, {test::ReplyFrame(device, test::kReplyCode, kFrameSize, otherKey)}));
    link.StopDiscovery();
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(device)});
}

TEST_F(CaptureLinkTest, EachScanOpensItsOwnHandleAndOneWorkerRunsAtATime) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> first;
    ASSERT_NO_FATAL_FAILURE(StartScan(first));
    // No stop in between: the new start must not leave the old worker on.
    std::shared_ptr<FakeLine> second;
    ASSERT_NO_FATAL_FAILURE(StartScan(second));

    ASSERT_NE(first, second);
    EXPECT_TRUE(first->closed());
    EXPECT_FALSE(first->closedWhileLooping());
    EXPECT_EQ(first->sent().size(), 1U);
    EXPECT_EQ(second->sent().size(), 1U);
    // The old worker had ended before the new one began; otherwise both would have been counted
    // together.
    EXPECT_EQ(backend_.mostThreadsAtOnce(), 1U);

    // A frame on the old line stays pending and does not reach the table, although the link is
    // scanning again.
    first->Inject(test::ReplyFrame({.ip = "192.168.7.21"}));
    const DeviceTexts device{.ip = "192.168.7.22"};
    ASSERT_NO_FATAL_FAILURE(Deliver(*second, {test::ReplyFrame(device)}));
    link.StopDiscovery();
    EXPECT_EQ(first->pending(), 1U);
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(device)});
}

// Describes what came before the scan under test, which finds its only device gone.
struct EarlierScanCase {
    const char* name;
    // Does two jobs: it selects how the backend starts threads and is the code expected from the
    // first start.
    int firstResult;
    bool stopBetween;
};

void PrintTo(const EarlierScanCase& c, std::ostream* out) {
    *out << c.name;
}

class NoDeviceOnTheNextScan : public CaptureLinkTest,
                              public ::testing::WithParamInterface<EarlierScanCase> {};

TEST_P(NoDeviceOnTheNextScan, GivesMinusTwoWhateverTheEarlierScanOpened) {
    backend_.script.threadStart = GetParam().firstResult == kWorkerNotStarted
                                      ? test::ThreadStart::GivesNone
                                      : test::ThreadStart::Runs;
    CaptureLink& link = Link();
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, GetParam().firstResult);
    const auto first = backend_.LineOf("eth0");
    ASSERT_NE(first, nullptr);
    if (GetParam().stopBetween) {
        link.StopDiscovery();
    }
    backend_.script.threadStart = test::ThreadStart::Runs;
    backend_.script.devices = {{"eth0", DeviceBehaviour::NotFound}};
    // The first start may have asked for a thread already, so the second is held to adding none
    // and not to a total of 0.
    const std::size_t threadsBefore = backend_.journal().Count(Op::StartThread);

    const StartOutcome outcome = link.StartDiscovery(DeviceKey());
    EXPECT_EQ(outcome.code, kNoCaptureAdapter);
    EXPECT_EQ(outcome.noAdapter, AdapterFailure::NoEthernetDevice);
    EXPECT_TRUE(outcome.scanned.empty());
    EXPECT_TRUE(link.scannedAdapters().empty());
    // In the two cases without a stop in between, the failing start itself has to end and close
    // the earlier capture.
    EXPECT_TRUE(first->closed());
    EXPECT_FALSE(first->closedWhileLooping());
    // An upper bound, because the cases differ: a first scan that started has sent 1 request, one
    // without a worker has sent 0.
    EXPECT_LE(first->sent().size(), 1U) << "the old handle sends nothing for the new scan";
    EXPECT_EQ(backend_.journal().Count(Op::StartThread), threadsBefore);
    EXPECT_EQ(backend_.runningThreads(), 0U);
    link.StopDiscovery();
}

INSTANTIATE_TEST_SUITE_P(
    CaptureLink, NoDeviceOnTheNextScan,
    ::testing::Values(EarlierScanCase{"AfterStartedAndStopped", kDiscoveryStarted, true},
                      EarlierScanCase{"AfterStartedWithoutStop", kDiscoveryStarted, false},
                      EarlierScanCase{"AfterWorkerFailedWithoutStop", kWorkerNotStarted, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureLinkTest, FailureReasonIsClearedByASuccessfulScan) {
    // The only device is refused, so the first outcome carries both a reason for the whole start
    // and an entry for the adapter. Neither may be left over in the second outcome.
    backend_.script.devices = {{"eth0", DeviceBehaviour::PermissionDenied}};
    CaptureLink& link = Link();
    const StartOutcome refused = link.StartDiscovery(DeviceKey());
    ASSERT_EQ(refused.code, kNoCaptureAdapter);
    EXPECT_EQ(refused.noAdapter, AdapterFailure::NotPermitted);
    EXPECT_EQ(refused.leftOut,
              (std::vector<AdapterStartFailure>{{"eth0", AdapterProblem::NotPermitted}}));

    backend_.script.devices = {{"eth0"}};
    const StartOutcome started = link.StartDiscovery(DeviceKey());
    ASSERT_EQ(started.code, kDiscoveryStarted);
    EXPECT_EQ(started.noAdapter, AdapterFailure::None);
    EXPECT_TRUE(started.leftOut.empty());
    // No interface was named in the options, so the outcome lists none as pinned.
    EXPECT_TRUE(started.pinned.empty());
    ASSERT_EQ(started.scanned.size(), 1U);
    EXPECT_EQ(started.scanned.front().name, "eth0");
    ASSERT_EQ(link.scannedAdapters().size(), 1U);
    EXPECT_EQ(link.scannedAdapters().front().name, "eth0");
    link.StopDiscovery();
}

// ---------------------------------------------------------------------------
// The request sent again on the running capture

// Ops that open, start or set up a capture; a resend makes none of them
// (it only lists the adapters, to find any that came up since).
constexpr std::array kSetUpOps{Op::Open, Op::LookUpHardwareAddress, Op::StartThread, Op::SetFilter,
                               Op::Loop, Op::CloseHandle,           Op::BreakLoop};

// Counts come in the order of kSetUpOps, so two results can be compared directly and any
// difference means that a capture was opened, set up or ended in between.
std::vector<std::size_t> SetUpCounts(const test::CallJournal& journal) {
    std::vector<std::size_t> counts;
    for (const Op op : kSetUpOps) {
        counts.push_back(journal.Count(op));
    }
    return counts;
}

TEST_F(CaptureLinkTest, ResendGoesOutOnTheOpenCaptureAndLosesNoReply) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    // Taken only after the worker has reached its loop. Earlier, its SetFilter and Loop could
    // still be added and would look like the work of a resend.
    const std::vector<std::size_t> setUp = SetUpCounts(backend_.journal());

    // Replies keep arriving before, between and after the requests; those of
    // a device already listed change nothing.
    std::vector<DeviceTexts> devices;
    std::vector<DeviceRecord> expected;
    for (int round = 0; round < 3; ++round) {
        // The start has sent the first request already, so the first round only delivers replies.
        // Two resends bring the total to 3.
        if (round > 0) {
            EXPECT_EQ(link.ResendRequest(), kDiscoveryStarted);
        }
        std::vector<std::vector<std::uint8_t>> frames;
        for (int i = 0; i < 20; ++i) {
            const DeviceTexts device{.ip =
                                         "10.0." + std::to_string(round) + "." + std::to_string(i)};
            devices.push_back(device);
            expected.push_back(test::RecordOf(device));
            frames.push_back(test::ReplyFrame(device));
            // Repeats a reply already queued. With one device so far the index is 0, that device
            // itself; with ten it is 5. The original stands earlier in the queue, so the repeat is
            // the one dropped.
            frames.push_back(test::ReplyFrame(devices[devices.size() / 2]));
        }
        // Injected without waiting, so the next round's request may go out while the worker is
        // still busy with these.
        for (const auto& frame : frames) {
            line->Inject(frame);
        }
    }
    // Three rounds of 20 devices with two frames each make 120 frames, of which 60 become entries.
    ASSERT_TRUE(line->WaitUntilHandled(120));

    EXPECT_EQ(table_.Snapshot(), expected);
    const Frame request = RequestWithAddress(kEth0Address);
    EXPECT_EQ(line->sent(), SentFrames(3, Bytes(request))) << "the same request each time";
    // Equal counts for opening, lookup, thread, filter, loop, break and close: the request has
    // used the capture as it was.
    EXPECT_EQ(SetUpCounts(backend_.journal()), setUp) << "nothing opened, started or stopped";
    EXPECT_TRUE(line->looping());
    EXPECT_FALSE(line->closed());
    link.StopDiscovery();
}

// A send does not wait for the worker: it goes out while the worker is
// inside the handler of a frame.
TEST_F(CaptureLinkTest, ResendWhileTheWorkerHandlesAFrame) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    line->HoldDelivery();
    // Releases the frame when the test body is left, before the fixture destroys the link. The
    // link's destructor would otherwise wait for a worker that is still held.
    const ReleaseOnExit release(*line);
    const DeviceTexts device{.ip = "192.168.7.21"};
    line->Inject(test::ReplyFrame(device));
    ASSERT_TRUE(line->WaitUntilHeld());

    // The worker is held inside the handler at this point, so the call could not return if it
    // needed the worker or a lock that the worker keeps while it handles a frame.
    EXPECT_EQ(link.ResendRequest(), kDiscoveryStarted);
    EXPECT_EQ(line->sent().size(), 2U);
    line->ReleaseDelivery();
    ASSERT_TRUE(line->WaitUntilHandled(1));
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(device)});
    link.StopDiscovery();
}

TEST_F(CaptureLinkTest, UnsentResendGivesMinusFourAndTheCaptureGoesOn) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> line;
    ASSERT_NO_FATAL_FAILURE(StartScan(line));
    // Switches the capture that is already open, after its first request has gone out.
    line->SetSendFails(true);

    EXPECT_EQ(link.ResendRequest(), kRequestNotSent);
    const DeviceTexts device{.ip = "192.168.7.21"};
    // Shows that the failed send has not ended or disturbed the worker.
    ASSERT_NO_FATAL_FAILURE(Deliver(*line, {test::ReplyFrame(device)}));
    EXPECT_EQ(table_.Snapshot(), std::vector{test::RecordOf(device)});

    line->SetSendFails(false);
    EXPECT_EQ(link.ResendRequest(), kDiscoveryStarted);
    // Three were tried, and the failed one in the middle is not among the frames sent.
    EXPECT_EQ(line->sent().size(), 2U) << "the first request and the last";
    link.StopDiscovery();
}

// After a start whose request did not go out the worker captures, so the
// request can be tried again.
TEST_F(CaptureLinkTest, ResendAfterAnUnsentFirstRequest) {
    backend_.script.sendFails = true;
    CaptureLink& link = Link();
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kRequestNotSent);
    const auto line = backend_.LineOf("eth0");
    ASSERT_TRUE(line->WaitUntilLooping());

    // The line took its failing state from the script when it was opened, so it is the line and
    // not the script that has to be changed.
    line->SetSendFails(false);
    EXPECT_EQ(link.ResendRequest(), kDiscoveryStarted);
    // A single frame, because the attempt at the start never went out. It is built as the first
    // request would have been, with the adapter's address.
    EXPECT_EQ(line->sent(), SentFrames{Bytes(RequestWithAddress(kEth0Address))});
    link.StopDiscovery();
}

struct NotRunningCase {
    const char* name;
    // Brings the link into its state; the fixture's backend and table serve.
    void (*arrange)(CaptureLink& link, test::FakeCaptureBackend& backend);
};

void PrintTo(const NotRunningCase& c, std::ostream* out) {
    *out << c.name;
}

class ResendWithoutCapture : public CaptureLinkTest,
                             public ::testing::WithParamInterface<NotRunningCase> {};

TEST_P(ResendWithoutCapture, SendsNothing) {
    CaptureLink& link = Link();
    GetParam().arrange(link, backend_);
    // Counted after the state has been arranged, as most of the cases send a request on their way
    // there.
    const std::size_t sends = backend_.journal().Count(Op::Send);

    EXPECT_EQ(link.ResendRequest(), kCaptureNotRunning);
    EXPECT_EQ(backend_.journal().Count(Op::Send), sends);
    // Stopping must also be harmless in each of these states, where there may be nothing left to
    // stop.
    link.StopDiscovery();
}

// A resend needs a capture that is running now. Besides the link that never started or was
// stopped, the cases cover starts that failed, two of them after a good scan, and a worker that
// ended by itself.
INSTANTIATE_TEST_SUITE_P(
    CaptureLink, ResendWithoutCapture,
    ::testing::Values(
        NotRunningCase{"NeverStarted", [](CaptureLink&, test::FakeCaptureBackend&) {}},
        NotRunningCase{"Stopped",
                       [](CaptureLink& link, test::FakeCaptureBackend&) {
                           ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
                           link.StopDiscovery();
                       }},
        NotRunningCase{"KeyNotPrepared",
                       [](CaptureLink& link, test::FakeCaptureBackend&) {
                           ASSERT_EQ(link.StartDiscovery(KeyText("")).code, kDiscoveryStarted);
                           // The failed start ends the scan that was running: afterwards there is
                           // no capture to resend on, even though the missing key is found before
                           // anything is opened.
                           ASSERT_EQ(link.StartDiscovery(std::nullopt).code, kKeyNotPrepared);
                       }},
        NotRunningCase{"NoAdapter",
                       [](CaptureLink& link, test::FakeCaptureBackend& backend) {
                           ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
                           backend.script.devices = {{"eth0", DeviceBehaviour::NotFound}};
                           // As with the missing key, the earlier capture is not kept as a
                           // fallback when the new start finds no adapter.
                           ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kNoCaptureAdapter);
                       }},
        NotRunningCase{"WorkerNotStarted",
                       [](CaptureLink& link, test::FakeCaptureBackend& backend) {
                           backend.script.threadStart = test::ThreadStart::GivesNone;
                           ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kWorkerNotStarted);
                       }},
        // The handle could still send, but nothing would hear the answers.
        NotRunningCase{"LoopEndedOnACaptureError",
                       [](CaptureLink& link, test::FakeCaptureBackend& backend) {
                           ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
                           backend.LineOf("eth0")->FailCapture();
                           // FailCapture only makes the loop fail. The worker needs a moment to
                           // end, and until then a resend could still find it running.
                           ASSERT_TRUE(backend.journal().WaitFor(Op::ThreadEnded));
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureLinkTest, NextScanAfterAnEndedCaptureResendsAgain) {
    CaptureLink& link = Link();
    std::shared_ptr<FakeLine> first;
    ASSERT_NO_FATAL_FAILURE(StartScan(first));
    first->FailCapture();
    ASSERT_TRUE(backend_.journal().WaitFor(Op::ThreadEnded));
    // The device is still listed, yet the resend does not open it again. With no capture left
    // running, a new start is needed.
    ASSERT_EQ(link.ResendRequest(), kCaptureNotRunning);

    std::shared_ptr<FakeLine> second;
    ASSERT_NO_FATAL_FAILURE(StartScan(second));
    EXPECT_EQ(link.ResendRequest(), kDiscoveryStarted);
    // The start and the resend both went out on the new capture, and the old one keeps the single
    // request of its own scan.
    EXPECT_EQ(second->sent().size(), 2U);
    EXPECT_EQ(first->sent().size(), 1U);
    link.StopDiscovery();
}

// ---------------------------------------------------------------------------
// The end of a capture that nobody asked for

// How a scan's capture comes to its end; the fixture's link and backend serve.
struct CaptureEndCase {
    const char* name;
    // Takes the optional and not the link itself, so that a case can also end the capture by
    // destroying the link.
    void (*end)(std::optional<CaptureLink>& link, test::FakeCaptureBackend& backend);
    // How often the link tells that its capture ended by itself.
    int told;
};

void PrintTo(const CaptureEndCase& c, std::ostream* out) {
    *out << c.name;
}

class CaptureEnd : public CaptureLinkTest, public ::testing::WithParamInterface<CaptureEndCase> {
  protected:
    // Shared with the callback, which may run on the worker until the link
    // is gone, after this fixture's own members.
    struct Told {
        // Atomic because the callback raises it on the worker while the test reads it on its own
        // thread.
        std::atomic<int> count{0};
        // Starts as true and is cleared by a callback that comes too early, so it also holds in
        // the cases where no callback comes.
        std::atomic<bool> afterTheLoop{true};
    };
    std::shared_ptr<Told> told_ = std::make_shared<Told>();
};

TEST_P(CaptureEnd, IsToldOnlyWhenTheLoopEndedByItself) {
    CaptureLinkOptions options = Quick();
    // The counter is held through a shared pointer of the callback's own. The journal is held by
    // reference, which is enough because the backend is destroyed after the link.
    options.onCaptureEnded = [told = told_, &journal = backend_.journal()] {
        // Nothing more is captured by the time anyone hears of it.
        if (journal.Count(Op::LoopReturned) != journal.Count(Op::Loop)) {
            told->afterTheLoop = false;
        }
        ++told->count;
    };
    Link(std::move(options));
    ASSERT_NO_FATAL_FAILURE(GetParam().end(link_, backend_));
    // The worker has been joined, or has ended: the count is final.
    ASSERT_TRUE(
        backend_.journal().WaitFor(Op::ThreadEnded, backend_.journal().Count(Op::StartThread)));
    // An exact count: a lost capture is told once and not again by the stop that follows it.
    EXPECT_EQ(told_->count, GetParam().told);
    EXPECT_TRUE(told_->afterTheLoop);
}

void StartAndLoop(CaptureLink& link, test::FakeCaptureBackend& backend) {
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    // The newest line, so the helper also serves the second start in a case that scans twice.
    const std::shared_ptr<FakeLine> line = backend.lines().back();
    ASSERT_TRUE(line->WaitUntilLooping());
}

// Lets the newest capture fail and waits until as many threads have ended as were started. After
// an earlier scan that number is 2; waiting for a single end would be satisfied by the old thread
// at once.
void FailTheCapture(test::FakeCaptureBackend& backend) {
    backend.lines().back()->FailCapture();
    ASSERT_TRUE(
        backend.journal().WaitFor(Op::ThreadEnded, backend.journal().Count(Op::StartThread)));
}

// The callback is expected once where the capture failed and not at all where the link itself
// ended it, be it by a stop, by the next start or by its destructor.
INSTANTIATE_TEST_SUITE_P(
    CaptureLink, CaptureEnd,
    ::testing::Values(
        CaptureEndCase{"CaptureError",
                       [](std::optional<CaptureLink>& link, test::FakeCaptureBackend& backend) {
                           ASSERT_NO_FATAL_FAILURE(StartAndLoop(*link, backend));
                           ASSERT_NO_FATAL_FAILURE(FailTheCapture(backend));
                           // Comes after the loss has been told, to show that stopping afterwards
                           // does not tell it a second time.
                           link->StopDiscovery();
                       },
                       1},
        CaptureEndCase{"StopDiscovery",
                       [](std::optional<CaptureLink>& link, test::FakeCaptureBackend& backend) {
                           ASSERT_NO_FATAL_FAILURE(StartAndLoop(*link, backend));
                           link->StopDiscovery();
                       },
                       0},
        // The break request waits for the loop, which then returns at once.
        CaptureEndCase{"StopBeforeTheLoopBegan",
                       [](std::optional<CaptureLink>& link, test::FakeCaptureBackend& backend) {
                           backend.HoldThreads();
                           ASSERT_EQ(link->StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
                           auto stopped =
                               std::async(std::launch::async, [&link] { link->StopDiscovery(); });
                           // Kept in a variable and asserted only after the threads are released.
                           // A failed assertion here would leave the lambda with the worker still
                           // held, and the future's destructor would wait for a stop that cannot
                           // finish.
                           const bool broke = backend.journal().WaitFor(Op::BreakLoop);
                           backend.ReleaseThreads();
                           ASSERT_TRUE(broke);
                           ASSERT_EQ(stopped.wait_for(test::kEventDeadline),
                                     std::future_status::ready);
                       },
                       0},
        CaptureEndCase{"NextScanStarts",
                       [](std::optional<CaptureLink>& link, test::FakeCaptureBackend& backend) {
                           ASSERT_NO_FATAL_FAILURE(StartAndLoop(*link, backend));
                           // The second start ends the first capture on purpose, which is not a
                           // loss, so the count stays at 0.
                           ASSERT_NO_FATAL_FAILURE(StartAndLoop(*link, backend));
                           link->StopDiscovery();
                       },
                       0},
        CaptureEndCase{"LinkDestroyed",
                       [](std::optional<CaptureLink>& link, test::FakeCaptureBackend& backend) {
                           ASSERT_NO_FATAL_FAILURE(StartAndLoop(*link, backend));
                           link.reset();
                       },
                       0},
        // A stop of an earlier scan does not hide the next scan's loss.
        CaptureEndCase{"CaptureErrorAfterAnEarlierStop",
                       [](std::optional<CaptureLink>& link, test::FakeCaptureBackend& backend) {
                           ASSERT_NO_FATAL_FAILURE(StartAndLoop(*link, backend));
                           link->StopDiscovery();
                           // The stop before this must not leave the link believing that each
                           // later end was asked for as well.
                           ASSERT_NO_FATAL_FAILURE(StartAndLoop(*link, backend));
                           ASSERT_NO_FATAL_FAILURE(FailTheCapture(backend));
                           link->StopDiscovery();
                       },
                       1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Interface named in the environment

struct EnvironmentCase {
    const char* name;
    // Null stands for a variable that is not set at all, as opposed to one set to an empty text.
    const char* value;
    // The names expected, in the order written. An empty list pins nothing and leaves the choice
    // to the link.
    std::vector<std::string> interfaces;
};

void PrintTo(const EnvironmentCase& c, std::ostream* out) {
    *out << c.name;
}

class InterfaceVariable : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(InterfaceVariable, PinsOnlyWhenNotEmpty) {
    const test::ScopedEnvironment variable("QUILLSCAN_INTERFACE", GetParam().value);
    EXPECT_EQ(InterfacesFromEnvironment(), GetParam().interfaces);
}

// Names are separated by blanks, and blanks at the ends or in a row make no empty names: " qsdemo1
// qsdemo2 " gives two. The word "all" gives the same empty list as an unset variable.
INSTANTIATE_TEST_SUITE_P(
    CaptureLink, InterfaceVariable,
    ::testing::Values(EnvironmentCase{"Unset", nullptr, {}}, EnvironmentCase{"Empty", "", {}},
                      EnvironmentCase{"Named", "enp3s0", {"enp3s0"}},
                      EnvironmentCase{"All", "all", {}},
                      EnvironmentCase{"TwoNames", " qsdemo1  qsdemo2 ", {"qsdemo1", "qsdemo2"}},
                      EnvironmentCase{"BlanksOnly", "  ", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Several adapters in one scan

class SeveralAdapters : public CaptureLinkTest {
  protected:
    // Runs after the base fixture's constructor and replaces its single device, so the tests here
    // begin with two adapters, each with an address of its own.
    SeveralAdapters() {
        backend_.script.devices = {{"eth0"}, {"eth1"}};
        backend_.script.hardwareAddresses = {{"eth0", kEth0Address}, {"eth1", kEth1Address}};
    }

    static constexpr HardwareAddress kEth1Address{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
};

TEST_F(SeveralAdapters, EachEntryNotesTheAdapterItsFirstReplyCameInOn) {
    CaptureLink& link = Link();
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    const auto eth0 = backend_.LineOf("eth0");
    const auto eth1 = backend_.LineOf("eth1");
    // The tests here wait for each line separately, as StartScan watches only one device.
    ASSERT_TRUE(eth0->WaitUntilLooping() && eth1->WaitUntilLooping());

    const DeviceTexts onlyOnEth1{.ip = "192.168.7.1"};
    const DeviceTexts onBoth{.ip = "192.168.7.2"};
    // Deliver returns once eth1's worker has handled both frames, and only then does eth0 get its
    // copy. Injected together, the two workers would race and either adapter could be first.
    ASSERT_NO_FATAL_FAILURE(
        Deliver(*eth1, {test::ReplyFrame(onlyOnEth1), test::ReplyFrame(onBoth)}));
    ASSERT_NO_FATAL_FAILURE(Deliver(*eth0, {test::ReplyFrame(onBoth)}));
    link.StopDiscovery();

    const std::vector<DeviceEntry> entries = table_.EntriesFrom(0);
    ASSERT_EQ(entries.size(), 2U) << "a device that answers on two adapters is listed once";
    EXPECT_EQ(entries[0].record, test::RecordOf(onlyOnEth1));
    EXPECT_EQ(FieldText(entries[0].interfaceName), "eth1");
    // The later reply on eth0 neither adds an entry nor changes the adapter noted in the existing
    // one.
    EXPECT_EQ(entries[1].record, test::RecordOf(onBoth));
    EXPECT_EQ(FieldText(entries[1].interfaceName), "eth1") << "the first reply wins";
}

TEST_F(SeveralAdapters, OnePauseForAllAdaptersBeforeAnyRequest) {
    CaptureLinkOptions options = Quick();
    // Long enough to tell one pause from two: a pause for each of the two adapters would take at
    // least 300 ms, which is the bound used at the end.
    options.requestPause = 150ms;
    CaptureLink& link = Link(std::move(options));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    const auto took = std::chrono::steady_clock::now() - started;

    // Both requests come after both workers started: one pause, not one each.
    const auto ops = backend_.journal().Ops();
    // Searching backwards finds the last thread start. base() of a reverse iterator points one
    // past the element: with the start at index 5, the distance below is 6.
    const auto lastStart = std::find(ops.rbegin(), ops.rend(), Op::StartThread);
    const auto firstSend = std::find(ops.begin(), ops.end(), Op::Send);
    // The iterator is turned into a distance below, so a journal without any send is ruled out
    // first.
    ASSERT_NE(firstSend, ops.end());
    EXPECT_LT(std::distance(ops.begin(), lastStart.base()), std::distance(ops.begin(), firstSend));
    EXPECT_EQ(backend_.LineOf("eth0")->sent(), SentFrames{Bytes(RequestWithAddress(kEth0Address))});
    EXPECT_EQ(backend_.LineOf("eth1")->sent(), SentFrames{Bytes(RequestWithAddress(kEth1Address))});
    EXPECT_LT(took, 300ms) << "the pause is taken once for all adapters";
}

TEST_F(SeveralAdapters, ASendThatFailsOnOneAdapterIsNamedAndTheScanGoesOn) {
    backend_.script.sendFails = false;
    CaptureLink& link = Link();
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    // Set after the start, so both first requests have gone out and only the resends are affected.
    backend_.LineOf("eth1")->SetSendFails(true);

    // One adapter that sends is enough for success; the one that did not is named in
    // adapterFailures().
    EXPECT_EQ(link.ResendRequest(), kDiscoveryStarted);
    EXPECT_EQ(link.adapterFailures(),
              (std::vector<AdapterStartFailure>{{"eth1", AdapterProblem::RequestNotSent}}));
    backend_.LineOf("eth0")->SetSendFails(true);
    // Now neither adapter can send, and only then does the whole round count as not sent.
    EXPECT_EQ(link.ResendRequest(), kRequestNotSent);
    backend_.LineOf("eth0")->SetSendFails(false);
    backend_.LineOf("eth1")->SetSendFails(false);
    EXPECT_EQ(link.ResendRequest(), kDiscoveryStarted);
    // After a round in which both sent, the entries of the earlier rounds are gone.
    EXPECT_TRUE(link.adapterFailures().empty()) << "each round notes its own failures";
}

TEST_F(SeveralAdapters, AResendTakesInAnAdapterThatCameUpAndOneThatCameBack) {
    // The scan begins with eth0 alone. eth1 already has its address in the script, so it needs
    // only to appear in the device list.
    backend_.script.devices = {{"eth0"}};
    CaptureLink& link = Link();
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    ASSERT_TRUE(backend_.LineOf("eth0")->WaitUntilLooping());

    // eth1 comes up: the next request opens it and goes out on both.
    backend_.script.devices = {{"eth0"}, {"eth1"}};
    ASSERT_EQ(link.ResendRequest(), kDiscoveryStarted);
    const auto eth1 = backend_.LineOf("eth1");
    ASSERT_NE(eth1, nullptr);
    // An adapter taken in late gets its request in the same round, with its own address.
    EXPECT_EQ(eth1->sent(), SentFrames{Bytes(RequestWithAddress(kEth1Address))});
    EXPECT_EQ(backend_.LineOf("eth0")->sent().size(), 2U);
    // eth0 appears once: the resend opens what is new and leaves the running capture alone.
    EXPECT_EQ(backend_.journal().Subjects(Op::Open), (std::vector<std::string>{"eth0", "eth1"}));

    // eth1 goes away and comes back: its capture is opened again.
    ASSERT_TRUE(eth1->WaitUntilLooping());
    eth1->FailCapture();
    // One thread has ended and eth0's still runs. That is what lets the resend open eth1 again
    // rather than answer that no capture is running.
    ASSERT_TRUE(backend_.journal().WaitFor(Op::ThreadEnded, 1));
    ASSERT_EQ(link.ResendRequest(), kDiscoveryStarted);
    EXPECT_EQ(backend_.journal().Subjects(Op::Open),
              (std::vector<std::string>{"eth0", "eth1", "eth1"}));
    // A new capture, not the failed one put back to use. The test still holds the old line, so the
    // two can be compared.
    EXPECT_NE(backend_.LineOf("eth1"), eth1);
    std::vector<std::string> scanned;
    for (const Adapter& adapter : link.scannedAdapters()) {
        scanned.push_back(adapter.name);
    }
    // eth1 was opened twice but is listed once, so its new capture takes the place of the ended
    // one.
    EXPECT_EQ(scanned, (std::vector<std::string>{"eth0", "eth1"}));
    link.StopDiscovery();
}

TEST_F(SeveralAdapters, APinnedScanOpensNothingNewOnAResend) {
    CaptureLink& link = Link(Quick({"eth0"}));
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    // Two more usable devices come up. Without the pinned name the resend would open them, as in
    // the test before.
    backend_.script.devices = {{"eth0"}, {"eth1"}, {"eth2"}};
    ASSERT_EQ(link.ResendRequest(), kDiscoveryStarted);
    EXPECT_EQ(backend_.journal().Subjects(Op::Open), std::vector<std::string>{"eth0"});
}

TEST_F(SeveralAdapters, TheCaptureIsLostOnlyWhenTheLastAdapterEnds) {
    std::atomic<int> told{0};
    CaptureLinkOptions options = Quick();
    options.onCaptureEnded = [&told] { ++told; };
    CaptureLink& link = Link(std::move(options));
    ASSERT_EQ(link.StartDiscovery(DeviceKey()).code, kDiscoveryStarted);
    const auto eth0 = backend_.LineOf("eth0");
    const auto eth1 = backend_.LineOf("eth1");
    ASSERT_TRUE(eth0->WaitUntilLooping() && eth1->WaitUntilLooping());

    // eth0 goes away for good.
    backend_.script.devices = {{"eth1"}};
    eth0->FailCapture();
    ASSERT_TRUE(backend_.journal().WaitFor(Op::ThreadEnded, 1));
    EXPECT_EQ(told, 0) << "eth1 still hears";
    // eth0 has been taken off the device list before this call. Still listed, it would be opened
    // again by the resend, and eth1 would no longer be the last one listening.
    EXPECT_EQ(link.ResendRequest(), kDiscoveryStarted);

    eth1->FailCapture();
    ASSERT_TRUE(backend_.journal().WaitFor(Op::ThreadEnded, 2));
    // Read without a further wait once the second thread has ended, so the callback has to have
    // run before that thread finished.
    EXPECT_EQ(told, 1);
    EXPECT_EQ(link.ResendRequest(), kCaptureNotRunning);
    link.StopDiscovery();
    // The final stop finds both captures already ended and does not tell the loss again.
    EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace quillscan
