// The seam between the capture link and the platform: listing and opening
// capture devices, sending and capturing frames, the adapter's hardware
// address and starting the worker thread. The live implementation sits on
// libpcap; tests put a fake in its place to reach every failure path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "quillscan/adapters.h"
#include "quillscan/frames.h"

namespace quillscan {

// One opened capture device. Loop runs on the worker thread; BreakLoop and
// Send may be called from another thread while it runs.
class CaptureHandle {
  public:
    using FrameHandler = std::function<void(std::span<const std::uint8_t> frame)>;

    virtual ~CaptureHandle() = default;

    // True when the device delivers Ethernet II frames.
    [[nodiscard]] virtual bool IsEthernet() const = 0;

    // Compiles and installs a capture filter; false when either step fails.
    virtual bool SetFilter(const std::string& filter) = 0;

    // Hands every captured frame (its captured bytes only) to `onFrame` until
    // BreakLoop is called or the capture fails.
    virtual void Loop(const FrameHandler& onFrame) = 0;

    // Makes a running (or the next) Loop return. Safe from any thread.
    virtual void BreakLoop() = 0;

    // Sends one whole frame; false when it was not sent.
    virtual bool Send(std::span<const std::uint8_t> frame) = 0;
};

enum class OpenError {
    None,
    NotFound,          // no such device, or it cannot be opened for another reason
    PermissionDenied,  // capturing needs CAP_NET_RAW
    HelperMissing,     // the capture helper program could not be run
};

struct OpenResult {
    std::unique_ptr<CaptureHandle> handle;  // null on failure
    OpenError error = OpenError::None;
};

class CaptureBackend {
  public:
    virtual ~CaptureBackend() = default;

    // The machine's interfaces as the kernel reports them (ReadAdapters);
    // nullopt when they cannot be read.
    virtual std::optional<std::vector<Adapter>> ListAdapters() = 0;

    // Opens a device promiscuously for capture and sending.
    virtual OpenResult Open(const std::string& name) = 0;

    // Opens each of `names` as Open does, the results in the same order.
    // The capture buffers of all of them together take at most
    // kCaptureBufferBudget. This one opens them one after the other.
    virtual std::vector<OpenResult> OpenEach(const std::vector<std::string>& names);

    // The hardware address of exactly this interface name; absent when the
    // interface has none, or one shorter than 6 bytes.
    virtual std::optional<HardwareAddress> LookUpHardwareAddress(const std::string& name) = 0;

    // Starts a thread running `body`; nullopt when the thread cannot start.
    virtual std::optional<std::thread> StartThread(std::function<void()> body) = 0;
};

// The most memory that the capture buffers of one scan take together,
// however many adapters it opens.
inline constexpr int kCaptureBufferBudget = 32 * 1024 * 1024;

// The buffer of each of `adapters` captures that share the budget: the
// smaller of `bufferBytes` and an equal share of kCaptureBufferBudget, less
// the room that libpcap's rounding of each ring takes.
[[nodiscard]] int SharedBufferBytes(int bufferBytes, std::size_t adapters);

// How the live backend opens a device. The defaults deliver every reply at
// once (immediate mode), keep whole bursts of 50,000 replies, and let a scan
// stop within milliseconds. Only the first 256 bytes of a frame are ever
// read, so the snapshot is cut there: in immediate mode every frame takes a
// ring slot sized by the snapshot length, and small slots let a moderate
// buffer hold tens of thousands of frames. A larger buffer gains nothing in a
// burst and costs time, since installing a filter walks the whole ring.
struct LibpcapSettings {
    int snapshotLength = 256;
    int readTimeoutMs = 1000;
    bool immediateMode = true;
    int bufferBytes = 8 * 1024 * 1024;  // 0 keeps libpcap's default
};

// The live backend: libpcap for capture, the kernel's interface list for
// hardware addresses, std::thread for the worker.
[[nodiscard]] std::unique_ptr<CaptureBackend> MakeLibpcapBackend(LibpcapSettings settings = {});

}  // namespace quillscan
