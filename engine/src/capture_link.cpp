#include "quillscan/capture_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quillscan {

std::vector<std::string> InterfacesFromEnvironment() {
    std::vector<std::string> names;
    const char* variable = std::getenv("QUILLSCAN_INTERFACE");
    if (variable == nullptr) {
        return names;
    }
    const std::string_view text(variable);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
        names.emplace_back(text.substr(start, end - start));
        at = end;
    }
    if (names == std::vector<std::string>{kAllInterfaces}) {
        names.clear();
    }
    return names;
}

void HandleDiscoveryFrame(DeviceTable& table, ReplyKeySchedule& replyKeySchedule,
                          std::span<const std::uint8_t> frame,
                          const InterfaceName& heardOn) noexcept {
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
    table.AddIfNew(DecodeDiscoveryReply(replyKeySchedule, workingCopy), heardOn);
}

// One adapter's part in a scan: its capture, its worker and its own copy of
// the reply key. Only the thread that starts and stops the scan changes it;
// the worker reads what it needs and sets `ended`.
struct CaptureLink::Capture {
    Adapter adapter;
    InterfaceName heardOn{};
    std::optional<HardwareAddress> hardwareAddress;
    std::unique_ptr<CaptureHandle> handle;
    ReplyKeySchedule replyKeySchedule;
    std::optional<std::thread> worker;
    // Set by the worker when its loop has returned, for whatever reason.
    std::atomic<bool> ended{false};
};

CaptureLink::CaptureLink(CaptureBackend& backend, DeviceTable& table, CaptureLinkOptions options)
    : backend_(backend), table_(table), options_(std::move(options)) {}

CaptureLink::~CaptureLink() {
    StopDiscovery();
}

void CaptureLink::SetInterfaceNames(std::vector<std::string> names) {
    options_.interfaceNames = std::move(names);
}

StartOutcome CaptureLink::StartDiscovery(std::optional<std::string_view> discoveryKey) {
    // Scans never overlap; should a caller forget, the old workers must not
    // survive into the new scan.
    StopDiscovery();
    adapterFailures_.clear();
    scannedAdapters_.clear();

    StartOutcome outcome;
    outcome.code = Start(discoveryKey, outcome.noAdapter);
    outcome.scanned = scannedAdapters_;
    outcome.leftOut = adapterFailures_;
    outcome.pinned = options_.interfaceNames;
    return outcome;
}

int CaptureLink::Start(std::optional<std::string_view> discoveryKey, AdapterFailure& noAdapter) {
    if (PrepareReplyKey(replyKeySchedule_, discoveryKey) != 0) {
        return kKeyNotPrepared;
    }
    std::optional<std::vector<Adapter>> adapters = AdaptersToOpen();
    if (!adapters) {
        noAdapter = AdapterFailure::ListingFailed;
        return kNoCaptureAdapter;
    }
    const auto openingBegan = std::chrono::steady_clock::now();
    const int started = OpenAndStart(std::move(*adapters), noAdapter);
    if (started != kDiscoveryStarted) {
        return started;
    }

    // Nothing tells when a worker has entered its loop; the pause gives the
    // workers time to install their filters first, so that early replies
    // are not lost. It runs from the moment the captures began to open:
    // opening many adapters through helpers takes a while of its own, and
    // a helper's capture hears from the moment it has opened.
    std::this_thread::sleep_until(openingBegan + options_.requestPause);
    return SendRequests() ? kDiscoveryStarted : kRequestNotSent;
}

