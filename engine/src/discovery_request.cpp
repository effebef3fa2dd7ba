// The discovery request, kept apart from the reply's decryption so that
// quillscan-capture, which builds the request but never decrypts, links no
// cipher code.
#include <algorithm>
#include <array>
#include <cstdio>

#include "quillscan/frames.h"

namespace quillscan {

Frame BuildDiscoveryRequest(const std::optional<HardwareAddress>& localHardwareAddress) {
    Frame request{};
    std::fill_n(request.begin() + kDestinationRange.offset, kDestinationRange.length, 0xFF);
    const HardwareAddress& source = localHardwareAddress.value_or(kPlaceholderAddress);
    std::copy(source.begin(), source.end(), request.begin() + kSourceRange.offset);
    std::copy(kEtherTypeBytes.begin(), kEtherTypeBytes.end(),
              request.begin() + kEtherTypeRange.offset);
    std::copy(kProtocolMark.begin(), kProtocolMark.end(),
              request.begin() + kProtocolMarkRange.offset);
    request[kAddressFlagOffset] =
        localHardwareAddress ? kAddressFlagLocal : kAddressFlagPlaceholder;
    std::copy(kRequestMessageCode.begin(), kRequestMessageCode.end(),
              request.begin() + kMessageCodeRange.offset);
    return request;
}

std::string CaptureFilterText() {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "ether proto 0x%04x ", kDiscoveryEtherType);
    return text.data();
}

}  // namespace quillscan
