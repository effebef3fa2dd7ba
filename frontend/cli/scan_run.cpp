#include "cli/scan_run.h"

#include <algorithm>

namespace quillscan::cli {

ScanResult RunScan(DeviceTable& table, const ScanSteps& steps, std::chrono::seconds period,
                   const ScanClock& clock,
                   const std::function<void(const ScanProgress&)>& onProgress) {
    using namespace std::chrono;

    table.Clear();
    const ScanClock::Clock::time_point start = clock.now();
    const ScanClock::Clock::time_point deadline = start + period;

    ScanResult result;
    result.startResult = steps.startDiscovery();
    if (result.startResult == kDiscoveryStarted) {
        for (auto now = clock.now(); now < deadline; now = clock.now()) {
            const auto left = deadline - now;
            if (onProgress) {
                onProgress({ceil<seconds>(left), table.Snapshot().size()});
            }
            // The last pause ends on the deadline rather than past it.
            clock.sleepFor(std::min<ScanClock::Clock::duration>(left, kPollInterval));
        }
    }
    steps.stopDiscovery();

    if (result.startResult == kDiscoveryStarted) {
        result.devices = table.Snapshot();
    }
    return result;
}

QString StartFailureText(const StartFailure& failure) {
    switch (failure.startResult) {
        case kKeyNotPrepared:
            if (!failure.keyFound) {
                return QStringLiteral(
                    "no discovery key is set. Store one with 'quillscan-cli --store-key', "
                    "or set the environment variable QUILLSCAN_DISCOVERY_KEY.");
            }
            return QStringLiteral("the discovery key could not be prepared for decryption.");
        case kNoCaptureAdapter:
            break;
        case kWorkerNotStarted:
            return QStringLiteral("the capture thread could not be started.");
        case kRequestNotSent:
            return QStringLiteral("the discovery request could not be sent.");
        default:
            return QStringLiteral("the scan could not start (code %1).").arg(failure.startResult);
    }

    switch (failure.adapterFailure) {
        case AdapterFailure::NotPermitted:
            return QStringLiteral(
                       "capturing is not permitted. Grant the right with "
                       "'sudo setcap cap_net_raw+p %1', or run as root.")
                .arg(failure.programPath);
        case AdapterFailure::PinnedNotOpened:
            return QStringLiteral(
                       "the interface '%1' does not exist or could not be opened as an Ethernet "
                       "adapter. Name another with --interface NAME or QUILLSCAN_INTERFACE.")
                .arg(failure.interfaceName.value_or(QString()));
        case AdapterFailure::ListingFailed:
            return QStringLiteral(
                "the network adapters could not be listed. Name one with --interface NAME or "
                "QUILLSCAN_INTERFACE.");
        case AdapterFailure::NoEthernetDevice:
        case AdapterFailure::None:
            break;
    }
    return QStringLiteral(
        "no Ethernet adapter could be opened. Name one with --interface NAME or "
        "QUILLSCAN_INTERFACE.");
}

}  // namespace quillscan::cli
