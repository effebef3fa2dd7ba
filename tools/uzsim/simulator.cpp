/*
 * Waits for discovery requests on a Linux interface and sends the planned frames back through the
 * same pcap handle. Simulator::Run blocks the signals, looks up the interface's address, opens the
 * capture and then polls capture and signals together. pcap_dispatch hands frames to Collect,
 * which queues copies of the requests; Answer then builds the frames for each and passes them to
 * Send. All of this runs on the calling thread, so requests that arrive during an answer wait in
 * the capture buffer. RunSimulator turns exceptions into status 1.
 */
#include "uzsim/simulator.h"

#include <errno.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "quillscan/frames.h"
#include "quillscan/pcap_resources.h"

namespace quillscan::uzsim {

namespace {

using namespace std::chrono_literals;

// Large enough for a burst of 50,000 frames to queue without the kernel
// refusing them; root may exceed net.core.wmem_max with SO_SNDBUFFORCE.
constexpr int kSendBufferBytes = 16 * 1024 * 1024;
// When this fills up during a long answer, the kernel drops further requests.
constexpr int kCaptureBufferBytes = 4 * 1024 * 1024;
// A frame that the kernel keeps refusing for this long is an error.
constexpr auto kSendStallLimit = 10s;

struct IfAddrsFree {
    void operator()(ifaddrs* list) const noexcept { freeifaddrs(list); }
};

// Owns one descriptor. A move leaves -1 behind, which the destructor skips, so the descriptor is
// closed once.
class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};

// Thrown while the run is being prepared, before "ready" is printed.
class SetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// libpcap often puts its status text into the error buffer as well, and
// says nothing more than "Generic error" for PCAP_ERROR: each text once, the
// one that says most first.
std::string ActivationErrorText(int status, const std::string& detail) {
    const std::string statusText = pcap_statustostr(status);
    if (detail.empty()) {
        return statusText;
    }
    if (status == PCAP_ERROR || detail.find(statusText) != std::string::npos) {
        return detail;
    }
    return statusText + " (" + detail + ")";
}

PcapPtr OpenCapture(const std::string& interfaceName) {
    std::array<char, PCAP_ERRBUF_SIZE> error{};
    PcapPtr handle(pcap_create(interfaceName.c_str(), error.data()));
    if (!handle) {
        throw SetupError(interfaceName + ": " + error.data());
    }
    pcap_t* p = handle.get();
    // The pcap_set_ calls up to the buffer size must come before pcap_activate; direction, filter
    // and non-blocking mode need the active handle and follow it.
    pcap_set_snaplen(p, 65536);
    pcap_set_promisc(p, 1);
    // Requests are answered as they come, not when a buffer block fills.
    pcap_set_immediate_mode(p, 1);
    pcap_set_buffer_size(p, kCaptureBufferBytes);
    const int status = pcap_activate(p);
    // Negative values are errors. Positive ones are warnings that leave the handle active, so they
    // are let through.
    if (status < 0) {
        throw SetupError(interfaceName + ": " + ActivationErrorText(status, pcap_geterr(p)));
    }
    // With another link type the frames would not start with an Ethernet header and every offset
    // would be wrong.
    if (pcap_datalink(p) != DLT_EN10MB) {
        throw SetupError(interfaceName + " is not an Ethernet interface");
    }
    // Our own replies would otherwise come back through the capture.
    if (pcap_setdirection(p, PCAP_D_IN) != 0) {
        throw SetupError(std::string("cannot capture incoming frames only: ") + pcap_geterr(p));
    }
    if (!InstallFilter(p, CaptureFilterText())) {
        throw SetupError(std::string("cannot install the capture filter: ") + pcap_geterr(p));
    }
    // Run must not hang in pcap_dispatch, where it would miss a signal; in this mode the call
    // returns 0 when nothing is waiting. Failures are reported in the buffer passed in, not
    // through pcap_geterr.
    if (pcap_setnonblock(p, 1, error.data()) != 0) {
        throw SetupError(std::string("cannot make the capture non-blocking: ") + error.data());
    }
    // On Linux pcap_sendpacket sends through this same socket, so its send buffer is the one to
    // enlarge.
    const int fd = pcap_fileno(p);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSendBufferBytes, sizeof kSendBufferBytes) !=
        0) {
        // Without the privilege the kernel caps the size at net.core.wmem_max;
        // ENOBUFS retries cover the rest.
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    }
    return handle;
}

