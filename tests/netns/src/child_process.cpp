/*
 * Runs a program as a child in its own process group, feeds its standard input and collects what
 * it prints. Start spawns it and hands the pipes to a reader thread, which fills the shared State
 * under a mutex and wakes the callers waiting for a line or for the end of output. Exit is watched
 * separately through a pidfd, and the status is stored once the child is reaped, after which no
 * more signals are sent. The destructor terminates the child, stops the reader and joins it, in
 * that order.
 */
#include "netns/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "netns/command.h"
#include "process_spawn.h"

namespace quillscan::netns {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a terminated child gets to exit before it is killed.
constexpr auto kTerminateGrace = 5s;
// How long the end of the output may lag behind the child's exit; only a
// grandchild that keeps the pipes open makes it wait that long.
constexpr auto kOutputDrainLimit = 5s;

int PollTimeout(std::chrono::milliseconds timeout) {
    // A negative timeout would make poll wait for ever, so it becomes 0. The upper bound keeps the
    // value within an int; the hour used by Terminate, 3,600,000 ms, passes unchanged.
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1'000'000'000));
}

}  // namespace

// Lives on the heap, so the reader's pointer to it stays valid when the ChildProcess is moved.
struct ChildProcess::State {
    pid_t pid = -1;
    detail::UniqueFd pidFd;
    // Empty until the child has been reaped. While it is empty the kernel cannot give the pid to
    // another process, which is what makes signalling by pid correct.
    std::optional<int> exitStatus;

    detail::UniqueFd stdoutRead;
    detail::UniqueFd stderrRead;
    detail::UniqueFd stdinWrite;
    std::string input;
    // Written by the destructor to end the reader early.
    detail::Pipe stop;

    // Guards the collected output and outputEnded below. The descriptors above, once the reader
    // runs, are used by it alone, apart from stop and pidFd.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string stdoutText;
    std::vector<std::string> lines;
    std::string partialLine;
    std::string stderrText;
    bool outputEnded = false;

    std::thread reader;

    void ReadLoop();
    void Append(bool isStdout, const char* data, std::size_t size);
    // The caller must hold the mutex.
    bool HasLine(const std::function<bool(const std::string&)>& match,
                 std::optional<std::string>& found) const;
};

void ChildProcess::State::Append(bool isStdout, const char* data, std::size_t size) {
    const std::lock_guard lock(mutex);
    if (!isStdout) {
        // Nobody is notified, because the waits look only at stdout lines and the end of output.
        stderrText.append(data, size);
        return;
    }
    stdoutText.append(data, size);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            // Reads may split a line anywhere: "rea" followed by "dy\nans" stores "ready" and
            // keeps "ans" for the next call.
            lines.push_back(std::move(partialLine));
            partialLine.clear();
        } else {
            partialLine.push_back(data[i]);
        }
    }
    changed.notify_all();
}

