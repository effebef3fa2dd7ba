// The simulator's run: capture discovery requests on one interface and send
// each one its answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "uzsim/answer_plan.h"

namespace quillscan::uzsim {

struct SimulatorOptions {
    std::string interfaceName;
    KeyMaterial key{};
    std::vector<SimulatedDevice> devices;
    AnswerPlan plan;
    // Pause before each frame; zero sends back to back.
    std::chrono::milliseconds delay{0};
    // Stop after answering this many requests; run until a signal otherwise.
    std::optional<std::size_t> exitAfterRequests;
    // Where the first request seen is written, byte for byte.
    std::optional<std::filesystem::path> recordRequest;
};

// Runs until SIGINT or SIGTERM, or until exitAfterRequests requests are
// answered. Writes "ready" to `out` once capturing, and one line per
// answered request. Returns the process exit status; errors go to `err`.
int RunSimulator(const SimulatorOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quillscan::uzsim
