// quillscan-cli run as a child process on a test's segment (netns/
// child_process.h): an environment that chooses nothing but the key, and
// what it printed with its exit status.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "netns/child_process.h"

namespace quillscan::netns {

struct CliResult {
    std::optional<int> exitStatus;  // nullopt: it outlived the deadline
    std::string out;
    std::string err;
};

// A home of its own under `home`, `key` as the discovery key, and nothing
// of the caller's that would choose another key or an interface.
inline ChildOptions CliChildOptions(const std::filesystem::path& home, const char* key) {
    ChildOptions options;
    options.environment = {{"HOME", home.string()},
                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                           {"QUILLSCAN_DISCOVERY_KEY", key}};
    options.unsetEnvironment = {"QUILLSCAN_INTERFACE", "QUILLSCAN_DISCOVERY_KEY_FILE",
                                "CREDENTIALS_DIRECTORY"};
    return options;
}

// Waits for `child` to end, at most `deadline`, and takes what it printed.
inline CliResult FinishCli(ChildProcess& child, std::chrono::milliseconds deadline) {
    CliResult result;
    result.exitStatus = child.WaitForExit(deadline);
    result.out = child.StdoutText();
    result.err = child.StderrText();
    return result;
}

}  // namespace quillscan::netns
