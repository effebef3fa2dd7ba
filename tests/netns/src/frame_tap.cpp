/*
 * Captures and sends raw frames on one interface of a network namespace through libpcap. The
 * constructor opens and configures the handle inside the namespace, and the other methods then use
 * that handle from whatever thread calls them. Receive alternates between draining the capture
 * buffer without blocking and sleeping in poll, until enough frames have arrived or the time is
 * up.
 */
#include "netns/frame_tap.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "netns/run_in_namespace.h"
#include "quillscan/pcap_resources.h"

namespace quillscan::netns {

namespace {

using Clock = std::chrono::steady_clock;

// Frames of the discovery protocol are 256 bytes. The ring is cut into
// slots of the snapshot length, so a small one packs many frames into it.
constexpr int kSnapshotLength = 2048;

// Called by libpcap for each frame, with the vector from Receive as user. The bytes are copied
// because libpcap may reuse its buffer after the callback. caplen is the captured length, so a
// 3000-byte frame gives at most 2048 bytes.
void Collect(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    reinterpret_cast<std::vector<FrameBytes>*>(user)->emplace_back(bytes, bytes + header->caplen);
}

}  // namespace

FrameTap::FrameTap(const std::string& namespaceName, const std::string& interfaceName,
                   const FrameTapOptions& options) {
    // The capture socket belongs to the namespace it is opened in.
    RunInNamespace(namespaceName, [&] {
        std::array<char, PCAP_ERRBUF_SIZE> error{};
        handle_.reset(pcap_create(interfaceName.c_str(), error.data()));
        if (!handle_) {
            throw std::runtime_error(interfaceName + ": " + error.data());
        }
        pcap_t* p = handle_.get();
        // These options can only be set before pcap_activate, while the direction and the filter
        // need an activated handle and so come after it.
        pcap_set_snaplen(p, kSnapshotLength);
        pcap_set_promisc(p, 1);
        pcap_set_immediate_mode(p, 1);
        pcap_set_buffer_size(p, options.bufferBytes);
        // Only negative results are errors; a positive one is a warning, and the capture works all
        // the same.
        if (pcap_activate(p) < 0) {
            throw std::runtime_error(interfaceName + ": " + pcap_geterr(p));
        }
        // Without this, frames that Send puts on the interface would come back from Receive.
        if (pcap_setdirection(p, PCAP_D_IN) != 0) {
            throw std::runtime_error(interfaceName + ": " + pcap_geterr(p));
        }
        if (!options.filter.empty()) {
            if (!InstallFilter(p, options.filter)) {
                throw std::runtime_error("filter \"" + options.filter + "\": " + pcap_geterr(p));
            }
        }
        // In blocking mode pcap_dispatch could wait for a frame past the deadline that Receive
        // keeps.
        if (pcap_setnonblock(p, 1, error.data()) != 0) {
            throw std::runtime_error(interfaceName + ": " + error.data());
        }
    });
}

FrameTap::~FrameTap() = default;
FrameTap::FrameTap(FrameTap&&) noexcept = default;
FrameTap& FrameTap::operator=(FrameTap&&) noexcept = default;

bool FrameTap::Send(std::span<const std::uint8_t> frame) {
    return pcap_sendpacket(handle_.get(), frame.data(), static_cast<int>(frame.size())) == 0;
}

std::vector<FrameBytes> FrameTap::Receive(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<FrameBytes> frames;
    const auto deadline = Clock::now() + timeout;
    pollfd watch{pcap_get_selectable_fd(handle_.get()), POLLIN, 0};
    for (;;) {
        // Draining comes before the deadline check, so a zero timeout still returns frames already
        // buffered. The -1 takes whatever is there, so the result can hold more than count frames.
        if (pcap_dispatch(handle_.get(), -1, &Collect, reinterpret_cast<u_char*>(&frames)) < 0) {
            throw std::runtime_error(std::string("capture failed: ") + pcap_geterr(handle_.get()));
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (frames.size() >= count || left.count() <= 0) {
            return frames;
        }
        // The result is not needed: a frame, a timeout or a signal all lead back to the dispatch
        // and the deadline check. The cap keeps the value within int, and a longer wait takes
        // further rounds.
        poll(&watch, 1,
             static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1'000'000)));
    }
}

unsigned FrameTap::DroppedFrames() {
    pcap_stat stats{};
    if (pcap_stats(handle_.get(), &stats) != 0) {
        return 0;
    }
    return stats.ps_drop;
}

}  // namespace quillscan::netns
