#include "quillscan/capture_link.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace quillscan {

namespace {

// The key, or nullopt when none is set or memory ran out while the source
// read it. Returned as the source made it, so that no moved-from copy of the
// key is left behind.
std::optional<std::string> ReadDiscoveryKey(const DiscoveryKeySource& source) {
    if (!source) {
        return std::nullopt;
    }
    try {
        return source();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> InterfaceFromEnvironment() {
    const char* name = std::getenv("QUILLSCAN_INTERFACE");
    if (name == nullptr || *name == '\0') {
        return std::nullopt;
    }
    return std::string(name);
}

void HandleDiscoveryFrame(DeviceTable& table, ReplyKeySchedule& replyKeySchedule,
                          std::span<const std::uint8_t> frame) noexcept {
    // Bytes 18 and 19 hold the message code; a shorter frame cannot be a reply.
    constexpr std::size_t kShortestReply = 20;
    if (frame.size() < kShortestReply || !replyKeySchedule.ready()) {
        return;
    }
    // Never read past what was captured: a short frame leaves the rest of the
    // working copy zero.
    Frame workingCopy{};
    std::memcpy(workingCopy.data(), frame.data(), std::min(frame.size(), kFrameSize));
    if (!IsDiscoveryReply(workingCopy)) {
        return;
    }
    table.AddIfNew(DecodeDiscoveryReply(replyKeySchedule, workingCopy));
}

CaptureLink::CaptureLink(CaptureBackend& backend, DeviceTable& table, CaptureLinkOptions options)
    : backend_(backend), table_(table), options_(std::move(options)) {}

CaptureLink::~CaptureLink() {
    StopDiscovery();
}

int CaptureLink::StartDiscovery(const DiscoveryKeySource& discoveryKey) {
    // Scans never overlap; should a caller forget, the old worker must not
    // survive into the new scan.
    StopDiscovery();

    std::optional<std::string> key = ReadDiscoveryKey(discoveryKey);
    const int prepared = PrepareReplyKey(replyKeySchedule_, key);
    if (key) {
        OPENSSL_cleanse(key->data(), key->size());
    }
    if (prepared != 0) {
        return kKeyNotPrepared;
    }

    if (OpenCaptureAdapter() != 0) {
        return kNoCaptureAdapter;
    }

    captureEnded_ = false;
    try {
        worker_ = backend_.StartThread([this] { CaptureWorker(); });
    } catch (...) {
        // Whatever the backend threw (no memory for the thread's state, no
        // thread to be had), no worker runs: the scan cannot capture.
        worker_.reset();
    }
    if (!worker_) {
        return kWorkerNotStarted;
    }

    const Frame request = BuildDiscoveryRequest(localHardwareAddress_);
    // Nothing tells when the worker has entered its loop; the pause gives it
    // time to install the filter first, so that early replies are not lost.
    std::this_thread::sleep_for(options_.requestPause);
    if (!captureHandle_->Send(request)) {
        return kRequestNotSent;
    }
    return kDiscoveryStarted;
}

int CaptureLink::ResendRequest() {
    // A worker whose loop has ended captures nothing more, although its
    // handle could still send.
    if (!worker_ || captureEnded_) {
        return kCaptureNotRunning;
    }
    const Frame request = BuildDiscoveryRequest(localHardwareAddress_);
    return captureHandle_->Send(request) ? kDiscoveryStarted : kRequestNotSent;
}

void CaptureLink::StopDiscovery() {
    if (worker_) {
        // The loop returns between frames, so the worker is never cut off
        // while it holds the table's lock; after the join no frame is handled.
        stopRequested_ = true;
        captureHandle_->BreakLoop();
        if (worker_->joinable()) {
            worker_->join();
        }
        worker_.reset();
        stopRequested_ = false;
    }
    captureHandle_.reset();
}

int CaptureLink::OpenCaptureAdapter() {
    // A handle from an earlier scan plays no part in this one.
    captureHandle_.reset();
    captureDeviceName_.clear();
    adapterFailure_ = AdapterFailure::None;

    const auto usable = [](const OpenResult& opened) {
        return opened.handle != nullptr && opened.handle->IsEthernet();
    };

    if (options_.interfaceName) {
        OpenResult opened = backend_.Open(*options_.interfaceName);
        if (!usable(opened)) {
            adapterFailure_ =
                opened.error == OpenError::PermissionDenied ? AdapterFailure::NotPermitted
                : opened.error == OpenError::HelperMissing  ? AdapterFailure::HelperMissing
                                                            : AdapterFailure::PinnedNotOpened;
            return -1;
        }
        captureHandle_ = std::move(opened.handle);
        captureDeviceName_ = *options_.interfaceName;
    } else {
        const std::optional<std::vector<CaptureDevice>> devices = backend_.ListDevices();
        if (!devices) {
            adapterFailure_ = AdapterFailure::ListingFailed;
            return -1;
        }
        // Linux lists pseudo-devices ("any", nflog, usbmon...) and loopback
        // beside the adapters; the first non-loopback Ethernet device wins.
        bool refused = false;
        for (const CaptureDevice& device : *devices) {
            if (device.loopback) {
                continue;
            }
            OpenResult opened = backend_.Open(device.name);
            if (opened.error == OpenError::HelperMissing) {
                // Without the helper no device opens: trying the others
                // would only fail the same way.
                adapterFailure_ = AdapterFailure::HelperMissing;
                return -1;
            }
            refused = refused || opened.error == OpenError::PermissionDenied;
            if (usable(opened)) {
                captureHandle_ = std::move(opened.handle);
                captureDeviceName_ = device.name;
                break;
            }
        }
        if (!captureHandle_) {
            adapterFailure_ =
                refused ? AdapterFailure::NotPermitted : AdapterFailure::NoEthernetDevice;
            return -1;
        }
    }

    localHardwareAddress_ = backend_.LookUpHardwareAddress(captureDeviceName_);
    return 0;
}

void CaptureLink::CaptureWorker() {
    // Without the filter every frame reaches the handler, where the
    // acceptance test alone sorts them; so a failed filter is not fatal.
    captureHandle_->SetFilter(CaptureFilterText());
    captureHandle_->Loop([this](std::span<const std::uint8_t> frame) {
        HandleDiscoveryFrame(table_, replyKeySchedule_, frame);
    });
    captureEnded_ = true;
    if (!stopRequested_ && options_.onCaptureEnded) {
        options_.onCaptureEnded();
    }
}

}  // namespace quillscan
