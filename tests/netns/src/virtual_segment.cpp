/*
 * Joins two network namespaces with a veth pair and formats MAC addresses for the ip command. The
 * constructor creates the pair first because the later commands name its ends, and brings both
 * ends up last, since a veth link has carrier only when both are up.
 */
#include "netns/virtual_segment.h"

#include <utility>

#include "netns/command.h"

namespace quillscan::netns {

VirtualSegment::VirtualSegment(SegmentOptions options) : options_(std::move(options)) {
    // a_ and b_ exist now; when a step below throws, their destructors
    // delete them, and the veth pair goes with them.
    const std::string ip = IpCommand().string();
    // Each end is created in its own namespace, so no later step has to move it.
    RunChecked({ip, "link", "add", options_.interfaceA, "netns", a_.name(), "address",
                FormatMacAddress(options_.addressA), "type", "veth", "peer", "name",
                options_.interfaceB, "netns", b_.name(), "address",
                FormatMacAddress(options_.addressB)});
    if (!options_.ipv4A.empty()) {
        RunChecked(
            {ip, "-n", a_.name(), "address", "add", options_.ipv4A, "dev", options_.interfaceA});
    }
    RunChecked({ip, "-n", a_.name(), "link", "set", options_.interfaceA, "up"});
    RunChecked({ip, "-n", b_.name(), "link", "set", options_.interfaceB, "up"});
}

std::string FormatMacAddress(const MacAddress& address) {
    std::string text;
    constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i > 0) {
            text += ':';
        }
        // The high four bits come first: 0xA5 gives "a5", and 0x05 keeps its zero as "05".
        text += kDigits[address[i] >> 4];
        text += kDigits[address[i] & 0x0F];
    }
    return text;
}

}  // namespace quillscan::netns
