// The virtual segment and its namespaces: what they hold, that they are
// removed on every path, and running code inside them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "netns/fixture.h"

namespace quillscan::netns {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The link-layer interfaces that the calling thread's namespace holds.
std::set<std::string> InterfaceNames() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        throw std::runtime_error("getifaddrs failed");
    }
    // Takes ownership only after the call succeeded, so the list is freed on return and also when
    // an insert below throws.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
    std::set<std::string> names;
    // getifaddrs yields one entry per address, so an interface with IPv4 and IPv6 addresses
    // appears several times. Keeping the AF_PACKET entries picks its link-layer entry, which
    // exists even without an IP address. ifa_addr may be null and has to be tested first.
    for (const ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_PACKET) {
            names.insert(entry->ifa_name);
        }
    }
    return names;
}

// Holds a copy of the name, because the libpcap list it comes from is freed before the caller sees
// the result.
struct CaptureDeviceInfo {
    std::string name;
    bool loopback = false;
};

// What libpcap lists from the calling thread.
std::vector<CaptureDeviceInfo> CaptureDevices() {
    std::array<char, PCAP_ERRBUF_SIZE> error{};
    pcap_if_t* first = nullptr;
    // Finding no device is a success with a null list: the loop below does not run and the result
    // is empty. Only a real failure throws, with libpcap's own text.
    if (pcap_findalldevs(&first, error.data()) != 0) {
        throw std::runtime_error(error.data());
    }
    const std::unique_ptr<pcap_if_t, decltype(&pcap_freealldevs)> list(first, &pcap_freealldevs);
    std::vector<CaptureDeviceInfo> devices;
    for (const pcap_if_t* device = first; device != nullptr; device = device->next) {
        devices.push_back({device->name, (device->flags & PCAP_IF_LOOPBACK) != 0});
    }
    return devices;
}

// The link type of a device once opened, or -1 when it does not open.
int OpenedLinkType(const std::string& name) {
    std::array<char, PCAP_ERRBUF_SIZE> error{};
    const std::unique_ptr<pcap_t, decltype(&pcap_close)> handle(
        pcap_create(name.c_str(), error.data()), &pcap_close);
    // Negative values are errors, while positive ones are warnings that leave a usable handle,
    // hence the test for less than zero. The -1 returned here differs from DLT_EN10MB, so a device
    // that does not open passes a check that it is not Ethernet and fails a check that it is.
    if (!handle || pcap_activate(handle.get()) < 0) {
        return -1;
    }
    return pcap_datalink(handle.get());
}

// One line of "ip -o link show" for an interface of a namespace.
std::string LinkLine(const std::string& namespaceName, const std::string& interfaceName) {
    const CommandResult result = RunCommand(
        {IpCommand().string(), "-n", namespaceName, "-o", "link", "show", interfaceName});
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a failure the
    // output is still returned, and the caller's matchers run on the error text.
    EXPECT_TRUE(result.ok()) << result.output;
    return result.output;
}

using Segment = NetnsTest;

TEST_F(Segment, JoinsTwoNamespacesWithAVethPairThatIsUp) {
    // Declared outside the block so that the names outlive the segment and can be looked up after
    // its destructor has run.
    std::string a;
    std::string b;
    {
        const VirtualSegment segment;
        a = segment.namespaceA();
        b = segment.namespaceB();
        EXPECT_NE(a, b);
        const std::string prefix = "qs-" + std::to_string(getpid()) + "-";
        EXPECT_TRUE(a.starts_with(prefix)) << a;
        EXPECT_TRUE(b.starts_with(prefix)) << b;
        EXPECT_THAT(ListNamespaces(), Contains(a));
        EXPECT_THAT(ListNamespaces(), Contains(b));

        const std::string lineA = LinkLine(a, "veth-a");
        EXPECT_THAT(lineA, HasSubstr("link/ether 02:00:00:00:00:01"));
        // The comma ties the match to the flag list, as in <BROADCAST,MULTICAST,UP,LOWER_UP>.
        // Neither "state UP" nor "LOWER_UP" contains ",UP", so this tests the administrative flag
        // itself.
        EXPECT_THAT(lineA, HasSubstr(",UP"));
        EXPECT_THAT(lineA, HasSubstr("link-netns " + b));  // its peer lives in B
        const std::string lineB = LinkLine(b, "veth-b");
        EXPECT_THAT(lineB, HasSubstr("link/ether 02:00:00:00:00:02"));
        EXPECT_THAT(lineB, HasSubstr(",UP"));
        EXPECT_THAT(lineB, HasSubstr("link-netns " + a));

        // The host's namespace never holds either end.
        EXPECT_THAT(InterfaceNames(), Not(Contains("veth-a")));
        EXPECT_THAT(InterfaceNames(), Not(Contains("veth-b")));
    }
    EXPECT_THAT(ListNamespaces(), Not(Contains(a)));
    EXPECT_THAT(ListNamespaces(), Not(Contains(b)));
}

