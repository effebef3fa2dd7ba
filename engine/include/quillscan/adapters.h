// The machine's network adapters as the kernel reports them, which of them a
// scan uses when none is pinned, and whether a device's address lies in one
// of an adapter's IPv4 networks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillscan {

// An IPv4 network of an adapter: the adapter's own address and the length
// of its prefix (0 to 32). The address is in host byte order.
struct Ipv4Network {
    std::uint32_t address = 0;
    int prefixLength = 32;

    friend bool operator==(const Ipv4Network&, const Ipv4Network&) = default;
};

// What the kernel says of one interface.
struct Adapter {
    std::string name;
    bool up = false;        // administratively up
    bool running = false;   // up with a carrier
    bool ethernet = false;  // its link layer is Ethernet
    bool loopback = false;
    bool hardware = false;  // backed by a device (PCI, USB, virtio, ...)
    bool port = false;      // a port of a bridge or a bond
    std::vector<Ipv4Network> networks;

    friend bool operator==(const Adapter&, const Adapter&) = default;
};

// Whether a scan without a pinned adapter uses an adapter, and if not, the
// first rule that leaves it out, in the order they are checked.
enum class AdapterVerdict {
    Usable,
    Down,         // not up
    NoCarrier,    // up, but no cable or no peer
    NotEthernet,  // another link layer (tunnels, Wi-Fi monitors, ...)
    Loopback,
    Port,       // a port of a bridge or bond: the bridge or bond stands for it
    NoAddress,  // virtual and without IPv4 address: container plumbing
};

// The rule: up and running, Ethernet, not loopback, not a port of a bridge
// or bond, and backed by hardware or holding an IPv4 address.
[[nodiscard]] AdapterVerdict JudgeAdapter(const Adapter& adapter);
[[nodiscard]] inline bool IsUsable(const Adapter& adapter) {
    return JudgeAdapter(adapter) == AdapterVerdict::Usable;
}

// "usable", "down", "no carrier", "not Ethernet", "loopback",
// "bridge or bond port", "virtual, no IPv4 address".
[[nodiscard]] std::string_view VerdictText(AdapterVerdict verdict);

// Every interface of this network namespace, in the kernel's order, with
// its IPv4 networks: getifaddrs for flags, link type and addresses, sysfs
// for a device behind it and bridge or bond membership. nullopt when the
// kernel's list cannot be read. libpcap's pseudo-devices are not kernel
// interfaces and never appear.
[[nodiscard]] std::optional<std::vector<Adapter>> ReadAdapters();

// The address of a dotted IPv4 text: exactly four decimal numbers of 0 to
// 255, one to three digits each, separated by dots; nullopt for anything
// else.
[[nodiscard]] std::optional<std::uint32_t> ParseIpv4(std::string_view text);

// Whether the dotted IPv4 address `ipText` lies in one of `networks`: true
// when it does, false when it lies outside all of them (or there are none),
// nullopt when `ipText` is not a dotted IPv4 address.
[[nodiscard]] std::optional<bool> InSameSubnet(std::string_view ipText,
                                               std::span<const Ipv4Network> networks);

// "192.168.1.10/24".
[[nodiscard]] std::string NetworkText(const Ipv4Network& network);

}  // namespace quillscan
