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

struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const noexcept { freeifaddrs(list); }
};

bool SysfsEntryExists(const std::string& name, const char* entry) {
    // The name comes from the kernel's own list and holds no '/'.
    const std::string path = "/sys/class/net/" + name + "/" + entry;
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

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

AdapterVerdict JudgeAdapter(const Adapter& adapter) {
    if (!adapter.up) {
        return AdapterVerdict::Down;
    }
    if (!adapter.running) {
        return AdapterVerdict::NoCarrier;
    }
    if (adapter.loopback) {
        return AdapterVerdict::Loopback;
    }
    if (!adapter.ethernet) {
        return AdapterVerdict::NotEthernet;
    }
    if (adapter.port) {
        return AdapterVerdict::Port;
    }
    if (!adapter.hardware && adapter.networks.empty()) {
        return AdapterVerdict::NoAddress;
    }
    return AdapterVerdict::Usable;
}

std::string_view VerdictText(AdapterVerdict verdict) {
    switch (verdict) {
        case AdapterVerdict::Usable:
            return "usable";
        case AdapterVerdict::Down:
            return "down";
        case AdapterVerdict::NoCarrier:
            return "no carrier";
        case AdapterVerdict::NotEthernet:
            return "not Ethernet";
        case AdapterVerdict::Loopback:
            return "loopback";
        case AdapterVerdict::Port:
            return "bridge or bond port";
        case AdapterVerdict::NoAddress:
            return "virtual, no IPv4 address";
    }
    return "unknown";
}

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
        Adapter& adapter = AdapterNamed(adapters, entry->ifa_name);
        adapter.up = (entry->ifa_flags & IFF_UP) != 0;
        adapter.running = adapter.up && (entry->ifa_flags & IFF_RUNNING) != 0;
        adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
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
    for (Adapter& adapter : adapters) {
        adapter.hardware = SysfsEntryExists(adapter.name, "device");
        adapter.port = SysfsEntryExists(adapter.name, "brport") ||
                       SysfsEntryExists(adapter.name, "bonding_slave");
    }
    return adapters;
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    std::uint32_t address = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') {
                return std::nullopt;
            }
            ++at;
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 255) {
            return std::nullopt;
        }
        address = (address << 8) | value;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    return address;
}

std::optional<bool> InSameSubnet(std::string_view ipText, std::span<const Ipv4Network> networks) {
    const std::optional<std::uint32_t> address = ParseIpv4(ipText);
    if (!address) {
        return std::nullopt;
    }
    return std::any_of(networks.begin(), networks.end(), [&](const Ipv4Network& network) {
        const int length = std::clamp(network.prefixLength, 0, 32);
        const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
        return (*address & mask) == (network.address & mask);
    });
}

std::string NetworkText(const Ipv4Network& network) {
    const std::uint32_t a = network.address;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
           std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff) + "/" +
           std::to_string(network.prefixLength);
}

}  // namespace quillscan
