#include "quillscan/capture_backend.h"

#include <algorithm>

namespace quillscan {

int SharedBufferBytes(int bufferBytes, std::size_t adapters) {
    // libpcap rounds a ring up to whole blocks of whole frames, by about 2 %
    // (8 MiB asked for maps 8.1 MiB): the shares leave that much room.
    constexpr std::size_t kShared = kCaptureBufferBudget - kCaptureBufferBudget / 32;
    const std::size_t share = kShared / std::max<std::size_t>(1, adapters);
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(bufferBytes), share));
}

std::vector<OpenResult> CaptureBackend::OpenEach(const std::vector<std::string>& names) {
    std::vector<OpenResult> results;
    results.reserve(names.size());
    for (const std::string& name : names) {
        results.push_back(Open(name));
    }
    return results;
}

}  // namespace quillscan