// getifaddrs lists an interface once per address, and the AF_PACKET entry carries the hardware
// address. An unknown name and an interface without a 6-byte address both end in the last throw.
HardwareAddress InterfaceAddress(const std::string& interfaceName) {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        throw SetupError(std::string("cannot list interfaces: ") + std::strerror(errno));
    }
    const std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            interfaceName != entry->ifa_name) {
            continue;
        }
        sockaddr_ll link{};
        std::memcpy(&link, entry->ifa_addr, sizeof link);
        if (link.sll_halen == 6) {
            HardwareAddress address{};
            std::copy_n(link.sll_addr, address.size(), address.begin());
            return address;
        }
    }
    throw SetupError(interfaceName + " has no Ethernet hardware address");
}

// SIGINT and SIGTERM end the run in an orderly way: they are read from a
// descriptor that the main loop polls next to the capture.
UniqueFd BlockTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocking comes before the descriptor: an unblocked signal would take its default action and
    // kill the process. One that arrives between the two calls stays pending and is readable
    // afterwards.
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        throw SetupError(std::string("cannot block signals: ") + std::strerror(errno));
    }
    UniqueFd fd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (fd.get() < 0) {
        throw SetupError(std::string("cannot watch signals: ") + std::strerror(errno));
    }
    return fd;
}

// Waits up to `timeout` for a termination signal; true when one came.
bool SignalWithin(const UniqueFd& signals, std::chrono::milliseconds timeout) {
    // The signal is not read, so the descriptor stays readable. A poll that fails counts as no
    // signal.
    pollfd watch{signals.get(), POLLIN, 0};
    return poll(&watch, 1, static_cast<int>(timeout.count())) > 0;
}

void WriteRequest(const std::filesystem::path& path, std::span<const std::uint8_t> request) {
    // Written aside and renamed, so that a reader never sees half a frame.
    std::filesystem::path partial = path;
    // For request.bin this is request.bin.partial in the same directory, so the rename stays
    // within one file system and replaces an older file in one step.
    partial += ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(request.data()),
                   static_cast<std::streamsize>(request.size()));
        // A failed open or write leaves the stream in a failed state, so this one test covers them
        // too.
        if (!file.flush()) {
            throw std::runtime_error("cannot write " + partial.string());
        }
    }
    std::filesystem::rename(partial, path);
}

// Keeps references to the options and streams, which must outlive it. recorded_ and stopped_ are
// not reset, so one object serves one Run.
class Simulator {
  public:
    Simulator(const SimulatorOptions& options, std::ostream& out, std::ostream& err)
        : options_(options), out_(out), err_(err) {}

