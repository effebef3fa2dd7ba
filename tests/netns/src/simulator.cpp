/*
 * Starts the simulator program in a network namespace and returns it once it has reported that it
 * is ready. One StartSimulator builds the command line, starts the child and waits for its "ready"
 * line; the other picks side B of a VirtualSegment and calls the first.
 */
#include "netns/simulator.h"

#include <stdexcept>

namespace quillscan::netns {

std::filesystem::path SimulatorPath() {
    return QUILLSCAN_UZSIM_PATH;
}

ChildProcess StartSimulator(const std::string& namespaceName, const std::string& interfaceName,
                            std::string_view key, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds readyTimeout) {
    std::vector<std::string> argv = {SimulatorPath().string(), "--interface", interfaceName};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    // Passing the key through the environment keeps it out of the argument list, which process
    // listings show.
    options.environment.emplace_back("QUILLSCAN_DISCOVERY_KEY", std::string(key));
    ChildProcess simulator = ChildProcess::StartInNamespace(namespaceName, argv, options);
    if (!simulator.WaitForLine("ready", readyTimeout)) {
        simulator.Terminate();
        throw std::runtime_error("quillscan-uzsim did not get ready: " + simulator.StderrText());
    }
    return simulator;
}

ChildProcess StartSimulator(const VirtualSegment& segment, std::string_view key,
                            const std::vector<std::string>& arguments,
                            std::chrono::milliseconds readyTimeout) {
    return StartSimulator(segment.namespaceB(), segment.interfaceB(), key, arguments, readyTimeout);
}

}  // namespace quillscan::netns
