// The adapters a scan captured on, for the tests of where devices answered:
// eth1 on 192.168.1.0/24 with a second network 10.0.0.0/8, and eth2 without
// any IPv4 address.
#pragma once

#include <cstdint>
#include <vector>

#include "quillscan/adapters.h"

namespace quillscan::test {

// a.b.c.d in host byte order, as Ipv4Network holds it.
constexpr std::uint32_t Ipv4Address(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24U) | (b << 16U) | (c << 8U) | d;
}

inline const std::vector<Adapter> kScannedAdapters{
    {.name = "eth1",
     .up = true,
     .running = true,
     .ethernet = true,
     .hardware = true,
     .networks = {{Ipv4Address(192, 168, 1, 10), 24}, {Ipv4Address(10, 0, 0, 1), 8}}},
    {.name = "eth2",
     .up = true,
     .running = true,
     .ethernet = true,
     .hardware = true,
     .networks = {}},
};

}  // namespace quillscan::test