    int Run() {
        // Comes first so that a signal during the setup ends the run at the first poll instead of
        // killing the process.
        const UniqueFd signals = BlockTerminationSignals();
        const HardwareAddress interfaceAddress = InterfaceAddress(options_.interfaceName);
        const PcapPtr capture = OpenCapture(options_.interfaceName);
        // Printed after the capture is active, so a request sent once this line is seen gets
        // captured. std::endl flushes it for a reader on a pipe.
        out_ << "ready" << std::endl;

        std::array<pollfd, 2> watch{pollfd{pcap_get_selectable_fd(capture.get()), POLLIN, 0},
                                    pollfd{signals.get(), POLLIN, 0}};
        std::size_t answered = 0;
        while (!options_.exitAfterRequests || answered < *options_.exitAfterRequests) {
            if (poll(watch.data(), watch.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw std::system_error(errno, std::generic_category(), "poll");
            }
            // Looked at before the capture, so a signal wins over waiting requests.
            if (watch[1].revents != 0) {
                return 0;
            }
            std::vector<Bytes> requests;
            if (pcap_dispatch(capture.get(), -1, &Simulator::Collect,
                              reinterpret_cast<u_char*>(&requests)) < 0) {
                err_ << "capture failed: " << pcap_geterr(capture.get()) << '\n';
                return 1;
            }
            for (const Bytes& request : requests) {
                // A request is counted only when its whole answer went out. On false, stopped_
                // tells a signal, status 0, from a failed send, status 1.
                if (!Answer(capture.get(), signals, interfaceAddress, request, answered + 1)) {
                    return stopped_ ? 0 : 1;
                }
                ++answered;
                // The rest of the batch is dropped at the limit: with a limit of 1 and three
                // requests collected, the first is answered.
                if (options_.exitAfterRequests && answered == *options_.exitAfterRequests) {
                    break;
                }
            }
        }
        return 0;
    }

  private:
    // pcap calls back a plain function, so the vector travels through the user pointer. The bytes
    // are valid only during the call, hence the copy.
    static void Collect(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
        auto& requests = *reinterpret_cast<std::vector<Bytes>*>(user);
        const std::span<const std::uint8_t> frame(bytes, header->caplen);
        if (IsDiscoveryRequest(frame)) {
            requests.emplace_back(frame.begin(), frame.end());
        }
    }

    bool Answer(pcap_t* capture, const UniqueFd& signals, const HardwareAddress& interfaceAddress,
                const Bytes& request, std::size_t number) {
        // Written before the first frame leaves, so the file is complete when a client sees a
        // reply.
        if (options_.recordRequest && !recorded_) {
            WriteRequest(*options_.recordRequest, request);
            recorded_ = true;
        }
        const std::vector<Bytes> answer =
            BuildAnswer(options_.plan, options_.devices, options_.key, interfaceAddress, request);
        for (const Bytes& frame : answer) {
            // This wait is also the pause before each frame, the first included. Without a delay,
            // a signal is noticed only when Run polls again after the batch.
            if (options_.delay.count() > 0 && SignalWithin(signals, options_.delay)) {
                stopped_ = true;
                return false;
            }
            if (!Send(capture, frame)) {
                return false;
            }
        }
        out_ << "answered request " << number << " with " << answer.size() << " frames"
             << std::endl;
        return true;
    }

    bool Send(pcap_t* capture, const Bytes& frame) {
        const auto start = std::chrono::steady_clock::now();
        auto pause = 50us;
        while (pcap_sendpacket(capture, frame.data(), static_cast<int>(frame.size())) != 0) {
            // Saved at once, before another call can change errno.
            const int error = errno;
            // ENOBUFS: a queue on the way (on a veth, the peer's backlog) was
            // full and the frame was dropped; it leaves once the queue drains.
            if (error != ENOBUFS && error != EAGAIN && error != EINTR) {
                err_ << "cannot send a reply: " << pcap_geterr(capture) << '\n';
                return false;
            }
            // Each frame has its own limit, as start is taken anew in every call.
            if (std::chrono::steady_clock::now() - start > kSendStallLimit) {
                err_ << "cannot send a reply: the interface refused it for "
                     << kSendStallLimit.count() << " s\n";
                return false;
            }
            std::this_thread::sleep_for(pause);
            // The pause doubles from 50 us over 100, 200 and so on to 3200, then stays at 5 ms.
            pause = std::min<std::chrono::microseconds>(pause * 2, 5ms);
        }
        return true;
    }

    const SimulatorOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    bool recorded_ = false;
    bool stopped_ = false;
};

}  // namespace

int RunSimulator(const SimulatorOptions& options, std::ostream& out, std::ostream& err) {
    try {
        // Run can also throw after the setup, from WriteRequest or poll for instance; the caller
        // gets a status in those cases too.
        return Simulator(options, out, err).Run();
    } catch (const std::exception& error) {
        err << "quillscan-uzsim: " << error.what() << '\n';
        return 1;
    }
}

}  // namespace quillscan::uzsim
