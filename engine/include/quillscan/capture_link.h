// The capture link: opens the capture adapter, runs the capture worker that
// turns replies into table entries, and sends the discovery request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "quillscan/capture_backend.h"
#include "quillscan/device_table.h"
#include "quillscan/frames.h"

namespace quillscan {

// Result codes of StartDiscovery.
inline constexpr int kDiscoveryStarted = 0;
inline constexpr int kKeyNotPrepared = -1;
inline constexpr int kNoCaptureAdapter = -2;
inline constexpr int kWorkerNotStarted = -3;
inline constexpr int kRequestNotSent = -4;
// ResendRequest only: no capture runs (none was started, it was stopped, or
// its loop ended on a capture error), so nothing would hear the answers.
inline constexpr int kCaptureNotRunning = -5;

// Why OpenCaptureAdapter found no adapter, for front ends that explain it.
enum class AdapterFailure {
    None,
    ListingFailed,     // the capture library could not list devices
    NoEthernetDevice,  // nothing listed opened as a non-loopback Ethernet device
    PinnedNotOpened,   // the pinned interface does not exist or did not open
    NotPermitted,      // a device was refused for lack of capture rights
    HelperMissing,     // the capture helper program could not be run
};

// Where StartDiscovery gets the discovery key; nullopt when none is set. It
// may throw std::bad_alloc (reading a settings file, copying the text): the
// start then fails with kKeyNotPrepared.
using DiscoveryKeySource = std::function<std::optional<std::string>()>;

struct CaptureLinkOptions {
    // Pins the capture adapter to this interface name.
    std::optional<std::string> interfaceName;
    // The pause between starting the worker and sending the request, which
    // gives the worker time to install its filter and enter its loop.
    std::chrono::milliseconds requestPause{500};
    // Called on the capture worker's thread once its loop has returned by
    // itself (a capture error, the interface gone): nothing more will be
    // captured. Never for a loop that StopDiscovery ended. It must not throw
    // nor call into the link.
    std::function<void()> onCaptureEnded{};
};

// The interface named by QUILLSCAN_INTERFACE, when it is set and not empty.
[[nodiscard]] std::optional<std::string> InterfaceFromEnvironment();

// The path of one captured frame: a zeroed 256-byte working copy of at most
// the first 256 captured bytes, the acceptance test, decoding, AddIfNew.
// Frames shorter than 20 bytes carry no message code and are dropped; with a
// schedule that is not ready() nothing can be decrypted, and every frame is.
void HandleDiscoveryFrame(DeviceTable& table, ReplyKeySchedule& replyKeySchedule,
                          std::span<const std::uint8_t> frame) noexcept;

class CaptureLink {
  public:
    CaptureLink(CaptureBackend& backend, DeviceTable& table, CaptureLinkOptions options = {});
    ~CaptureLink();
    CaptureLink(const CaptureLink&) = delete;
    CaptureLink& operator=(const CaptureLink&) = delete;

    // Prepares the key, opens the adapter, starts the worker, pauses and
    // sends the request. Returns one of the result codes above; any failure
    // to start the worker, an exception of the backend's StartThread
    // included, is kWorkerNotStarted.
    int StartDiscovery(const DiscoveryKeySource& discoveryKey);

    // Sends the discovery request again on the running capture: the same
    // handle, while the worker keeps looping on it, so that no reply of
    // either request is lost between them. Nothing is reopened and there is
    // no pause. Call it on the thread that calls StartDiscovery and
    // StopDiscovery, never at the same time as them. Returns
    // kDiscoveryStarted when the request went out, kRequestNotSent when the
    // capture library did not send it (the capture goes on), and
    // kCaptureNotRunning when no capture runs. It also resends after a
    // start that gave kRequestNotSent.
    int ResendRequest();

    // Ends the worker's loop and waits for it; closes the capture handle.
    // Returns at once when no worker runs. No frame is handled after it.
    void StopDiscovery();

    [[nodiscard]] const std::optional<HardwareAddress>& localHardwareAddress() const {
        return localHardwareAddress_;
    }
    [[nodiscard]] const std::string& captureDeviceName() const { return captureDeviceName_; }
    [[nodiscard]] AdapterFailure adapterFailure() const { return adapterFailure_; }

  private:
    // Chooses and opens the capture adapter and looks up its address.
    // 0 when an adapter is open, -1 otherwise. Only StartDiscovery calls it,
    // once no worker loops on the old handle.
    int OpenCaptureAdapter();
    void CaptureWorker();

    CaptureBackend& backend_;
    DeviceTable& table_;
    CaptureLinkOptions options_;
    ReplyKeySchedule replyKeySchedule_;
    std::unique_ptr<CaptureHandle> captureHandle_;
    std::optional<std::thread> worker_;
    // Set by the worker when its loop has returned, for whatever reason.
    std::atomic<bool> captureEnded_{false};
    // Set by StopDiscovery before it breaks the loop, so that the worker
    // tells a loop it was asked to end from one that ended by itself.
    std::atomic<bool> stopRequested_{false};
    std::optional<HardwareAddress> localHardwareAddress_;
    std::string captureDeviceName_;
    AdapterFailure adapterFailure_ = AdapterFailure::None;
};

}  // namespace quillscan
