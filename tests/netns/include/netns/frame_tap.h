// Raw frames in and out of one interface of a namespace, for tests that play
// the other side of the wire themselves.
#pragma once

#include "quillscan/pcap_resources.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quillscan::netns {

using FrameBytes = std::vector<std::uint8_t>;

struct FrameTapOptions {
    // A libpcap filter expression; empty passes every frame.
    std::string filter = "ether proto 0x8888";
    // The kernel's ring for captured frames. Each frame takes about 2 KiB of
    // it, so the default holds some 4,000 frames between two Receive calls.
    int bufferBytes = 8 * 1024 * 1024;
};

// A libpcap capture of the frames that arrive at one interface (promiscuous,
// immediate delivery, incoming only: frames it sends itself never come back).
// Opened inside its namespace, it stays bound to it whichever thread uses it
// later; one thread at a time.
class FrameTap {
  public:
    // Throws std::runtime_error when the capture cannot be opened.
    FrameTap(const std::string& namespaceName, const std::string& interfaceName,
             const FrameTapOptions& options = {});
    ~FrameTap();
    FrameTap(FrameTap&&) noexcept;
    FrameTap& operator=(FrameTap&&) noexcept;

    // Sends one whole frame; false when libpcap refuses it.
    bool Send(std::span<const std::uint8_t> frame);

    // The frames that arrive until `count` frames are in (more than `count`
    // when a batch brings more) or `timeout` passes; each with its captured
    // bytes. Receive(SIZE_MAX, t) gathers whatever comes within t.
    std::vector<FrameBytes> Receive(std::size_t count, std::chrono::milliseconds timeout);

    // Frames that the kernel dropped because this capture fell behind.
    [[nodiscard]] unsigned DroppedFrames();

  private:
    PcapPtr handle_;
};

}  // namespace quillscan::netns
