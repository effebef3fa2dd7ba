#include "quillscan/helper_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "capture_helper_process.h"
#include "quillscan/capture_helper_protocol.h"
#include "quillscan/capture_rights.h"

namespace quillscan {

namespace {

using capture_helper::HelperChannels;
using capture_helper::HelperProcess;

constexpr std::uint8_t kLaunch = 'L';
constexpr std::size_t kRequestHeader = 5;
constexpr std::size_t kMaxNameBytes = 15;  // IFNAMSIZ without its NUL
constexpr std::size_t kPassedFds = 4;      // commands, frames, replies, pidfd
constexpr int kMonitorUsage = 2;
constexpr int kMonitorExecFailed = 127;  // as a shell's, for a program that did not run

void Complain(const char* what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
}

bool SendAnswer(int socket, MonitorAnswer answer, std::span<const int> fds = {}) {
    auto byte = static_cast<std::uint8_t>(answer);
    iovec data{&byte, 1};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kPassedFds)> control{};
    if (!fds.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(rights), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t sent = 0;
    while ((sent = sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == 1;
}

// The monitor's side of the socket and the helpers it started.
class Monitor {
  public:
    Monitor(UniqueFd socket, std::filesystem::path helper, CaptureHelperSettings settings)
        : socket_(std::move(socket)), helper_(std::move(helper)), settings_(settings) {}

    // The helpers are told to go by their pipes, which the child holds; each
    // gets the exit timeout before it is killed.
    ~Monitor() = default;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    [[nodiscard]] bool serving() const { return socket_.valid(); }

    // The socket and the helpers' pidfds, to wait on.
    void AddWaits(std::vector<pollfd>& waits) const {
        if (socket_.valid()) {
            waits.push_back({socket_.get(), POLLIN, 0});
        }
        for (const std::unique_ptr<HelperProcess>& process : helpers_) {
            waits.push_back({process->pidFd(), POLLIN, 0});
        }
    }

    // Called when the socket is readable: takes one request and answers it.
    // When the socket has ended, or the request was refused, the monitor
    // closes its end and serves no more.
    void Answer() {
        std::array<std::uint8_t, kRequestHeader + kMaxNameBytes + 1> bytes{};
        iovec data{bytes.data(), bytes.size()};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        // No room for descriptors: any that came along are closed by the
        // kernel, and the message shows MSG_CTRUNC.
        const ssize_t got = recvmsg(socket_.get(), &message, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (got <= 0) {
            socket_.Reset();
            return;
        }
        const std::optional<HelperRequest> request =
            (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0
                ? std::nullopt
                : DecodeHelperRequest(
                      std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(got)));
        if (!request) {
            // The child never asks for this; it is not itself any more.
            Complain("refused a request for a capture helper; it starts no more");
            SendAnswer(socket_.get(), MonitorAnswer::Refused);
            socket_.Reset();
            return;
        }
        ReapExited();
        if (helpers_.size() >= kMaxMonitorHelpers) {
            if (!SendAnswer(socket_.get(), MonitorAnswer::Busy)) {
                socket_.Reset();
            }
            return;
        }
        std::optional<HelperChannels> channels = capture_helper::SpawnHelper(
            helper_, request->interfaceName, request->bufferBytes, settings_);
        if (!channels) {
            if (!SendAnswer(socket_.get(), MonitorAnswer::NotStarted)) {
                socket_.Reset();
            }
            return;
        }
        const std::array<int, kPassedFds> fds{channels->commands.get(), channels->frames.get(),
                                              channels->replies.get(), channels->process->pidFd()};
        const bool passed = fds[3] >= 0 ? SendAnswer(socket_.get(), MonitorAnswer::Started, fds)
                                        : SendAnswer(socket_.get(), MonitorAnswer::NotStarted);
        // The monitor keeps no pipe end: with the child's gone, the helper
        // is told to go.
        helpers_.push_back(std::move(channels->process));
        if (!passed) {
            socket_.Reset();
        }
    }

    void ReapExited() {
        std::erase_if(helpers_, [](const std::unique_ptr<HelperProcess>& process) {
            return process->TryReap();
        });
    }

  private:
    UniqueFd socket_;
    std::filesystem::path helper_;
    CaptureHelperSettings settings_;
    std::vector<std::unique_ptr<HelperProcess>> helpers_;
};

// What the forked monitor watches besides its socket and helpers.
struct ReaderWatch {
    int signals;  // a signalfd for the stop signals, which it forwards
    int pidFd;    // the reader's
};

// Runs `monitor` until the reader ends (with `reader`), or else until the
// socket ends. Each time the socket ends, `onSocketEnd` runs once.
template <typename OnSocketEnd>
void RunMonitor(Monitor& monitor, const ReaderWatch* reader, OnSocketEnd onSocketEnd) {
    bool wasServing = monitor.serving();
    while (true) {
        if (wasServing && !monitor.serving()) {
            wasServing = false;
            onSocketEnd();
        }
        if (reader == nullptr && !monitor.serving()) {
            return;
        }
        std::vector<pollfd> waits;
        if (reader != nullptr) {
            waits.push_back({reader->pidFd, POLLIN, 0});
            waits.push_back({reader->signals, POLLIN, 0});
        }
        const std::size_t own = waits.size();
        monitor.AddWaits(waits);
        if (poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Complain("the monitor's wait failed");
            return;
        }
        if (reader != nullptr) {
            if (waits[0].revents != 0) {
                return;
            }
            if (waits[1].revents != 0) {
                signalfd_siginfo taken{};
                if (::read(reader->signals, &taken, sizeof taken) == sizeof taken) {
                    syscall(SYS_pidfd_send_signal, reader->pidFd, static_cast<int>(taken.ssi_signo),
                            nullptr, 0);
                }
            }
        }
        if (monitor.serving() && waits[own].revents != 0) {
            monitor.Answer();
        }
        monitor.ReapExited();
    }
}

// The monitor's life after the fork; returns the reader's wait status.
int MonitorReader(UniqueFd socket, std::filesystem::path helper, pid_t reader,
                  const sigset_t& stops) {
    const UniqueFd readerFd(static_cast<int>(syscall(SYS_pidfd_open, reader, 0)));
    const UniqueFd signals(signalfd(-1, &stops, SFD_CLOEXEC));
    if (readerFd.valid() && signals.valid()) {
        Monitor monitor(std::move(socket), std::move(helper), CaptureHelperSettings{});
        const ReaderWatch watch{signals.get(), readerFd.get()};
        RunMonitor(monitor, &watch, [] {
            // Nothing more to start: the right has done its work here too.
            if (!DropAllCapabilities()) {
                Complain("the monitor could not give up its rights");
            }
        });
    } else {
        Complain("could not watch its own process; it ends");
        kill(reader, SIGKILL);
    }
    int status = 0;
    while (waitpid(reader, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Ends the monitor as its reader ended: with its exit status, or killed by
// the same signal.
[[noreturn]] void EndAs(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
        _exit(128 + signal);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The child's side of the fork, up to the program's exec. The monitor has
// one thread, so the child may use the C library as it likes.
[[noreturn]] void RunMonitoredProgram(UniqueFd socket, char* const* arguments, pid_t monitor,
                                      const sigset_t& mask) {
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Inherited by the program: above the standard descriptors, and the one
    // descriptor of the monitor's without close-on-exec.
    const int inherited = fcntl(socket.get(), F_DUPFD, STDERR_FILENO + 1);
    socket.Reset();
    // The bounding set: dropping needs CAP_SETPCAP, which the service does
    // not grant; what remains there cannot come back under no_new_privs.
    for (cap_value_t cap = 0; cap <= CAP_LAST_CAP; ++cap) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EPERM) {
            break;
        }
    }
    std::array<char, 16> number{};
    const auto written = std::to_chars(number.data(), number.data() + number.size() - 1, inherited);
    *written.ptr = '\0';
    if (inherited < 0 || !DropAllCapabilities() ||
        setenv(kMonitorFdVariable, number.data(), 1) != 0) {
        Complain("could not prepare the program's process");
        _exit(kMonitorExecFailed);
    }
    // Without the monitor no helper starts; the program ends as when asked
    // to stop. The setting passes through the exec of a program without
    // file capabilities.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0 || ::getppid() != monitor) {
        _exit(kMonitorExecFailed);
    }
    execv(arguments[0], arguments);
    const int failure = errno;
    std::fprintf(stderr, "%s: could not run %s: %s\n", program_invocation_short_name, arguments[0],
                 std::strerror(failure));
    _exit(kMonitorExecFailed);
}

class MonitorLauncher final : public HelperLauncher {
  public:
    explicit MonitorLauncher(UniqueFd socket) : socket_(std::move(socket)) {}

    std::optional<HelperChannels> Launch(const std::string& interfaceName, int bufferBytes,
                                         const CaptureHelperSettings& settings) override {
        const std::vector<std::uint8_t> request = EncodeHelperRequest({interfaceName, bufferBytes});
        // Never ask what the monitor refuses: it would serve no more.
        if (!DecodeHelperRequest(request)) {
            return std::nullopt;
        }
        const std::lock_guard lock(mutex_);
        return Ask(request, settings);
    }

  private:
    std::optional<HelperChannels> Ask(const std::vector<std::uint8_t>& request,
                                      const CaptureHelperSettings& settings) {
        if (!socket_.valid()) {
            return std::nullopt;
        }
        ssize_t sent = 0;
        while ((sent = send(socket_.get(), request.data(), request.size(), MSG_NOSIGNAL)) < 0 &&
               errno == EINTR) {
        }
        if (sent != static_cast<ssize_t>(request.size())) {
            socket_.Reset();
            return std::nullopt;
        }
        pollfd readable{socket_.get(), POLLIN, 0};
        const capture_helper::Clock::time_point deadline =
            capture_helper::Clock::now() + settings.replyTimeout;
        int ready = 0;
        while ((ready = poll(&readable, 1, capture_helper::RemainingMs(deadline))) < 0 &&
               errno == EINTR) {
        }
        std::uint8_t answer = 0;
        iovec data{&answer, 1};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kPassedFds)> control{};
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        ssize_t got = -1;
        if (ready > 0) {
            while ((got = recvmsg(socket_.get(), &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 &&
                   errno == EINTR) {
            }
        }
        // Every descriptor that came is owned at once, whatever the answer.
        std::vector<UniqueFd> fds;
        for (cmsghdr* part = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; part != nullptr;
             part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) {
                continue;
            }
            const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
                fds.emplace_back(fd);
            }
        }
        if (got != 1) {
            // No answer in time, or the monitor is gone: a late answer must
            // not be taken for the next request's.
            socket_.Reset();
            return std::nullopt;
        }
        if (answer != static_cast<std::uint8_t>(MonitorAnswer::Started) ||
            fds.size() != kPassedFds || (message.msg_flags & MSG_CTRUNC) != 0) {
            return std::nullopt;
        }
        return HelperChannels{
            std::move(fds[0]), std::move(fds[1]), std::move(fds[2]),
            std::make_unique<HelperProcess>(std::move(fds[3]), settings.exitTimeout)};
    }

    UniqueFd socket_;
    std::mutex mutex_;
};

}  // namespace

std::vector<std::uint8_t> EncodeHelperRequest(const HelperRequest& request) {
    const auto size = static_cast<std::uint32_t>(request.bufferBytes);
    std::vector<std::uint8_t> bytes(kRequestHeader + request.interfaceName.size());
    bytes[0] = kLaunch;
    bytes[1] = static_cast<std::uint8_t>(size >> 24);
    bytes[2] = static_cast<std::uint8_t>(size >> 16);
    bytes[3] = static_cast<std::uint8_t>(size >> 8);
    bytes[4] = static_cast<std::uint8_t>(size);
    std::copy(request.interfaceName.begin(), request.interfaceName.end(),
              bytes.begin() + kRequestHeader);
    return bytes;
}

std::optional<HelperRequest> DecodeHelperRequest(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= kRequestHeader || bytes.size() > kRequestHeader + kMaxNameBytes ||
        bytes[0] != kLaunch) {
        return std::nullopt;
    }
    const std::uint32_t size = (std::uint32_t{bytes[1]} << 24) | (std::uint32_t{bytes[2]} << 16) |
                               (std::uint32_t{bytes[3]} << 8) | bytes[4];
    if (size != 0 && (size < capture_helper::kMinHelperBufferBytes ||
                      size > capture_helper::kMaxHelperBufferBytes)) {
        return std::nullopt;
    }
    HelperRequest request{std::string(bytes.begin() + kRequestHeader, bytes.end()),
                          static_cast<int>(size)};
    if (!capture_helper::IsInterfaceName(request.interfaceName)) {
        return std::nullopt;
    }
    return request;
}

void ServeHelperRequests(UniqueFd socket, const std::filesystem::path& helper,
                         CaptureHelperSettings settings) {
    Monitor monitor(std::move(socket), helper, settings);
    RunMonitor(monitor, nullptr, [] {});
}

std::shared_ptr<HelperLauncher> MakeMonitorLauncher(UniqueFd socket) {
    return std::make_shared<MonitorLauncher>(std::move(socket));
}

int RunUnderMonitor(std::span<const char* const> program, const std::filesystem::path& helper) {
    if (program.empty() || program[0] == nullptr || program[0][0] != '/') {
        Complain("the program to run must be named by its absolute path");
        return kMonitorUsage;
    }
    if (!GiveUpInheritedRights()) {
        return 1;
    }
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        Complain("could not set up the socket for its helpers");
        return 1;
    }
    UniqueFd monitorEnd(ends[0]);
    UniqueFd programEnd(ends[1]);
    // The argument vector for execv, prepared before the fork: the child
    // only makes system calls.
    std::vector<char*> arguments;
    for (const char* argument : program) {
        arguments.push_back(const_cast<char*>(argument));
    }
    arguments.push_back(nullptr);

    // The stop signals are the monitor's to forward; blocked from before the
    // fork, none is lost or ends it in between. Undumpable from before the
    // fork too: no process of this user, the child least of all, may attach
    // to the monitor and use its right.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stops, signal);
    }
    sigset_t before;
    sigprocmask(SIG_BLOCK, &stops, &before);
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        Complain("could not protect the process that keeps the capture right");
        return 1;
    }
    const pid_t monitor = ::getpid();
    const pid_t child = fork();
    if (child < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        Complain("could not start the program");
        return 1;
    }
    if (child > 0) {
        programEnd.Reset();
        // A standard error that went away must not end the monitor.
        std::signal(SIGPIPE, SIG_IGN);
        EndAs(MonitorReader(std::move(monitorEnd), helper, child, stops));
    }
    monitorEnd.Reset();
    RunMonitoredProgram(std::move(programEnd), arguments.data(), monitor, before);
}

MonitorConnection TakeMonitorFromEnvironment() {
    const char* value = std::getenv(kMonitorFdVariable);
    if (value == nullptr) {
        return {};
    }
    const std::string text(value);
    unsetenv(kMonitorFdVariable);
    // The value is not repeated: it may hold anything.
    MonitorConnection refused{
        MonitorConnection::Status::Invalid, nullptr,
        std::string(kMonitorFdVariable) + " does not name the monitor's socket"};
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        fd <= STDERR_FILENO) {
        refused.problem += " (not a descriptor number above 2)";
        return refused;
    }
    int domain = -1;
    int type = -1;
    socklen_t domainSize = sizeof domain;
    socklen_t typeSize = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domainSize) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0) {
        refused.problem += errno == ENOTSOCK ? " (not a socket)" : " (not an open descriptor)";
        return refused;
    }
    if (domain != AF_UNIX || type != SOCK_SEQPACKET) {
        refused.problem += " (not a local packet socket)";
        return refused;
    }
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        refused.problem += " (its close-on-exec flag could not be set)";
        return refused;
    }
    return {MonitorConnection::Status::Taken, MakeMonitorLauncher(UniqueFd(fd)), {}};
}

}  // namespace quillscan
