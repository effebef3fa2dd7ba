#include "common/start_failure.h"

namespace quillscan {

namespace {

// Lower case at the start: a front end may put its name before it.
QString CauseText(const StartFailure& failure) {
    const StartFailureRemedies& remedies = failure.remedies;
    switch (failure.startResult) {
        case kKeyNotPrepared:
            if (!failure.keyRefused.isEmpty()) {
                return failure.keyRefused;
            }
            if (failure.keyUnread) {
                return QStringLiteral("there was not enough memory to read the discovery key.");
            }
            if (!failure.keyFound) {
                return QStringLiteral("no discovery key is set. ") + remedies.setKey;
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
                       "capturing is not permitted: the capture helper holds no capture right. "
                       "Grant it with 'sudo setcap cap_net_raw+p %1' (a file system mounted "
                       "nosuid ignores it).")
                .arg(failure.helperPath);
        case AdapterFailure::HelperMissing:
            return QStringLiteral(
                       "the capture helper '%1' could not be run. Install Quillscan again, or "
                       "build it again: the helper belongs in lib/quillscan/ beside the "
                       "programs' bin/.")
                .arg(failure.helperPath);
        case AdapterFailure::PinnedNotOpened:
            return QStringLiteral(
                       "the interface '%1' does not exist or could not be opened as an Ethernet "
                       "adapter. Name another with %2.")
                .arg(failure.interfaceName.value_or(QString()), remedies.pinInterface);
        case AdapterFailure::ListingFailed:
            return QStringLiteral("the network adapters could not be listed. Name one with %1.")
                .arg(remedies.pinInterface);
        case AdapterFailure::NoEthernetDevice:
        case AdapterFailure::None:
            break;
    }
    return QStringLiteral("no Ethernet adapter could be opened. Name one with %1.")
        .arg(remedies.pinInterface);
}

}  // namespace

QString StartFailureText(const StartFailure& failure) {
    QString text = CauseText(failure);
    if (failure.remedies.standsAlone && !text.isEmpty()) {
        // A message box's informative text stands alone as a sentence.
        text[0] = text[0].toUpper();
    }
    return text;
}

}  // namespace quillscan
