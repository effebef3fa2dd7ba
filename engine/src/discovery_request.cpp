// The discovery request, kept apart from the reply's decryption so that
// quillscan-capture, which builds the request but never decrypts, links no
// cipher code.
#include <algorithm>
#include <array>
#include <cstdio>

#include "quillscan/frames.h"

namespace quillscan {

namespace {

constexpr HardwareAddress kPlaceholderAddress = {0x02, 0x02, 0x02, 0x02, 0x02, 0x02};

}  // namespace

Frame BuildDiscoveryRequest(const std::optional<HardwareAddress>& localHardwareAddress) {
    Frame request{};
    std::fill_n(request.begin(), 6, 0xFF);
    const HardwareAddress& source = localHardwareAddress.value_or(kPlaceholderAddress);
    std::copy(source.begin(), source.end(), request.begin() + 6);
    request[12] = 0x88;
    request[13] = 0x88;
    request[14] = 'P';
    request[15] = 'B';
    request[16] = 'X';
    request[17] = localHardwareAddress ? 'T' : 'F';
    request[18] = 0x00;
    request[19] = 0x05;
    return request;
}

std::string CaptureFilterText() {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "ether proto 0x%04x ", kDiscoveryEtherType);
    return text.data();
}

}  // namespace quillscan
