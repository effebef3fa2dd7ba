// Opening a live capture with libpcap, as every capture of the project is
// opened: by the in-process backend and by quillscan-capture alike.
#pragma once

#include <string>

#include "quillscan/capture_backend.h"
#include "quillscan/pcap_resources.h"

namespace quillscan {

struct LiveCapture {
    PcapPtr pcap;  // null on failure
    OpenError error = OpenError::None;
};

// Creates and activates a promiscuous capture on `name` with `settings`,
// raising the capture right just around the activation when it is
// permitted. The library's error texts are neither shown nor kept.
[[nodiscard]] LiveCapture OpenLiveCapture(const std::string& name, const LibpcapSettings& settings);

}  // namespace quillscan
