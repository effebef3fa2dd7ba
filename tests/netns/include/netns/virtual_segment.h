// Two network namespaces joined by a veth pair: an Ethernet segment of its
// own for one test, with the system under test on side A and simulated
// devices on side B.
#pragma once

#include <string>

#include "netns/network_namespace.h"

namespace quillscan::netns {

struct SegmentOptions {
    std::string interfaceA = "veth-a";
    std::string interfaceB = "veth-b";
    MacAddress addressA = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    MacAddress addressB = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
    // Side A's IPv4 address and prefix, so that a scan that is not pinned
    // takes it for a usable adapter (the simulator's generated devices lie
    // in 10.0.0.0/16); empty for none.
    std::string ipv4A = "10.0.255.254/16";
};

// Namespace A holds `interfaceA` (address A), namespace B holds
// `interfaceB` (address B); the two are the ends of one veth pair and both
// are up; side A has the IPv4 address `ipv4A`. The interfaces are created directly in their
// namespaces, so the host's own namespace never sees them. Destruction removes both namespaces, and
// with them the pair.
class VirtualSegment {
  public:
    // Throws std::runtime_error when a step fails; whatever was made by then
    // is removed again.
    explicit VirtualSegment(SegmentOptions options = {});

    [[nodiscard]] const std::string& namespaceA() const { return a_.name(); }
    [[nodiscard]] const std::string& namespaceB() const { return b_.name(); }
    [[nodiscard]] const std::string& interfaceA() const { return options_.interfaceA; }
    [[nodiscard]] const std::string& interfaceB() const { return options_.interfaceB; }
    [[nodiscard]] const MacAddress& addressA() const { return options_.addressA; }
    [[nodiscard]] const MacAddress& addressB() const { return options_.addressB; }

  private:
    SegmentOptions options_;
    NetworkNamespace a_;
    NetworkNamespace b_;
};

// "02:00:00:00:00:01", as ip takes it.
[[nodiscard]] std::string FormatMacAddress(const MacAddress& address);

}  // namespace quillscan::netns