void ChildProcess::State::ReadLoop() {
    // A child that closes its input early must not kill the test process:
    // the resulting SIGPIPE stays pending on this thread and is taken below.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    std::size_t written = 0;
    std::array<char, 65536> buffer{};
    // Ends when both outputs are closed, whether or not all input was written. Passing over a
    // closed descriptor relies on get() being negative then, since poll ignores negative entries
    // and clears their revents.
    while (stdoutRead.valid() || stderrRead.valid()) {
        std::array<pollfd, 4> watch{
            pollfd{stop.read.get(), POLLIN, 0}, pollfd{stdoutRead.get(), POLLIN, 0},
            pollfd{stderrRead.get(), POLLIN, 0}, pollfd{stdinWrite.get(), POLLOUT, 0}};
        if (poll(watch.data(), watch.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Checked before the data, so a stop request ends the loop even while a grandchild keeps
        // writing.
        if (watch[0].revents != 0) {
            break;
        }
        for (const bool isStdout : {true, false}) {
            detail::UniqueFd& fd = isStdout ? stdoutRead : stderrRead;
            // A hang-up can come with data still in the pipe. Reading goes on until it returns 0,
            // so the last output is not lost.
            if ((watch[isStdout ? 1 : 2].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t count = read(fd.get(), buffer.data(), buffer.size());
            if (count > 0) {
                Append(isStdout, buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                fd.Reset();
            }
        }
        if (watch[3].revents != 0) {
            const ssize_t count =
                write(stdinWrite.get(), input.data() + written, input.size() - written);
            if (count > 0) {
                written += static_cast<std::size_t>(count);
            }
            // Closing after the last byte gives the child its end of input. An interrupted or
            // momentarily refused write is tried again from the same offset.
            if ((count < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
                stdinWrite.Reset();
            }
            if (count < 0 && errno == EPIPE) {
                const timespec now{};
                sigtimedwait(&pipeSignal, nullptr, &now);
            }
        }
    }
    stdinWrite.Reset();
    const std::lock_guard lock(mutex);
    // A last line without a newline counts as a line. It is stored under the same lock as
    // outputEnded, so whoever sees the end also sees that line.
    if (!partialLine.empty()) {
        lines.push_back(std::move(partialLine));
        partialLine.clear();
    }
    outputEnded = true;
    changed.notify_all();
}

bool ChildProcess::State::HasLine(const std::function<bool(const std::string&)>& match,
                                  std::optional<std::string>& found) const {
    // Searches from the first line each time and removes nothing, so a line printed before the
    // wait began is found, and waiting twice for one text matches the same line.
    const auto it = std::find_if(lines.begin(), lines.end(), match);
    if (it != lines.end()) {
        found = *it;
        return true;
    }
    return false;
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv,
                                 const ChildOptions& options) {
    auto state = std::make_unique<State>();
    // The child's ends stay in these locals and close when Start returns. If the parent kept a
    // write end open, the reader would not see the end of output.
    detail::Pipe out = detail::MakePipe();
    detail::Pipe err = detail::MakePipe();
    detail::Pipe in;
    detail::UniqueFd devNull;
    int stdinFd = -1;
    if (options.standardInput) {
        in = detail::MakePipe();
        stdinFd = in.read.get();
        state->input = *options.standardInput;
    } else {
        // Without given input the child reads an immediate end of file instead of sharing the
        // test's own standard input.
        devNull = detail::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        stdinFd = devNull.get();
    }
    state->stop = detail::MakePipe();

    detail::SpawnRequest request;
    request.argv = argv;
    request.environment = detail::MergedEnvironment(options.environment, options.unsetEnvironment);
    request.stdinFd = stdinFd;
    request.stdoutFd = out.write.get();
    request.stderrFd = err.write.get();
    // The group id then equals the child's pid, so a signal to -pid also reaches the processes it
    // starts, unless they change group.
    request.ownProcessGroup = true;
    state->pid = detail::Spawn(request);
    state->pidFd = detail::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, state->pid, 0)));
    if (!state->pidFd.valid()) {
        // Saved before kill and the wait can overwrite errno. No ChildProcess owns the child yet,
        // so it is killed and reaped here by hand.
        const int error = errno;
        kill(-state->pid, SIGKILL);
        detail::WaitForExitStatus(state->pid);
        throw std::system_error(error, std::generic_category(), "pidfd_open");
    }

    state->stdoutRead = std::move(out.read);
    state->stderrRead = std::move(err.read);
    if (options.standardInput) {
        state->stdinWrite = std::move(in.write);
        if (state->input.empty()) {
            state->stdinWrite.Reset();
        }
    }
    // From here on the destructor kills and reaps the child on every path.
    ChildProcess child(std::move(state));
    State* raw = child.state_.get();
    raw->reader = std::thread([raw] { raw->ReadLoop(); });
    return child;
}

ChildProcess ChildProcess::StartInNamespace(const std::string& namespaceName,
                                            const std::vector<std::string>& argv,
                                            const ChildOptions& options) {
    // "ip netns exec" replaces itself with the program, so the pid, signals and exit status are
    // those of the program.
    std::vector<std::string> command = {IpCommand().string(), "netns", "exec", namespaceName};
    command.insert(command.end(), argv.begin(), argv.end());
    return Start(command, options);
}

ChildProcess::~ChildProcess() {
    // A moved-from object has no state and nothing to clean up.
    if (!state_) {
        return;
    }
    Terminate();
    // Needed when a grandchild still holds the pipes open: without this byte the join below could
    // wait as long as that process lives.
    const char byte = 0;
    (void)!write(state_->stop.write.get(), &byte, 1);
    if (state_->reader.joinable()) {
        state_->reader.join();
    }
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far moves into a local, whose destructor terminates it and joins its
        // reader at the end of the block. Merely dropping the state would destroy a joinable
        // thread and end the test process.
        ChildProcess old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

pid_t ChildProcess::pid() const {
    return state_->pid;
}

bool ChildProcess::WaitForLine(std::string_view line, std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    std::unique_lock lock(state_->mutex);
    const auto match = [line](const std::string& candidate) { return candidate == line; };
    // The end of output also ends the wait, so a child that dies early fails at once instead of
    // using up the timeout. That is why the result comes from found and not from wait_for.
    state_->changed.wait_for(lock, timeout,
                             [&] { return state_->HasLine(match, found) || state_->outputEnded; });
    return found.has_value();
}

std::optional<std::string> ChildProcess::WaitForLineStartingWith(
    std::string_view prefix, std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    std::unique_lock lock(state_->mutex);
    const auto match = [prefix](const std::string& candidate) {
        return candidate.starts_with(prefix);
    };
    state_->changed.wait_for(lock, timeout,
                             [&] { return state_->HasLine(match, found) || state_->outputEnded; });
    return found;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (!state_->exitStatus) {
        pollfd watch{state_->pidFd.get(), POLLIN, 0};
        // A fixed deadline keeps interrupted polls from stretching the wait. With a timeout of 0
        // there is still one poll, which asks whether the child has exited.
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int ready = poll(&watch, 1, PollTimeout(std::max(left, 0ms)));
            if (ready > 0) {
                break;
            }
            if (ready == 0 || errno != EINTR) {
                return std::nullopt;
            }
        }
        int status = 0;
        while (waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Death by signal becomes 128 plus the number, so SIGKILL gives 137, the same value as a
        // plain exit with 137.
        state_->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::unique_lock lock(state_->mutex);
    // Lets the reader catch up, so output read after this call is normally complete. It can add up
    // to five seconds to the timeout.
    state_->changed.wait_for(lock, kOutputDrainLimit, [&] { return state_->outputEnded; });
    return state_->exitStatus;
}

void ChildProcess::Signal(int signal) {
    // Once the child is reaped its pid may belong to another process, so nothing is sent.
    if (!state_->exitStatus) {
        kill(-state_->pid, signal);
    }
}

std::optional<int> ChildProcess::Terminate() {
    if (state_->exitStatus) {
        return state_->exitStatus;
    }
    Signal(SIGTERM);
    if (auto status =
            WaitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(kTerminateGrace))) {
        return status;
    }
    Signal(SIGKILL);
    // SIGKILL cannot be caught or ignored, so the hour is a bound that should not be reached.
    return WaitForExit(std::chrono::hours(1));
}

std::vector<std::string> ChildProcess::StdoutLines() const {
    const std::lock_guard lock(state_->mutex);
    // Returns a copy made under the lock, as the reader may still be adding lines.
    return state_->lines;
}

std::string ChildProcess::StdoutText() const {
    const std::lock_guard lock(state_->mutex);
    return state_->stdoutText;
}

std::string ChildProcess::StderrText() const {
    const std::lock_guard lock(state_->mutex);
    return state_->stderrText;
}

}  // namespace quillscan::netns
