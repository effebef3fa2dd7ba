#include "quillscan/capture_helper_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hardware_address.h"
#include "quillscan/capture_helper_protocol.h"
#include "quillscan/unique_fd.h"

namespace quillscan {

namespace capture_helper {
namespace {

using Clock = std::chrono::steady_clock;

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

// The helper's process. Waiting for its end uses a pidfd, so that the wait
// can have a deadline; the child is reaped on every path.
class HelperProcess {
  public:
    HelperProcess(pid_t pid, std::chrono::milliseconds exitTimeout)
        : pid_(pid),
          pidFd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))),
          exitTimeout_(exitTimeout) {}
    ~HelperProcess() { Reap(); }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Waits for the helper to exit, at most the exit timeout, and kills it
    // when it has not; then reaps it. The helper's descriptors must have been
    // closed first: that is what tells it to go.
    void Reap() {
        if (pid_ <= 0) {
            return;
        }
        if (pidFd_.valid()) {
            pollfd exited{pidFd_.get(), POLLIN, 0};
            const Clock::time_point deadline = Clock::now() + exitTimeout_;
            while (poll(&exited, 1, RemainingMs(deadline)) < 0 && errno == EINTR) {
            }
            if (exited.revents == 0) {
                kill(pid_, SIGKILL);
            }
        } else {
            // No pidfd (an old kernel): nothing to wait on with a deadline.
            kill(pid_, SIGKILL);
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    // Reaps the helper if it has exited; true when it is gone.
    bool TryReap() {
        if (pid_ <= 0) {
            return true;
        }
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            pid_ = -1;
            return true;
        }
        return false;
    }

  private:
    pid_t pid_;
    UniqueFd pidFd_;
    std::chrono::milliseconds exitTimeout_;
};

// Helpers that were told to go (their pipes closed) but may not have exited
// yet. A stop does not wait for the helper's exit, which is a few
// milliseconds of process teardown; each is reaped at the next open once it
// has exited, and the rest, with the exit deadline, when the backend goes.
class Reaper {
  public:
    ~Reaper() {
        for (const std::unique_ptr<HelperProcess>& process : pending_) {
            process->Reap();
        }
    }

