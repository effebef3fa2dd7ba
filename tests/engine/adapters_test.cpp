// Which adapters a scan uses when none is pinned, and whether a device's
// address lies in an adapter's IPv4 networks.
#include "quillscan/adapters.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support/places.h"

namespace quillscan {
namespace {

// 192.168.1.10 and friends, written as the kernel's host-order numbers.
constexpr auto Address = test::Ipv4Address;

// ---------------------------------------------------------------------------
// Dotted IPv4 texts

struct ParseCase {
    // Printed when a case fails, because the cases carry no name of their own.
    const char* text;
    std::optional<std::uint32_t> address;
};

class ParseIpv4Test : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseIpv4Test, TakesExactlyFourDecimalNumbers) {
    EXPECT_EQ(ParseIpv4(GetParam().text), GetParam().address) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseIpv4Test,
    ::testing::Values(ParseCase{"192.168.1.10", Address(192, 168, 1, 10)}, ParseCase{"0.0.0.0", 0U},
                      ParseCase{"255.255.255.255", 0xFFFFFFFFU},
                      ParseCase{"010.001.000.009", Address(10, 1, 0, 9)},
                      ParseCase{"256.1.1.1", std::nullopt}, ParseCase{"1.2.3", std::nullopt},
                      ParseCase{"1.2.3.4.5", std::nullopt}, ParseCase{"1.2.3.4.", std::nullopt},
                      ParseCase{".1.2.3.4", std::nullopt}, ParseCase{"1..2.3", std::nullopt},
                      ParseCase{"1.2.3.0004", std::nullopt}, ParseCase{" 1.2.3.4", std::nullopt},
                      ParseCase{"1.2.3.4 ", std::nullopt}, ParseCase{"1.2.3.-4", std::nullopt},
                      ParseCase{"fe80::1", std::nullopt}, ParseCase{"", std::nullopt},
                      ParseCase{"UZ-TYPE", std::nullopt}));

// ---------------------------------------------------------------------------
// The subnet rule

struct SubnetCase {
    const char* name;
    const char* ip;
    // Empty for an adapter that has no IPv4 address.
    std::vector<Ipv4Network> networks;
    // Three outcomes: true and false answer the question, while an empty optional means that the
    // ip text is no IPv4 address.
    std::optional<bool> inside;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const SubnetCase& c, std::ostream* out) {
    *out << c.name;
}

class SubnetRule : public ::testing::TestWithParam<SubnetCase> {};

TEST_P(SubnetRule, ComparesTheDevicesAddressWithTheAdaptersNetworks) {
    EXPECT_EQ(InSameSubnet(GetParam().ip, GetParam().networks), GetParam().inside);
}

// The adapter's own address with its host part, not the network address 192.168.1.0. Both sides
// must therefore be masked before they are compared.
const Ipv4Network kHome{Address(192, 168, 1, 10), 24};

INSTANTIATE_TEST_SUITE_P(
    Cases, SubnetRule,
    ::testing::Values(
        SubnetCase{"Inside24", "192.168.1.77", {kHome}, true},
        SubnetCase{"NetworkAndBroadcastAddressesAreInside", "192.168.1.255", {kHome}, true},
        SubnetCase{"Outside24", "192.168.2.77", {kHome}, false},
        SubnetCase{"NoNetworksIsOutside", "192.168.1.77", {}, false},
        SubnetCase{"Slash32OnlyItself", "10.0.0.1", {{Address(10, 0, 0, 1), 32}}, true},
        SubnetCase{"Slash32NotTheNext", "10.0.0.2", {{Address(10, 0, 0, 1), 32}}, false},
        SubnetCase{"Slash31BothEnds", "10.0.0.0", {{Address(10, 0, 0, 1), 31}}, true},
        SubnetCase{"Slash31NotBeyond", "10.0.0.2", {{Address(10, 0, 0, 1), 31}}, false},
        SubnetCase{"Slash0Everything", "203.0.113.9", {{Address(10, 0, 0, 1), 0}}, true},
        SubnetCase{
            "SecondAddressOfTheAdapter", "172.16.5.5", {kHome, {Address(172, 16, 0, 1), 16}}, true},
        SubnetCase{"OutsideEveryAddressOfTheAdapter",
                   "172.17.5.5",
                   {kHome, {Address(172, 16, 0, 1), 16}},
                   false},
        SubnetCase{"NotAnAddressGetsNoMark", "not-an-ip", {kHome}, std::nullopt},
        SubnetCase{"NotAnAddressWithoutNetworks", "1.2.3", {}, std::nullopt},
        SubnetCase{"EmptyText", "", {kHome}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkText, IsDottedAddressAndPrefix) {
    EXPECT_EQ(NetworkText(kHome), "192.168.1.10/24");
    EXPECT_EQ(NetworkText({Address(10, 0, 255, 254), 16}), "10.0.255.254/16");
    EXPECT_EQ(NetworkText({0, 0}), "0.0.0.0/0");
}

// ---------------------------------------------------------------------------
// The usable-adapter rule

Adapter UsableHardware() {
    // The starting point of every rule case. Port, loopback and networks keep their defaults, so a
    // case shows only what differs from a plain network card without an address.
    Adapter adapter;
    adapter.name = "eth0";
    adapter.up = true;
    adapter.running = true;
    adapter.ethernet = true;
    adapter.hardware = true;
    return adapter;
}

struct RuleCase {
    const char* name;
    // A plain function pointer, so the lambdas in the cases cannot capture anything. It edits an
    // adapter built afresh for each case.
    void (*change)(Adapter&);
    AdapterVerdict verdict;
};

void PrintTo(const RuleCase& c, std::ostream* out) {
    *out << c.name;
}

class AdapterRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AdapterRule, GivesTheFirstReasonThatLeavesAnAdapterOut) {
    Adapter adapter = UsableHardware();
    GetParam().change(adapter);
    EXPECT_EQ(JudgeAdapter(adapter), GetParam().verdict);
    // Ties the yes-or-no answer to the verdict, so the two functions cannot drift apart.
    EXPECT_EQ(IsUsable(adapter), GetParam().verdict == AdapterVerdict::Usable);
    // Holds for Usable too: every verdict listed in the cases needs a text.
    EXPECT_FALSE(VerdictText(GetParam().verdict).empty());
}

// Several cases break more than one condition and so fix the order of the checks. Down wins over a
// missing carrier, a port and a non-Ethernet type, and Loopback wins over NotEthernet. An address
// is asked only of adapters without hardware, which is why the bridge passes and the veth does
// not. Neither hardware nor an address makes a port usable.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterRule,
    ::testing::Values(
        RuleCase{"HardwareWithoutAddress", [](Adapter&) {}, AdapterVerdict::Usable},
        RuleCase{"BridgeWithAddress",
                 [](Adapter& a) {
                     a.hardware = false;
                     a.networks = {{Address(172, 17, 0, 1), 16}};
                 },
                 AdapterVerdict::Usable},
        RuleCase{"VethWithoutAddress", [](Adapter& a) { a.hardware = false; },
                 AdapterVerdict::NoAddress},
        RuleCase{"Down",
                 [](Adapter& a) {
                     a.up = false;
                     a.running = false;
                 },
                 AdapterVerdict::Down},
        RuleCase{"NoCable", [](Adapter& a) { a.running = false; }, AdapterVerdict::NoCarrier},
        RuleCase{"Loopback",
                 [](Adapter& a) {
                     a.loopback = true;
                     a.ethernet = false;
                 },
                 AdapterVerdict::Loopback},
        RuleCase{"Tunnel", [](Adapter& a) { a.ethernet = false; }, AdapterVerdict::NotEthernet},
        RuleCase{"BridgePortWithHardware", [](Adapter& a) { a.port = true; }, AdapterVerdict::Port},
        RuleCase{"BondPortWithAddress",
                 [](Adapter& a) {
                     a.port = true;
                     a.networks = {kHome};
                 },
                 AdapterVerdict::Port},
        RuleCase{"DownComesBeforeEverythingElse",
                 [](Adapter& a) {
                     a.up = false;
                     a.port = true;
                     a.ethernet = false;
                 },
                 AdapterVerdict::Down}),
    [](const auto& info) { return std::string(info.param.name); });

// The kernel's own list: this namespace always has a loopback interface,
// which the rule leaves out.
TEST(ReadAdapters, ListsTheLoopbackInterfaceAndLeavesItOut) {
    const std::optional<std::vector<Adapter>> adapters = ReadAdapters();
    // Must stop the test here, because the loop below dereferences the optional.
    ASSERT_TRUE(adapters.has_value());
    // Without this flag, a list that lacks the loopback interface would pass the test unnoticed.
    bool sawLoopback = false;
    for (const Adapter& adapter : *adapters) {
        if (adapter.loopback) {
            sawLoopback = true;
            // Asks only whether it is usable, not for a certain verdict, so the check does not
            // depend on the interface being up.
            EXPECT_FALSE(IsUsable(adapter)) << adapter.name;
        }
        EXPECT_FALSE(adapter.name.empty());
    }
    EXPECT_TRUE(sawLoopback);
}

}  // namespace
}  // namespace quillscan
