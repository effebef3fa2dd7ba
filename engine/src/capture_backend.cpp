/*
 * Divides the capture buffer budget among adapters and opens them one after another, with results
 * in the order of the names.
 */
#include "quillscan/capture_backend.h"

#include <algorithm>

namespace quillscan {

int SharedBufferBytes(int bufferBytes, std::size_t adapters) {
    // Counting zero adapters as one avoids dividing by zero.
    const std::size_t share = kCaptureBufferBudget / std::max<std::size_t>(1, adapters);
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
