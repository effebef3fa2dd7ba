// Running the system's network commands (`ip`) with argument vectors: no
// shell ever sees a string of ours.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillscan::netns {

struct CommandResult {
    // The exit status, or -1 when the program did not exit normally.
    int exitStatus = -1;
    // Standard output and standard error, interleaved.
    std::string output;

    [[nodiscard]] bool ok() const { return exitStatus == 0; }
};

// Runs the program `argv[0]` (a path, or a name looked up on PATH) with the
// rest as its arguments, with standard input from /dev/null, and waits for
// it. Throws std::system_error when it cannot be started.
CommandResult RunCommand(const std::vector<std::string>& argv);

// RunCommand, throwing std::runtime_error with the command and its output
// when it does not exit with 0.
void RunChecked(const std::vector<std::string>& argv);

// The path of a system program (ip, setpriv, setcap...): on PATH, or in
// /usr/sbin, /sbin, /usr/bin or /bin, which a user's PATH often lacks;
// nullopt when there is none.
[[nodiscard]] std::optional<std::filesystem::path> FindSystemProgram(const std::string& name);

// The path of the `ip` program of iproute2 (FindSystemProgram).
[[nodiscard]] std::optional<std::filesystem::path> FindIpCommand();

// FindIpCommand, throwing std::runtime_error when there is none.
[[nodiscard]] std::filesystem::path IpCommand();

}  // namespace quillscan::netns
