// The adapter rule and the subnet arithmetic: portable, apart from the
// reading of the kernel's list (adapters_linux.cpp).
#include <algorithm>
#include <string>

#include "quillscan/adapters.h"

namespace quillscan {

// Judges adapters and does the IPv4 arithmetic on plain values, keeping no state. The first check
// that fails gives the verdict, so a loopback that is down is reported as Down. ParseIpv4 turns
// text into a number with the first part in the top byte, the form InSameSubnet masks and
// NetworkText prints.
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
    // A hardware adapter passes without an address; only a virtual one needs at least one network.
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
        // Stopping after three digits keeps the value at 999 or less; a fourth digit then fails
        // the dot or end check.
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

// Absent means the text is no IPv4 address; false means it is one but lies in none of the
// networks, as with an empty list.
std::optional<bool> InSameSubnet(std::string_view ipText, std::span<const Ipv4Network> networks) {
    const std::optional<std::uint32_t> address = ParseIpv4(ipText);
    if (!address) {
        return std::nullopt;
    }
    return std::any_of(networks.begin(), networks.end(), [&](const Ipv4Network& network) {
        const int length = std::clamp(network.prefixLength, 0, 32);
        // Shifting 32 bits by 32 is undefined, so length 0 gets its own mask, which matches every
        // address. Length 24 gives 0xFFFFFF00.
        const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
        return (*address & mask) == (network.address & mask);
    });
}

// The prefix length is printed as stored, without the clamping InSameSubnet applies.
std::string NetworkText(const Ipv4Network& network) {
    const std::uint32_t a = network.address;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
           std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff) + "/" +
           std::to_string(network.prefixLength);
}

}  // namespace quillscan
