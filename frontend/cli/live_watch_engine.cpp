/*
 * Passes a watch's calls on to the objects behind it: starting and stopping go to engine_, a
 * repeated request to link_, and waiting, reading and the limit to table_.
 */
#include "cli/watch_run.h"

#include <utility>

namespace quillscan::cli {

int LiveWatchEngine::StartDiscovery() {
    // Clearing comes before the start; afterwards it could drop what the new discovery had already
    // found.
    engine_.Clear();
    return engine_.StartDiscovery();
}

QString LiveWatchEngine::StartFailureCause() const {
    return engine_.StartFailureCause();
}

int LiveWatchEngine::ResendRequest() {
    return link_.ResendRequest();
}

bool LiveWatchEngine::WaitForMoreThan(std::size_t count, std::chrono::milliseconds timeout,
                                      std::stop_token stop) {
    return table_.WaitForMoreThan(count, timeout, std::move(stop));
}

std::vector<DeviceRecord> LiveWatchEngine::SnapshotFrom(std::size_t first) {
    return table_.SnapshotFrom(first);
}

bool LiveWatchEngine::limitReached() const {
    return table_.limitReached();
}

void LiveWatchEngine::StopDiscovery() {
    engine_.StopDiscovery();
}

}  // namespace quillscan::cli
