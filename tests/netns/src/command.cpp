/*
 * Runs external programs to their end and finds them on disk. RunCommand gives the child /dev/null
 * as input and one pipe for both output streams, drains the pipe, and only then waits for the
 * status; RunChecked builds on it and turns a failed run into an exception. IpCommand goes through
 * FindIpCommand to FindSystemProgram and throws where those return nullopt.
 */
#include "netns/command.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "process_spawn.h"

namespace quillscan::netns {

CommandResult RunCommand(const std::vector<std::string>& argv) {
    detail::UniqueFd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.valid()) {
        throw std::system_error(errno, std::generic_category(), "/dev/null");
    }
    detail::Pipe output = detail::MakePipe();
    detail::SpawnRequest request;
    request.argv = argv;
    request.environment = detail::MergedEnvironment({}, {});
    request.stdinFd = devNull.get();
    request.stdoutFd = output.write.get();
    request.stderrFd = output.write.get();
    const pid_t pid = detail::Spawn(request);
    // A pipe reports end of file only after its last writer has closed, so while this copy stays
    // open the loop below would never see read return 0.
    output.write.Reset();

    CommandResult result;
    std::array<char, 4096> buffer{};
    for (;;) {
        // Output is drained before the wait: a child that fills the pipe blocks in write, and
        // would never exit if the parent were already in waitpid.
        const ssize_t count = read(output.read.get(), buffer.data(), buffer.size());
        if (count > 0) {
            result.output.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    result.exitStatus = detail::WaitForExitStatus(pid);
    return result;
}

void RunChecked(const std::vector<std::string>& argv) {
    const CommandResult result = RunCommand(argv);
    if (!result.ok()) {
        std::string command;
        for (const std::string& argument : argv) {
            command += (command.empty() ? "" : " ") + argument;
        }
        throw std::runtime_error(command + " failed with status " +
                                 std::to_string(result.exitStatus) + ": " + result.output);
    }
}

std::optional<std::filesystem::path> FindSystemProgram(const std::string& name) {
    std::string directories;
    if (const char* path = std::getenv("PATH")) {
        directories = path;
    }
    // The fixed directories follow PATH, so a match on PATH wins. When PATH is unset the string
    // begins with ':', and the empty piece before it is skipped below.
    directories += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::string_view rest = directories;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        // "/a::/b" yields "/a", "" and "/b"; after the last piece find returns npos, which empties
        // rest and ends the loop.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (directory.empty()) {
            continue;
        }
        const std::filesystem::path candidate = std::filesystem::path(directory) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> FindIpCommand() {
    return FindSystemProgram("ip");
}

std::filesystem::path IpCommand() {
    if (auto path = FindIpCommand()) {
        return *path;
    }
    throw std::runtime_error("the ip command of iproute2 is not installed");
}

}  // namespace quillscan::netns
