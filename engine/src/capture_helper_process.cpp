#include "capture_helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "quillscan/capture_helper_protocol.h"

namespace quillscan::capture_helper {

namespace {

// The front end's descriptors are kept clear of 0 to 3, which the helper's
// own get, so that no dup2 in the child can land on a descriptor that still
// has to be moved.
constexpr int kLowestParentFd = 10;
// Enough for a burst of a few thousand frames while the worker catches up;
// the helper's capture buffer holds the rest. Larger than an unprivileged
// process may ask for is refused, and then the default stays.
constexpr int kFramePipeBytes = 1024 * 1024;

UniqueFd MoveUp(int fd) {
    UniqueFd original(fd);
    return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, kLowestParentFd));
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::optional<Pipe> MakePipe() {
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    Pipe pipe{MoveUp(fds[0]), MoveUp(fds[1])};
    if (!pipe.read.valid() || !pipe.write.valid()) {
        return std::nullopt;
    }
    return pipe;
}

}  // namespace

// Writes all of `bytes`. A helper that has gone away must not end this
// process with SIGPIPE, so the signal is blocked on this thread for the
// write, and one that the write raised is taken before it is unblocked.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    bool ok = true;
    bool broken = false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            broken = errno == EPIPE;
            ok = false;
            break;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    if (broken && sigismember(&before, SIGPIPE) == 0) {
        const timespec now{};
        while (sigtimedwait(&pipeSignal, nullptr, &now) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

HelperProcess::HelperProcess(pid_t pid, std::chrono::milliseconds exitTimeout)
    : pid_(pid),
      pidFd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))),
      exitTimeout_(exitTimeout) {}

HelperProcess::HelperProcess(UniqueFd pidFd, std::chrono::milliseconds exitTimeout)
    : pid_(-1), pidFd_(std::move(pidFd)), exitTimeout_(exitTimeout) {}

bool HelperProcess::Exited() const {
    pollfd exited{pidFd_.get(), POLLIN, 0};
    while (poll(&exited, 1, 0) < 0 && errno == EINTR) {
    }
    return exited.revents != 0;
}

void HelperProcess::Reap() {
    if (pid_ <= 0 && !pidFd_.valid()) {
        return;
    }
    bool exited = false;
    if (pidFd_.valid()) {
        pollfd readable{pidFd_.get(), POLLIN, 0};
        const Clock::time_point deadline = Clock::now() + exitTimeout_;
        while (poll(&readable, 1, RemainingMs(deadline)) < 0 && errno == EINTR) {
        }
        exited = readable.revents != 0;
    }
    // Without a pidfd (an old kernel) there is nothing to wait on with a
    // deadline.
    if (!exited) {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
        } else {
            syscall(SYS_pidfd_send_signal, pidFd_.get(), SIGKILL, nullptr, 0);
        }
    }
    // Another's child is left to its parent (the monitor) to reap.
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    pidFd_.Reset();
}

bool HelperProcess::TryReap() {
    if (pid_ <= 0) {
        if (pidFd_.valid() && !Exited()) {
            return false;
        }
        pidFd_.Reset();
        return true;
    }
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
        pid_ = -1;
        pidFd_.Reset();
        return true;
    }
    return false;
}

Reaper::~Reaper() {
    for (const std::unique_ptr<HelperProcess>& process : pending_) {
        process->Reap();
    }
}

void Reaper::Add(std::unique_ptr<HelperProcess> process) noexcept {
    const std::lock_guard lock(mutex_);
    ReapExitedLocked();
    if (process->TryReap()) {
        return;
    }
    try {
        pending_.push_back(std::move(process));
    } catch (...) {
        // No room to keep it: wait for it here instead.
        process->Reap();
    }
}

void Reaper::ReapExited() {
    const std::lock_guard lock(mutex_);
    ReapExitedLocked();
}

void Reaper::ReapExitedLocked() {
    std::erase_if(pending_,
                  [](const std::unique_ptr<HelperProcess>& process) { return process->TryReap(); });
}

std::optional<HelperChannels> SpawnHelper(const std::filesystem::path& helper,
                                          const std::string& interfaceName,
                                          int bufferBytes,  // 0: the helper's own
                                          const CaptureHelperSettings& settings) {
    std::optional<Pipe> commands = MakePipe();
    std::optional<Pipe> frames = MakePipe();
    std::optional<Pipe> replies = MakePipe();
    if (!commands || !frames || !replies) {
        return std::nullopt;
    }
    fcntl(frames->write.get(), F_SETPIPE_SZ, kFramePipeBytes);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands->read.get(), kCommandFd);
    posix_spawn_file_actions_adddup2(&actions, frames->write.get(), kFrameFd);
    posix_spawn_file_actions_adddup2(&actions, replies->write.get(), kReplyFd);

    // The helper starts with no blocked signals and default actions (the
    // command line blocks its stop signals, and ignores SIGPIPE), in a
    // process group of its own, so that Ctrl+C in a terminal goes to the
    // front end, which then stops the helper itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::string program = helper.string();
    std::string option = "--interface";
    std::string name = interfaceName;
    std::string bufferOption = "--buffer-size";
    std::string bufferSize = std::to_string(bufferBytes);
    std::array<char*, 6> argv{program.data(), option.data(), name.data(),
                              nullptr,        nullptr,       nullptr};
    if (bufferBytes > 0) {
        argv[3] = bufferOption.data();
        argv[4] = bufferSize.data();
    }
    // The helper needs nothing from the environment, and gets nothing.
    std::array<char*, 1> envp{nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::nullopt;
    }
    return HelperChannels{std::move(commands->write), std::move(frames->read),
                          std::move(replies->read),
                          std::make_unique<HelperProcess>(pid, settings.exitTimeout)};
}

}  // namespace quillscan::capture_helper

namespace quillscan::capture_helper {

namespace {

class DirectLauncher final : public HelperLauncher {
  public:
    explicit DirectLauncher(std::filesystem::path helper) : helper_(std::move(helper)) {}

    std::optional<HelperChannels> Launch(const std::string& interfaceName, int bufferBytes,
                                         const CaptureHelperSettings& settings) override {
        return SpawnHelper(helper_, interfaceName, bufferBytes, settings);
    }

  private:
    std::filesystem::path helper_;
};

}  // namespace

std::shared_ptr<HelperLauncher> MakeDirectLauncher(std::filesystem::path helper) {
    return std::make_shared<DirectLauncher>(std::move(helper));
}

}  // namespace quillscan::capture_helper