    void Add(std::unique_ptr<HelperProcess> process) noexcept {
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

    void ReapExited() {
        const std::lock_guard lock(mutex_);
        ReapExitedLocked();
    }

  private:
    void ReapExitedLocked() {
        std::erase_if(pending_, [](const std::unique_ptr<HelperProcess>& process) {
            return process->TryReap();
        });
    }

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

// Reads the one reply that the helper owes, within `timeout`; nullopt when
// it does not come whole, or breaks the protocol.
std::optional<std::vector<std::uint8_t>> ReadReply(int fd, MessageType expected,
                                                   std::chrono::milliseconds timeout) {
    MessageReader reader(Channel::Replies);
    const Clock::time_point deadline = Clock::now() + timeout;
    // Replies come one at a time, each asked for: read no further than the
    // header and then the payload, so that nothing of a later one is taken.
    std::array<std::uint8_t, kHeaderLength + kMaxPayload> bytes{};
    std::size_t have = 0;
    std::size_t want = kHeaderLength;
    while (true) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        const ssize_t got = ::read(fd, bytes.data() + have, want - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        have += static_cast<std::size_t>(got);
        if (have < want) {
            continue;
        }
        if (want == kHeaderLength) {
            want += (std::size_t{bytes[1]} << 8) | bytes[2];
            if (want > bytes.size()) {
                return std::nullopt;
            }
            if (want > have) {
                continue;
            }
        }
        std::size_t offset = 0;
        const std::optional<Message> message =
            reader.Next(std::span<const std::uint8_t>(bytes.data(), have), &offset);
        if (!message || message->type != expected) {
            return std::nullopt;
        }
        return std::vector<std::uint8_t>(message->payload.begin(), message->payload.end());
    }
}

class HelperHandle final : public CaptureHandle {
  public:
    HelperHandle(HelperChannels channels, const OpenedReply& opened,
                 std::chrono::milliseconds replyTimeout, std::shared_ptr<Reaper> reaper)
        : channels_(std::move(channels)),
          reaper_(std::move(reaper)),
          filterInstalled_(opened.filterInstalled),
          replyTimeout_(replyTimeout),
          wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          buffer_(64 * 1024) {}

    ~HelperHandle() override {
        // Closing its pipes tells the helper to go: its command pipe ends,
        // and writing a frame fails.
        channels_.commands.Reset();
        channels_.frames.Reset();
        channels_.replies.Reset();
        reaper_->Add(std::move(channels_.process));
    }
    HelperHandle(const HelperHandle&) = delete;
    HelperHandle& operator=(const HelperHandle&) = delete;

    // The helper opens Ethernet adapters only.
    bool IsEthernet() const override { return true; }

    // The helper installs the one filter there is itself, before it reads a
    // frame; this tells whether it could.
    bool SetFilter(const std::string& /*filter*/) override { return filterInstalled_; }

    void Loop(const FrameHandler& onFrame) override {
        MessageReader reader(Channel::Frames);
        std::array<pollfd, 2> waits{pollfd{channels_.frames.get(), POLLIN, 0},
                                    pollfd{wake_.get(), POLLIN, 0}};
        while (true) {
            if (poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (waits[1].revents != 0) {
                // A break request is used up by the loop that it ends.
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t taken = ::read(wake_.get(), &count, sizeof count);
                return;
            }
            const ssize_t got = ::read(channels_.frames.get(), buffer_.data(), buffer_.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                return;  // the helper has ended
            }
            const std::span<const std::uint8_t> bytes(buffer_.data(),
                                                      static_cast<std::size_t>(got));
            std::size_t offset = 0;
            while (const std::optional<Message> message = reader.Next(bytes, &offset)) {
                if (message->type == MessageType::Ended) {
                    return;
                }
                onFrame(message->payload);
            }
            if (reader.fault() != MessageReader::Fault::None) {
                return;  // a helper that breaks the protocol is not listened to
            }
        }
    }

    void BreakLoop() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }

    bool Send(std::span<const std::uint8_t> frame) override {
        if (frame.size() != kFrameSize) {
            return false;
        }
        const std::lock_guard lock(sendMutex_);
        std::vector<std::uint8_t> message;
        AppendMessage(message, MessageType::Send, frame);
        if (!WriteAll(channels_.commands.get(), message)) {
            return false;
        }
        const std::optional<std::vector<std::uint8_t>> result =
            ReadReply(channels_.replies.get(), MessageType::SendResult, replyTimeout_);
        return result && result->size() == 1 && (*result)[0] == 0;
    }

  private:
    HelperChannels channels_;
    std::shared_ptr<Reaper> reaper_;
    bool filterInstalled_;
    std::chrono::milliseconds replyTimeout_;
    UniqueFd wake_;
    std::vector<std::uint8_t> buffer_;
    std::mutex sendMutex_;
};

class HelperBackend final : public CaptureBackend {
  public:
    HelperBackend(std::filesystem::path helper, CaptureHelperSettings settings)
        : helper_(std::move(helper)), settings_(settings), threads_(MakeLibpcapBackend()) {}

    std::optional<std::vector<Adapter>> ListAdapters() override { return ReadAdapters(); }

    OpenResult Open(const std::string& name) override {
        std::vector<OpenResult> opened = OpenEach({name});
        return std::move(opened.front());
    }

    // Every helper is started before any is waited for, so that opening
    // many adapters costs about one helper's start, not one per adapter.
    std::vector<OpenResult> OpenEach(const std::vector<std::string>& names) override {
        reportedAddresses_.clear();
        reaper_->ReapExited();
        // The helper's own buffer size is the full one; a share is passed
        // only when several captures share the budget (0: none passed).
        const int full = LibpcapSettings{}.bufferBytes;
        const int share = SharedBufferBytes(full, names.size());
        const int bufferBytes = share < full ? std::max(share, kMinHelperBufferBytes) : 0;

        std::vector<std::optional<HelperChannels>> spawned;
        spawned.reserve(names.size());
        for (const std::string& name : names) {
            // libpcap's pseudo-devices with long names, or no interface at
            // all: the helper would refuse it.
            spawned.push_back(IsInterfaceName(name)
                                  ? SpawnHelper(helper_, name, bufferBytes, settings_)
                                  : std::nullopt);
        }
        std::vector<OpenResult> results;
        results.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            results.push_back(AwaitOpened(names[i], spawned[i]));
        }
        return results;
    }

    // The helper builds the request from the address it found itself, and
    // sends no other: the request must carry exactly that address.
    std::optional<HardwareAddress> LookUpHardwareAddress(const std::string& name) override {
        if (const auto reported = reportedAddresses_.find(name);
            reported != reportedAddresses_.end()) {
            return reported->second;
        }
        return HardwareAddressOfInterface(name);
    }

    std::optional<std::thread> StartThread(std::function<void()> body) override {
        return threads_->StartThread(std::move(body));
    }

  private:
    // The helper's answer to its start: a handle when its capture opened.
    OpenResult AwaitOpened(const std::string& name, std::optional<HelperChannels>& channels) {
        if (!IsInterfaceName(name)) {
            return {nullptr, OpenError::NotFound};
        }
        if (!channels) {
            return {nullptr, OpenError::HelperMissing};
        }
        const std::optional<std::vector<std::uint8_t>> payload =
            ReadReply(channels->replies.get(), MessageType::Opened, settings_.replyTimeout);
        const std::optional<OpenedReply> opened = payload ? DecodeOpened(*payload) : std::nullopt;
        if (!opened) {
            // It did not start (not executable, not a helper, killed), or it
            // said nothing that makes sense.
            CloseAndReap(*channels);
            return {nullptr, OpenError::HelperMissing};
        }
        switch (opened->status) {
            case OpenStatus::Opened:
                break;
            case OpenStatus::PermissionDenied:
                CloseAndReap(*channels);
                return {nullptr, OpenError::PermissionDenied};
            case OpenStatus::NotFound:
            case OpenStatus::NotEthernet:
                CloseAndReap(*channels);
                return {nullptr, OpenError::NotFound};
        }
        reportedAddresses_[name] = opened->hardwareAddress;
        return {std::make_unique<HelperHandle>(std::move(*channels), *opened,
                                               settings_.replyTimeout, reaper_),
                OpenError::None};
    }

    static void CloseAndReap(HelperChannels& channels) {
        channels.commands.Reset();
        channels.frames.Reset();
        channels.replies.Reset();
        channels.process->Reap();
    }

    std::filesystem::path helper_;
    CaptureHelperSettings settings_;
    // Starts the workers' threads as the in-process backend does.
    std::unique_ptr<CaptureBackend> threads_;
    // Shared with the handles, which may outlive the backend.
    std::shared_ptr<Reaper> reaper_ = std::make_shared<Reaper>();
    // The addresses that the helpers of the last OpenEach found.
    std::map<std::string, std::optional<HardwareAddress>> reportedAddresses_;
};

}  // namespace
}  // namespace capture_helper

std::filesystem::path CaptureHelperBeside(const std::filesystem::path& program) {
    return (program.parent_path() / ".." / "lib" / "quillscan" / "quillscan-capture")
        .lexically_normal();
}

std::optional<std::filesystem::path> CaptureHelperOfThisProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        return std::nullopt;
    }
    return CaptureHelperBeside(self);
}

std::unique_ptr<CaptureBackend> MakeCaptureHelperBackend(std::filesystem::path helper,
                                                         CaptureHelperSettings settings) {
    return std::make_unique<capture_helper::HelperBackend>(std::move(helper), settings);
}

}  // namespace quillscan
