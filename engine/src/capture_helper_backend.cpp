#include "quillscan/capture_helper_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capture_helper_process.h"
#include "quillscan/capture_helper_protocol.h"
#include "quillscan/hardware_address.h"
#include "quillscan/unique_fd.h"

namespace quillscan {

namespace capture_helper {
namespace {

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
        return result && result->size() == 1 &&
               (*result)[0] == static_cast<std::uint8_t>(SendOutcome::Sent);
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
    HelperBackend(std::shared_ptr<HelperLauncher> launcher, CaptureHelperSettings settings)
        : launcher_(std::move(launcher)), settings_(settings), threads_(MakeLibpcapBackend()) {}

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
                                  ? launcher_->Launch(name, bufferBytes, settings_)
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

    std::shared_ptr<HelperLauncher> launcher_;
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
    return MakeCaptureHelperBackend(capture_helper::MakeDirectLauncher(std::move(helper)),
                                    settings);
}

std::unique_ptr<CaptureBackend> MakeCaptureHelperBackend(std::shared_ptr<HelperLauncher> launcher,
                                                         CaptureHelperSettings settings) {
    return std::make_unique<capture_helper::HelperBackend>(std::move(launcher), settings);
}

}  // namespace quillscan
