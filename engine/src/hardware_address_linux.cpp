/*
 * Finds the link-layer address of a named interface by walking the system's interface list to its
 * packet-family entry.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "quillscan/hardware_address.h"

namespace quillscan {

std::optional<HardwareAddress> HardwareAddressOfInterface(const std::string& name) {
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0) {
        return std::nullopt;
    }
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(first, &freeifaddrs);

    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        // An interface has one entry per address and an entry may carry none, so the null test
        // must come before the family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            entry->ifa_name == nullptr || name != entry->ifa_name) {
            continue;
        }
        sockaddr_ll link{};
        std::memcpy(&link, entry->ifa_addr, sizeof link);
        HardwareAddress address{};
        // A shorter address ends the search with an empty result instead of being padded with
        // zeros.
        if (link.sll_halen < address.size()) {
            return std::nullopt;
        }
        std::copy_n(link.sll_addr, address.size(), address.begin());
        return address;
    }
    return std::nullopt;
}

}  // namespace quillscan
