// Starting quillscan-uzsim, the simulated devices, on side B of a segment.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "netns/child_process.h"
#include "netns/virtual_segment.h"

namespace quillscan::netns {

// The quillscan-uzsim of this build.
[[nodiscard]] std::filesystem::path SimulatorPath();

// Runs quillscan-uzsim in `namespaceName` on `interfaceName`, with the key
// text `key` in QUILLSCAN_DISCOVERY_KEY and `arguments` after --interface,
// and waits until it prints "ready", i.e. captures. Throws
// std::runtime_error, with what the simulator wrote to standard error, when
// it is not ready within `readyTimeout`.
[[nodiscard]] ChildProcess StartSimulator(
    const std::string& namespaceName, const std::string& interfaceName, std::string_view key,
    const std::vector<std::string>& arguments,
    std::chrono::milliseconds readyTimeout = std::chrono::seconds(20));

// The same on side B of `segment`.
[[nodiscard]] ChildProcess StartSimulator(
    const VirtualSegment& segment, std::string_view key, const std::vector<std::string>& arguments,
    std::chrono::milliseconds readyTimeout = std::chrono::seconds(20));

}  // namespace quillscan::netns
