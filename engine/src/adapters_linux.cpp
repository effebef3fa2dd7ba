// The Linux reading of the adapters: getifaddrs and sysfs.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <string>
#include <utility>

#include "quillscan/adapters.h"

namespace quillscan {

namespace {

// Lets unique_ptr hand the whole list to freeifaddrs when ReadAdapters leaves, so entries must not
// be used after that.
struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const noexcept { freeifaddrs(list); }
};

// Any stat failure, not just a missing entry, reads as absent.
bool SysfsEntryExists(const std::string& name, const char* entry) {
    // The name comes from the kernel's own list and holds no '/'.
    const std::string path = "/sys/class/net/" + name + "/" + entry;
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Finds the adapter by name or appends a new one, so the result keeps first-seen order. The
// reference holds only until the next append, which may move the vector's elements.
Adapter& AdapterNamed(std::vector<Adapter>& adapters, const char* name) {
    const auto found =
        std::find_if(adapters.begin(), adapters.end(),
                     [name](const Adapter& adapter) { return adapter.name == name; });
    if (found != adapters.end()) {
        return *found;
    }
    Adapter adapter;
    adapter.name = name;
    adapters.push_back(std::move(adapter));
    return adapters.back();
}

}  // namespace

std::optional<std::vector<Adapter>> ReadAdapters() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        return std::nullopt;
    }
    const std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);

    // The link-layer entries come first, one per interface in the kernel's
    // order; the IPv4 addresses follow.
    std::vector<Adapter> adapters;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr) {
            continue;
        }
        // One interface can own several entries, such as a link-layer one and two IPv4 ones;
        // looking it up by name merges them into a single Adapter.
        Adapter& adapter = AdapterNamed(adapters, entry->ifa_name);
        adapter.up = (entry->ifa_flags & IFF_UP) != 0;
        adapter.running = adapter.up && (entry->ifa_flags & IFF_RUNNING) != 0;
        adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // The flags are taken before this check, so an interface without an address is still
        // listed.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            adapter.ethernet = link->sll_hatype == ARPHRD_ETHER;
        } else if (entry->ifa_addr->sa_family == AF_INET && entry->ifa_netmask != nullptr) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
            adapter.networks.push_back(
                {.address = ntohl(address->sin_addr.s_addr),
                 .prefixLength = std::popcount(ntohl(mask->sin_addr.s_addr))});
        }
    }
    // Done after the merge, so sysfs is asked once per adapter and not once per entry.
    for (Adapter& adapter : adapters) {
        adapter.hardware = SysfsEntryExists(adapter.name, "device");
        // The kernel shows brport for a bridge's member and bonding_slave for a bond's.
        adapter.port = SysfsEntryExists(adapter.name, "brport") ||
                       SysfsEntryExists(adapter.name, "bonding_slave");
    }
    return adapters;
}

}  // namespace quillscan