int CaptureLink::ResendRequest() {
    // A scan that never started, or was stopped, has nothing to resend on.
    if (captures_.empty()) {
        return kCaptureNotRunning;
    }
    const auto running = [this] {
        return std::any_of(captures_.begin(), captures_.end(),
                           [](const auto& capture) { return !capture->ended; });
    };
    if (options_.interfaceNames.empty() && running()) {
        // Captures whose interface went away make room for it, should it
        // come back.
        std::erase_if(captures_, [](const auto& capture) {
            if (!capture->ended) {
                return false;
            }
            if (capture->worker && capture->worker->joinable()) {
                capture->worker->join();
            }
            return true;
        });
        // Adapters that came up since the last request join the scan; the
        // pause gives their workers time to enter their loops. The failures
        // noted are this round's.
        adapterFailures_.clear();
        std::optional<std::vector<Adapter>> added = AdaptersToOpen();
        const std::size_t before = captures_.size();
        const auto openingBegan = std::chrono::steady_clock::now();
        if (added && !added->empty()) {
            AdapterFailure noAdapter = AdapterFailure::None;
            OpenAndStart(std::move(*added), noAdapter);
        }
        if (captures_.size() > before) {
            std::this_thread::sleep_until(openingBegan + options_.requestPause);
        }
    }
    // A worker whose loop has ended captures nothing more, although its
    // handle could still send.
    if (!running()) {
        return kCaptureNotRunning;
    }
    return SendRequests() ? kDiscoveryStarted : kRequestNotSent;
}

void CaptureLink::StopDiscovery() {
    // The loops return between frames, so no worker is cut off while it
    // holds the table's lock; after the joins no frame is handled.
    stopRequested_ = true;
    for (const auto& capture : captures_) {
        if (capture->worker) {
            capture->handle->BreakLoop();
        }
    }
    for (const auto& capture : captures_) {
        if (capture->worker && capture->worker->joinable()) {
            capture->worker->join();
        }
    }
    captures_.clear();
    runningCaptures_ = 0;
    stopRequested_ = false;
}

std::optional<HardwareAddress> CaptureLink::localHardwareAddress() const {
    if (captures_.empty()) {
        return std::nullopt;
    }
    return captures_.front()->hardwareAddress;
}

std::optional<std::vector<Adapter>> CaptureLink::AdaptersToOpen() {
    std::optional<std::vector<Adapter>> listed = backend_.ListAdapters();
    const auto isOpen = [this](const std::string& name) {
        return std::any_of(captures_.begin(), captures_.end(),
                           [&](const auto& capture) { return capture->adapter.name == name; });
    };
    std::vector<Adapter> adapters;
    if (!options_.interfaceNames.empty()) {
        // A pinned interface is opened whatever the rule says of it; the
        // kernel's description, when there is one, gives its networks.
        for (const std::string& name : options_.interfaceNames) {
            if (isOpen(name) || std::any_of(adapters.begin(), adapters.end(),
                                            [&](const Adapter& a) { return a.name == name; })) {
                continue;
            }
            Adapter adapter;
            adapter.name = name;
            if (listed) {
                const auto found = std::find_if(listed->begin(), listed->end(),
                                                [&](const Adapter& a) { return a.name == name; });
                if (found != listed->end()) {
                    adapter = *found;
                }
            }
            adapters.push_back(std::move(adapter));
        }
        return adapters;
    }
    if (!listed) {
        return std::nullopt;
    }
    for (Adapter& adapter : *listed) {
        if (IsUsable(adapter) && !isOpen(adapter.name)) {
            adapters.push_back(std::move(adapter));
        }
    }
    return adapters;
}

