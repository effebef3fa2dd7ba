#include "capture_session.h"

#include <net/if.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "quillscan/capture_helper_protocol.h"
#include "quillscan/capture_rights.h"
#include "quillscan/frames.h"
#include "quillscan/hardware_address.h"
#include "quillscan/live_capture.h"
#include "quillscan/pcap_resources.h"

namespace quillscan::capture_helper {

namespace {

// Frames are passed on in batches: everything one dispatch delivers goes
// out in one write, up to this much.
constexpr std::size_t kBatchBytes = 64 * 1024;
constexpr int kFramesPerDispatch = 128;

enum class WriteResult { Written, ParentGone, Failed };

WriteResult WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EPIPE ? WriteResult::ParentGone : WriteResult::Failed;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return WriteResult::Written;
}

void Complain(const char* what) {
    std::fprintf(stderr, "quillscan-capture: %s\n", what);
}

WriteResult Reply(MessageType type, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> message;
    AppendMessage(message, type, payload);
    return WriteAll(kReplyFd, message);
}

// Only 0x8888 frames leave the helper. The kernel's filter should have let
// no other through; this is the check that does not depend on it.
void CollectFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    static_assert(kEtherTypeRange.end() == kEthernetHeaderLength);
    auto& batch = *reinterpret_cast<std::vector<std::uint8_t>*>(user);
    const std::size_t length = std::min<std::size_t>(header->caplen, kFrameSize);
    if (length < kEthernetHeaderLength ||
        !std::equal(kEtherTypeBytes.begin(), kEtherTypeBytes.end(),
                    bytes + kEtherTypeRange.offset)) {
        return;
    }
    AppendMessage(batch, MessageType::Frame, std::span<const std::uint8_t>(bytes, length));
}

OpenStatus StatusOf(OpenError error) {
    return error == OpenError::PermissionDenied ? OpenStatus::PermissionDenied
                                                : OpenStatus::NotFound;
}

// Serves the parent until it says stop or goes away, or the capture fails.
int Serve(pcap_t* pcap, const Frame& request, SendPacer& pacer) {
    MessageReader commands(Channel::Commands);
    bool toldTooSoon = false;
    std::vector<std::uint8_t> batch;
    batch.reserve(kBatchBytes + kFramesPerDispatch * (kHeaderLength + kMaxPayload));
    std::array<std::uint8_t, 4096> input{};
    std::array<pollfd, 2> waits{pollfd{kCommandFd, POLLIN, 0},
                                pollfd{pcap_get_selectable_fd(pcap), POLLIN, 0}};
    while (true) {
        if (poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Complain("waiting failed");
            return kExitCaptureFailed;
        }

        if (waits[1].revents != 0) {
            batch.clear();
            int delivered = 0;
            do {
                delivered = pcap_dispatch(pcap, kFramesPerDispatch, CollectFrame,
                                          reinterpret_cast<u_char*>(&batch));
            } while (delivered > 0 && batch.size() < kBatchBytes);
            if (delivered == PCAP_ERROR) {
                AppendMessage(batch, MessageType::Ended);
            }
            const WriteResult written = WriteAll(kFrameFd, batch);
            if (written == WriteResult::ParentGone) {
                return kExitStopped;
            }
            if (delivered == PCAP_ERROR || written == WriteResult::Failed) {
                Complain("the capture failed");
                return kExitCaptureFailed;
            }
        }

        if (waits[0].revents != 0) {
            const ssize_t got = ::read(kCommandFd, input.data(), input.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                Complain("reading commands failed");
                return kExitCaptureFailed;
            }
            if (got == 0) {
                if (commands.midMessage()) {
                    Complain("refused: the last command was cut short");
                    return kExitRefused;
                }
                return kExitStopped;
            }
            const std::span<const std::uint8_t> bytes(input.data(), static_cast<std::size_t>(got));
            std::size_t offset = 0;
            while (const std::optional<Message> message = commands.Next(bytes, &offset)) {
                if (message->type == MessageType::Stop) {
                    return kExitStopped;
                }
                // Send: the only frame that goes out is the request built
                // here, from this adapter's own address.
                if (!std::equal(message->payload.begin(), message->payload.end(), request.begin(),
                                request.end())) {
                    Complain("refused: the frame to send is not the discovery request");
                    return kExitRefused;
                }
                // Every device on the segment answers every request: asked
                // faster than a scan or a watch asks, the helper would make
                // the segment a flood.
                SendOutcome outcome = SendOutcome::TooSoon;
                if (pacer.TakeTurn()) {
                    outcome =
                        pcap_sendpacket(pcap, request.data(), static_cast<int>(request.size())) == 0
                            ? SendOutcome::Sent
                            : SendOutcome::Failed;
                } else if (!std::exchange(toldTooSoon, true)) {
                    Complain("refused: a request sooner than a second after the last is not sent");
                }
                const std::array<std::uint8_t, 1> result{static_cast<std::uint8_t>(outcome)};
                if (Reply(MessageType::SendResult, result) != WriteResult::Written) {
                    return kExitStopped;
                }
            }
            if (commands.fault() != MessageReader::Fault::None) {
                std::fprintf(stderr, "quillscan-capture: refused: %s\n",
                             FaultText(commands.fault()));
                return kExitRefused;
            }
        }
    }
}

}  // namespace

int RunCaptureSession(const std::string& interfaceName, const LibpcapSettings& settings,
                      SendPacer::Now now) {
    OpenedReply opened;
    PcapPtr pcap;
    // Kernel interfaces only: libpcap also opens pseudo-devices (D-Bus,
    // netfilter queues, USB monitors) that have no business here.
    if (if_nametoindex(interfaceName.c_str()) != 0) {
        LiveCapture live = OpenLiveCapture(interfaceName, settings);
        opened.status = live.pcap ? OpenStatus::Opened : StatusOf(live.error);
        pcap = std::move(live.pcap);
    }
    if (pcap && pcap_datalink(pcap.get()) != DLT_EN10MB) {
        opened.status = OpenStatus::NotEthernet;
        pcap.reset();
    }
    if (pcap) {
        // Netmask 0: the filter never asks about broadcast addresses.
        opened.filterInstalled = InstallFilter(pcap.get(), CaptureFilterText(), 0);
        char error[PCAP_ERRBUF_SIZE] = {};
        if (pcap_setnonblock(pcap.get(), 1, error) != 0 || pcap_get_selectable_fd(pcap.get()) < 0) {
            opened.status = OpenStatus::NotFound;
            pcap.reset();
        }
    }
    if (pcap) {
        opened.hardwareAddress = HardwareAddressOfInterface(interfaceName);
    }

    // The capture is open (or will not be): the right has done its work.
    // From here on the process holds nothing, before it reads a single
    // frame or command; the open packet socket keeps working without it.
    if (!DropAllCapabilities()) {
        Complain("could not give up its rights; it will not capture");
        return kExitRightsKept;
    }
    // The open packet socket is worth taking: no process of the same user
    // may attach to this one or copy its descriptors. An exec with a file
    // capability makes it so already; a helper given its right otherwise
    // (ambient, or started by root) must say so itself.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        Complain("could not make itself undumpable; it will not capture");
        return kExitRightsKept;
    }

    if (Reply(MessageType::Opened, EncodeOpened(opened)) != WriteResult::Written) {
        return kExitStopped;
    }
    if (!pcap) {
        return kExitNotOpened;
    }
    SendPacer pacer(std::move(now));
    return Serve(pcap.get(), BuildDiscoveryRequest(opened.hardwareAddress), pacer);
}

}  // namespace quillscan::capture_helper
