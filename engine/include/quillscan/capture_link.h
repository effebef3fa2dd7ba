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
#include <string_view>
#include <thread>
#include <vector>

#include "quillscan/adapters.h"
#include "quillscan/capture_backend.h"
#include "quillscan/capture_recording.h"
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

// Why StartDiscovery found no adapter to scan, for front ends that explain it.
enum class AdapterFailure {
    None,
    ListingFailed,     // the kernel's list of interfaces could not be read
    NoEthernetDevice,  // no usable adapter (adapters.h), or none of them opened
    PinnedNotOpened,   // no pinned interface exists or opened
    NotPermitted,      // an adapter was refused for lack of capture rights
    HelperMissing,     // the capture helper program could not be run
};

// Why one adapter that a scan meant to use takes no part in it.
enum class AdapterProblem {
    NotOpened,         // no such interface, or it did not open
    NotPermitted,      // capturing needs CAP_NET_RAW
    HelperMissing,     // the capture helper program could not be run
    NotEthernet,       // it opened, but does not deliver Ethernet frames
    WorkerNotStarted,  // no capture worker could be started for it
    RequestNotSent,    // the request could not be sent on it (it still listens)
};

struct AdapterStartFailure {
    std::string name;
    AdapterProblem problem = AdapterProblem::NotOpened;

    friend bool operator==(const AdapterStartFailure&, const AdapterStartFailure&) = default;
};

// What a start came to, in one value.
struct StartOutcome {
    // kDiscoveryStarted, or the code of the furthest step reached:
    // kKeyNotPrepared, kNoCaptureAdapter, kWorkerNotStarted or
    // kRequestNotSent (the captures go on).
    int code = kDiscoveryStarted;
    // Why no adapter could be scanned; None unless `code` is kNoCaptureAdapter.
    AdapterFailure noAdapter = AdapterFailure::None;
    // The adapters the scan captures on, with their IPv4 networks as the
    // kernel gave them when they were opened.
    std::vector<Adapter> scanned;
    // Each adapter the scan meant to use that takes no part in it, or that
    // could not send the request, with why.
    std::vector<AdapterStartFailure> leftOut;
    // The interfaces the start was pinned to; empty for every usable adapter.
    std::vector<std::string> pinned;
};

struct CaptureLinkOptions {
    // Pins the scan to these interfaces, each of them whatever it is. Empty:
    // every usable adapter (adapters.h), decided afresh at every start.
    std::vector<std::string> interfaceNames;
    // The pause before the request is sent, which gives the workers time to
    // install their filters and enter their loops: one pause for all
    // adapters, from the moment their captures began to open; the request
    // goes out once it has passed and every worker has started.
    std::chrono::milliseconds requestPause{500};
    // Called on a capture worker's thread once the last capture of the scan
    // has ended by itself (a capture error, the interface gone): nothing
    // more will be captured. Never for a loop that StopDiscovery ended. It
    // must not throw nor call into the link.
    std::function<void()> onCaptureEnded{};
    // When set, every request sent and every frame captured is added to it
    // with its adapter's name (--save-capture, "Save capture…"): on the
    // scan's thread as each request goes out, on the workers as frames come
    // in, before they are handled. Nothing is added after StopDiscovery.
    std::shared_ptr<CaptureRecording> recording{};
};

// The word that stands for every usable adapter where an interface is
// named. No interface can have this name: the kernel refuses it, because
// /proc/sys/net/ipv4/conf/all is taken.
inline constexpr char kAllInterfaces[] = "all";

// The interfaces that QUILLSCAN_INTERFACE names, separated by blanks (which
// no interface name holds); none when it is unset, empty or kAllInterfaces.
[[nodiscard]] std::vector<std::string> InterfacesFromEnvironment();

// The path of one captured frame: a zeroed 256-byte working copy of at most
// the first 256 captured bytes, the acceptance test, decoding, AddIfNew.
// Frames shorter than 20 bytes carry no message code and are dropped; with a
// schedule that is not ready() nothing can be decrypted, and every frame is.
// The entry notes `heardOn`, the interface the frame came in on.
void HandleDiscoveryFrame(DeviceTable& table, ReplyKeySchedule& replyKeySchedule,
                          std::span<const std::uint8_t> frame,
                          const InterfaceName& heardOn = {}) noexcept;

class CaptureLink {
  public:
    CaptureLink(CaptureBackend& backend, DeviceTable& table, CaptureLinkOptions options = {});
    ~CaptureLink();
    CaptureLink(const CaptureLink&) = delete;
    CaptureLink& operator=(const CaptureLink&) = delete;

