// Starting programs with posix_spawn and owning the descriptors around them.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace quillscan::netns::detail {

// A file descriptor, closed with the object.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    void Reset();

  private:
    int fd_ = -1;
};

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