TEST_F(Segment, SegmentsSideBySideAreIndependent) {
    // Both segments are alive at once and use the same interface names, which works because each
    // end sits in a namespace of its own.
    const VirtualSegment first;
    SegmentOptions options;
    options.addressA = {0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
    const VirtualSegment second(options);
    // A set drops duplicates, so a name shared by any two of the four ends would make the size
    // less than 4.
    const std::set<std::string> names = {first.namespaceA(), first.namespaceB(),
                                         second.namespaceA(), second.namespaceB()};
    EXPECT_EQ(names.size(), 4u);
    EXPECT_THAT(LinkLine(second.namespaceA(), "veth-a"), HasSubstr("02:00:00:00:01:01"));
    EXPECT_THAT(LinkLine(first.namespaceA(), "veth-a"), HasSubstr("02:00:00:00:00:01"));
}

// One set of options that must make the constructor throw. The name becomes the last part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct FailingSetupCase {
    const char* name;
    SegmentOptions options;
};

class SegmentSetupFailure : public NetnsTest,
                            public ::testing::WithParamInterface<FailingSetupCase> {};

TEST_P(SegmentSetupFailure, LeavesNoNamespaceBehind) {
    // When a constructor throws, the destructor of the unfinished object normally does not run, so
    // this covers a different cleanup path from the tests that destroy a complete segment.
    EXPECT_THROW(VirtualSegment{GetParam().options}, std::runtime_error);
    EXPECT_THAT(OwnNamespaces(), ::testing::IsEmpty());
}

SegmentOptions WithInterfaceA(std::string name) {
    SegmentOptions options;
    // Linux interface names hold at most 15 characters plus the terminating zero. The 25
    // characters passed by the test case are refused when the interface is set up.
    options.interfaceA = std::move(name);
    return options;
}

SegmentOptions WithInterfaceB(std::string name) {
    SegmentOptions options;
    options.interfaceB = std::move(name);
    return options;
}