    // Prepares the reply key from `discoveryKey` (none: no key is set; the
    // caller keeps and wipes the key), decides the adapters (the pinned ones, or every
    // usable one), opens a capture on each and starts its worker, pauses
    // once and sends the request on each, from that adapter's own hardware
    // address. The scan goes on while at least one adapter started; those
    // that did not are left out. Its code is kDiscoveryStarted when a
    // request went out on at least one adapter, and otherwise the code of
    // the furthest step that any adapter reached: kRequestNotSent (the
    // captures go on), kWorkerNotStarted or kNoCaptureAdapter; an exception
    // of the backend's StartThread counts as a worker not started.
    StartOutcome StartDiscovery(std::optional<std::string_view> discoveryKey);

    // Sends the discovery request again on each running capture: the same
    // handles, while the workers keep looping on them, so that no reply of
    // either request is lost between them. Without pinned interfaces it
    // first looks for usable adapters that came up since, opens them and
    // pauses once before sending (nothing is reopened otherwise). Call it
    // on the thread that calls StartDiscovery and StopDiscovery, never at
    // the same time as them. Returns kDiscoveryStarted when the request
    // went out on at least one adapter, kRequestNotSent when it went out on
    // none (the captures go on), and kCaptureNotRunning when no capture
    // runs. It also resends after a start that gave kRequestNotSent.
    int ResendRequest();

    // Ends every worker's loop and waits for them; closes the captures.
    // Returns at once when no worker runs. No frame is handled after it.
    void StopDiscovery();

    // The interfaces that the next StartDiscovery pins; empty for every
    // usable adapter. Call it on the thread that starts the scans.
    void SetInterfaceNames(std::vector<std::string> names);
    [[nodiscard]] const std::vector<std::string>& interfaceNames() const {
        return options_.interfaceNames;
    }

    // The adapters that the scan has captured on, in the order they were
    // first opened, as the kernel described them when they were last opened
    // (a pinned interface the kernel did not list has only its name); one
    // whose interface went away stays. Read them on the thread that starts
    // the scans.
    [[nodiscard]] const std::vector<Adapter>& scannedAdapters() const { return scannedAdapters_; }
    // The hardware address that the request of the scan's first adapter
    // came from; absent when it had none (or no adapter runs).
    [[nodiscard]] std::optional<HardwareAddress> localHardwareAddress() const;
    // The adapters that this scan meant to use and that take no part in it,
    // or that could not send the request, with why.
    [[nodiscard]] const std::vector<AdapterStartFailure>& adapterFailures() const {
        return adapterFailures_;
    }

  private:
    struct Capture;

    // The start's steps after the stop of the last scan; the code of the
    // furthest step, with why no adapter could be scanned.
    int Start(std::optional<std::string_view> discoveryKey, AdapterFailure& noAdapter);
    // The adapters to open now: the pinned names, or the usable adapters
    // that no capture runs on yet. nullopt when the kernel's list could not
    // be read and nothing is pinned.
    std::optional<std::vector<Adapter>> AdaptersToOpen();
    // Opens a capture on each adapter and starts its worker; returns how far
    // the furthest adapter got (kWorkerNotStarted or kNoCaptureAdapter when
    // none runs, kDiscoveryStarted when one does) and notes the failures;
    // sets `noAdapter` when none opened.
    int OpenAndStart(std::vector<Adapter> adapters, AdapterFailure& noAdapter);
    // Sends the request on each running capture; true when one went out.
    bool SendRequests();
    void CaptureWorker(Capture& capture);

    CaptureBackend& backend_;
    DeviceTable& table_;
    CaptureLinkOptions options_;
    // Made from the key at the start; each capture decrypts with a copy of
    // its own, so that the key itself is never kept.
    ReplyKeySchedule replyKeySchedule_;
    std::vector<std::unique_ptr<Capture>> captures_;
    // The captures whose loops still run; the worker that brings it to zero
    // by itself reports the capture ended.
    std::atomic<int> runningCaptures_{0};
    // Set by StopDiscovery before it breaks the loops, so that a worker
    // tells a loop it was asked to end from one that ended by itself.
    std::atomic<bool> stopRequested_{false};
    std::vector<AdapterStartFailure> adapterFailures_;
    std::vector<Adapter> scannedAdapters_;
};

}  // namespace quillscan