int CaptureLink::OpenAndStart(std::vector<Adapter> adapters, AdapterFailure& noAdapter) {
    std::vector<std::string> names;
    names.reserve(adapters.size());
    for (const Adapter& adapter : adapters) {
        names.push_back(adapter.name);
    }
    std::vector<OpenResult> opened = backend_.OpenEach(names);
    opened.resize(adapters.size());
    // Room for every capture before any worker starts: a worker's capture
    // must never be dropped for want of memory while it runs.
    captures_.reserve(captures_.size() + adapters.size());

    bool refused = false;
    bool helperMissing = false;
    bool anyOpened = false;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        OpenResult& result = opened[i];
        const std::string& name = adapters[i].name;
        if (result.handle == nullptr || !result.handle->IsEthernet()) {
            AdapterProblem problem = AdapterProblem::NotOpened;
            if (result.handle != nullptr) {
                problem = AdapterProblem::NotEthernet;
            } else if (result.error == OpenError::PermissionDenied) {
                problem = AdapterProblem::NotPermitted;
                refused = true;
            } else if (result.error == OpenError::HelperMissing) {
                problem = AdapterProblem::HelperMissing;
                helperMissing = true;
            }
            adapterFailures_.push_back({name, problem});
            continue;
        }
        anyOpened = true;

        auto capture = std::make_unique<Capture>();
        capture->adapter = std::move(adapters[i]);
        capture->heardOn = MakeInterfaceName(capture->adapter.name);
        capture->handle = std::move(result.handle);
        capture->hardwareAddress = backend_.LookUpHardwareAddress(capture->adapter.name);
        if (CopyReplyKey(replyKeySchedule_, capture->replyKeySchedule) != 0) {
            adapterFailures_.push_back({capture->adapter.name, AdapterProblem::WorkerNotStarted});
            continue;
        }
        Capture& starting = *capture;
        ++runningCaptures_;
        try {
            starting.worker = backend_.StartThread([this, &starting] { CaptureWorker(starting); });
        } catch (...) {
            // Whatever the backend threw (no memory for the thread's state,
            // no thread to be had), no worker runs on this adapter.
            starting.worker.reset();
        }
        if (!starting.worker) {
            --runningCaptures_;
            adapterFailures_.push_back({starting.adapter.name, AdapterProblem::WorkerNotStarted});
            continue;
        }
        const auto known = std::find_if(
            scannedAdapters_.begin(), scannedAdapters_.end(),
            [&](const Adapter& adapter) { return adapter.name == starting.adapter.name; });
        if (known != scannedAdapters_.end()) {
            *known = starting.adapter;
        } else {
            scannedAdapters_.push_back(starting.adapter);
        }
        captures_.push_back(std::move(capture));
    }

    const bool anyRunning = std::any_of(captures_.begin(), captures_.end(),
                                        [](const auto& capture) { return !capture->ended; });
    if (anyRunning) {
        return kDiscoveryStarted;
    }
    if (anyOpened) {
        return kWorkerNotStarted;
    }
    noAdapter = helperMissing                      ? AdapterFailure::HelperMissing
                : refused                          ? AdapterFailure::NotPermitted
                : !options_.interfaceNames.empty() ? AdapterFailure::PinnedNotOpened
                                                   : AdapterFailure::NoEthernetDevice;
    return kNoCaptureAdapter;
}

bool CaptureLink::SendRequests() {
    // A failure of an earlier round says nothing of this one.
    std::erase_if(adapterFailures_, [](const AdapterStartFailure& failure) {
        return failure.problem == AdapterProblem::RequestNotSent;
    });
    bool sent = false;
    for (const auto& capture : captures_) {
        if (capture->ended) {
            continue;
        }
        const Frame request = BuildDiscoveryRequest(capture->hardwareAddress);
        // Stamped before it goes out: the first replies may be recorded
        // before the request is, but never with an earlier time.
        const auto sendTime = options_.recording ? options_.recording->Now()
                                                 : std::chrono::system_clock::time_point{};
        if (capture->handle->Send(request)) {
            sent = true;
            if (options_.recording) {
                options_.recording->AddAt(sendTime, capture->adapter.name, FrameDirection::Sent,
                                          request);
            }
        } else {
            adapterFailures_.push_back({capture->adapter.name, AdapterProblem::RequestNotSent});
        }
    }
    return sent;
}

void CaptureLink::CaptureWorker(Capture& capture) {
    // Without the filter every frame reaches the handler, where the
    // acceptance test alone sorts them; so a failed filter is not fatal.
    capture.handle->SetFilter(CaptureFilterText());
    CaptureRecording* const recording = options_.recording.get();
    capture.handle->Loop([this, &capture, recording](std::span<const std::uint8_t> frame) {
        if (recording != nullptr) {
            recording->Add(capture.adapter.name, FrameDirection::Received, frame);
        }
        HandleDiscoveryFrame(table_, capture.replyKeySchedule, frame, capture.heardOn);
    });
    capture.ended = true;
    // The last capture to end by itself ends the scan's hearing.
    if (--runningCaptures_ == 0 && !stopRequested_ && options_.onCaptureEnded) {
        options_.onCaptureEnded();
    }
}

}  // namespace quillscan