SegmentOptions WithMulticastAddressB() {
    SegmentOptions options;
    // The lowest bit of the first byte marks a group address: 0x01 has it set, 0x02 does not.
    // Linux refuses such an address for an Ethernet device.
    options.addressB = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SegmentSetupFailure,
    ::testing::Values(
        FailingSetupCase{"InterfaceNameTooLongA", WithInterfaceA("a-name-too-long-for-linux")},
        FailingSetupCase{"InterfaceNameTooLongB", WithInterfaceB("b-name-too-long-for-linux")},
        FailingSetupCase{"MulticastAddress", WithMulticastAddressB()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Segment, AnExceptionInTheTestRemovesTheNamespaces) {
    // Filled inside the try block and read after it, since unwinding has destroyed the segment by
    // the time the handler is entered.
    std::vector<std::string> made;
    try {
        const VirtualSegment segment;
        made = {segment.namespaceA(), segment.namespaceB()};
        throw std::logic_error("a failing test");
    } catch (const std::logic_error&) {
    }
    // Without this the loop could run over an empty list and the test would pass having checked
    // nothing.
    ASSERT_EQ(made.size(), 2u);
    for (const std::string& name : made) {
        EXPECT_THAT(ListNamespaces(), Not(Contains(name)));
    }
}

// Namespaces made by hand for a test, deleted on every path.
class HandMadeNamespaces {
  public:
    HandMadeNamespaces() = default;
    // A copy would delete the same namespaces a second time.
    HandMadeNamespaces(const HandMadeNamespaces&) = delete;
    HandMadeNamespaces& operator=(const HandMadeNamespaces&) = delete;
    ~HandMadeNamespaces() {
        for (const std::string& name : names_) {
            (void)RunCommand({IpCommand().string(), "netns", "delete", name});
        }
    }
    void Add(const std::string& name) {
        // Noted before the command runs, so the destructor also tries to delete a namespace whose
        // creation failed partway. Deleting one that is already gone does no harm there, because
        // the result is discarded.
        names_.push_back(name);
        RunChecked({IpCommand().string(), "netns", "add", name});
    }

  private:
    std::vector<std::string> names_;
};

TEST_F(Segment, RemovesStaleNamespacesOfDeadProcessesOnly) {
    ChildProcess ended = ChildProcess::Start({"true"});
    // Waiting also reaps the child, so its pid no longer belongs to any process, not even a
    // zombie.
    ASSERT_EQ(ended.WaitForExit(20s), 0);
    ChildProcess running = ChildProcess::Start({"sleep", "1000"});

    HandMadeNamespaces handMade;
    const std::string stale = "qs-" + std::to_string(ended.pid()) + "-1";
    const std::string live = "qs-" + std::to_string(running.pid()) + "-1";
    // Not of the form qs-<pid>-<n>: not ours to judge.
    const std::string foreign = "qs-unrelated-" + std::to_string(getpid());
    handMade.Add(stale);
    handMade.Add(live);
    handMade.Add(foreign);
    // A program that the dead process left running in its namespace; once it
    // is ready, it is certainly in there.
    RunChecked({IpCommand().string(), "-n", stale, "link", "set", "lo", "up"});
    ChildProcess orphan = StartSimulator(stale, "lo", "QSTESTK", {});

    const VirtualSegment segment;
    // Constructing the segment above is what triggers the cleanup. The list is taken before
    // waiting for the orphan, so the wait cannot hide a removal that happened late.
    const std::vector<std::string> names = ListNamespaces();
    // ChildProcess reports death by a signal as 128 plus its number, here 128 + 9 = 137. An exit
    // by the program's own choice would give a different status.
    EXPECT_EQ(orphan.WaitForExit(20s), 128 + SIGKILL);
    EXPECT_THAT(names, Not(Contains(stale)));
    EXPECT_THAT(names, Contains(live));
    EXPECT_THAT(names, Contains(foreign));
}

TEST_F(Segment, IsolatedNamespaceHasNoEthernetDevice) {
    // Read before entering the namespace, because inside the lambda the same call would list the
    // isolated one.
    const std::set<std::string> hostInterfaces = InterfaceNames();
    const NetworkNamespace isolated;
    RunInNamespace(isolated.name(), [&] {
        EXPECT_EQ(InterfaceNames(), std::set<std::string>{"lo"});
        // libpcap, asked from this thread, must list this namespace's
        // devices and none of the host's.
        for (const CaptureDeviceInfo& device : CaptureDevices()) {
            SCOPED_TRACE(device.name);
            // Every namespace has its own "lo", so that name says nothing about where a device
            // belongs.
            if (device.name != "lo") {
                EXPECT_FALSE(hostInterfaces.contains(device.name));
            }
            if (!device.loopback) {
                // libpcap may also list pseudo-devices such as "any", which are not network
                // interfaces. They are allowed as long as they do not open as Ethernet.
                EXPECT_NE(OpenedLinkType(device.name), DLT_EN10MB);
            }
        }
    });
}

TEST_F(Segment, SideAListsItsOwnEndOnly) {
    const std::set<std::string> hostInterfaces = InterfaceNames();
    const VirtualSegment segment;
    RunInNamespace(segment.namespaceA(), [&] {
        EXPECT_EQ(InterfaceNames(), (std::set<std::string>{"lo", "veth-a"}));
        std::set<std::string> listed;
        for (const CaptureDeviceInfo& device : CaptureDevices()) {
            listed.insert(device.name);
            if (device.name != "lo") {
                EXPECT_FALSE(hostInterfaces.contains(device.name)) << device.name;
            }
        }
        // Contains rather than an exact set, since libpcap may add pseudo-devices to the real
        // interfaces checked above.
        EXPECT_THAT(listed, Contains("veth-a"));
        EXPECT_THAT(listed, Not(Contains("veth-b")));
        EXPECT_EQ(OpenedLinkType("veth-a"), DLT_EN10MB);
    });
}

TEST_F(Segment, RunInNamespaceThreadsInheritTheNamespace) {
    const VirtualSegment segment;
    std::promise<void> go;
    std::future<std::set<std::string>> laterNames;
    std::thread worker;

    const std::set<std::string> nestedNames = RunInNamespace(segment.namespaceA(), [&] {
        std::set<std::string> names;
        // A new thread starts in the network namespace of the thread that creates it. Joining
        // before names is read keeps the two from touching it at once.
        std::thread nested([&] { names = InterfaceNames(); });
        nested.join();
        // A thread that outlives RunInNamespace, as a capture worker does.
        std::packaged_task<std::set<std::string>()> task([&go] {
            // Holds the worker back until RunInNamespace has returned, so its list is taken after
            // the call is over. The promise is captured by reference and has to live until the
            // join.
            go.get_future().wait();
            return InterfaceNames();
        });
        // The future must be fetched before the task is moved into the thread.
        laterNames = task.get_future();
        worker = std::thread(std::move(task));
        return names;
    });
    EXPECT_THAT(nestedNames, Contains("veth-a"));
    // The caller stayed where it was.
    EXPECT_THAT(InterfaceNames(), Not(Contains("veth-a")));

    go.set_value();
    worker.join();
    EXPECT_THAT(laterNames.get(), Contains("veth-a"));
}

TEST_F(Segment, RunInNamespacePassesResultsAndExceptions) {
    const NetworkNamespace space;
    EXPECT_EQ(RunInNamespace(space.name(), [] { return std::string("result"); }), "result");
    // out_of_range is not a runtime_error, so the exact type must survive the way out and cannot
    // be confused with the error for a missing namespace below.
    EXPECT_THROW(RunInNamespace(space.name(), [] { throw std::out_of_range("inside"); }),
                 std::out_of_range);
    EXPECT_THROW(RunInNamespace("qs-no-such-namespace", [] {}), std::runtime_error);
}

}  // namespace
}  // namespace quillscan::netns
