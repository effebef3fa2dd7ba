// The capture helper's process, as the front end's backend keeps it: the
// three pipes, its start and its reaping (capture_helper_backend.cpp speaks
// the protocol over them), and the seam through which the backend has it
// started: by this process, or by the monitor (helper_monitor.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillscan/capture_helper_backend.h"
#include "quillscan/unique_fd.h"

namespace quillscan::capture_helper {

// The helper's process. Waiting for its end uses a pidfd, so that the wait
// can have a deadline; the child is reaped on every path.
class HelperProcess {
  public:
    // A helper that this process started, and reaps.
    HelperProcess(pid_t pid, std::chrono::milliseconds exitTimeout);
    // A helper that another process (the monitor) started and reaps: its end
    // is waited for, and it is killed, through `pidFd` alone, which cannot
    // name another process once the helper's number is reused.
    HelperProcess(UniqueFd pidFd, std::chrono::milliseconds exitTimeout);
    ~HelperProcess() { Reap(); }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Waits for the helper to exit, at most the exit timeout, and kills it
    // when it has not; then reaps it. The helper's descriptors must have been
    // closed first: that is what tells it to go.
    void Reap();

    // Reaps the helper if it has exited; true when it is gone.
    bool TryReap();

    // Readable once the helper has exited; -1 without one.
    [[nodiscard]] int pidFd() const { return pidFd_.get(); }

  private:
    [[nodiscard]] bool Exited() const;

    pid_t pid_;  // -1 for a helper that another process reaps
    UniqueFd pidFd_;
    std::chrono::milliseconds exitTimeout_;
};

// Helpers that were told to go (their pipes closed) but may not have exited
// yet. A stop does not wait for the helper's exit, which is a few
// milliseconds of process teardown; each is reaped at the next open once it
// has exited, and the rest, with the exit deadline, when the backend goes.
class Reaper {
  public:
    Reaper() = default;
    ~Reaper();
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    void Add(std::unique_ptr<HelperProcess> process) noexcept;
    void ReapExited();

  private:
    void ReapExitedLocked();

    std::mutex mutex_;
    std::vector<std::unique_ptr<HelperProcess>> pending_;
};

// The front end's ends of the three pipes, and the helper behind them.
struct HelperChannels {
    UniqueFd commands;  // written
    UniqueFd frames;    // read
    UniqueFd replies;   // read
    std::unique_ptr<HelperProcess> process;
};

// Starts the helper at `helper` on `interfaceName` with its three pipes;
// `bufferBytes` 0 leaves the helper its own buffer size. nullopt when the
// pipes cannot be had or the program cannot be started.
[[nodiscard]] std::optional<HelperChannels> SpawnHelper(const std::filesystem::path& helper,
                                                        const std::string& interfaceName,
                                                        int bufferBytes,
                                                        const CaptureHelperSettings& settings);

// How the backend has its helpers started. Launch starts one on
// `interfaceName` (a name IsInterfaceName takes) with its three pipes;
// `bufferBytes` 0 leaves the helper its own buffer size. nullopt when it
// could not be started. Safe to call from any thread.
class HelperLauncher {
  public:
    virtual ~HelperLauncher() = default;
    [[nodiscard]] virtual std::optional<HelperChannels> Launch(
        const std::string& interfaceName, int bufferBytes,
        const CaptureHelperSettings& settings) = 0;
};

// Starts the helper at `helper` from this process (SpawnHelper): the way of
// a front end that holds no right.
[[nodiscard]] std::shared_ptr<HelperLauncher> MakeDirectLauncher(std::filesystem::path helper);

// Writes all of `bytes`, never raising SIGPIPE: a helper that has gone away
// is a failed write.
[[nodiscard]] bool WriteAll(int fd, std::span<const std::uint8_t> bytes);

using Clock = std::chrono::steady_clock;

// What is left of the time to `deadline`, for poll: never below 0.
[[nodiscard]] int RemainingMs(Clock::time_point deadline);

}  // namespace quillscan::capture_helper
