// Starting programs with posix_spawn and owning the descriptors around them.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "quillscan/unique_fd.h"

namespace quillscan::netns::detail {

using UniqueFd = quillscan::UniqueFd;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// A pipe whose ends are closed on exec; throws std::system_error.
Pipe MakePipe();

// "NAME=value" entries of this process's environment, with `set` entries
// replacing or adding and `unset` names removed.
std::vector<std::string> MergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset);

struct SpawnRequest {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    // Become the standard input, output and error of the child.
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    // The child leads a process group of its own, so that it and anything
    // it starts can be signalled together.
    bool ownProcessGroup = false;
};

// Starts the program at argv[0] (a path, or a name looked up on PATH) with
// default signal handling, an empty signal mask and no other descriptors
// than the three standard ones. Throws std::system_error.
pid_t Spawn(const SpawnRequest& request);

// Waits for `pid` and returns its exit status, or -1 when it did not exit
// normally.
int WaitForExitStatus(pid_t pid);

}  // namespace quillscan::netns::detail
