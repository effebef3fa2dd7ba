#include "common/start_failure.h"

namespace quillscan {

namespace {

// Where a person sets what is missing, in the front end that asks.
struct Remedies {
    QString setKey;        // a sentence
    QString pinInterface;  // what names an adapter
};

Remedies RemediesOf(FrontEnd frontEnd) {
    switch (frontEnd) {
        case FrontEnd::Window:
            // The window has no options: the key is entered from its context
            // menu, and the adapter is pinned with the environment alone.
            return {QStringLiteral("Enter one with \u201cDiscovery key\u2026\u201d in the window's "
                                   "context menu, or set the environment variable "
                                   "QUILLSCAN_DISCOVERY_KEY."),
                    QStringLiteral("the environment variable QUILLSCAN_INTERFACE")};
        case FrontEnd::CommandLine:
            break;
    }
    return {QStringLiteral("Store one with 'quillscan-cli --store-key', or set the environment "
                           "variable QUILLSCAN_DISCOVERY_KEY."),
            QStringLiteral("--interface NAME or QUILLSCAN_INTERFACE")};
}

// Lower case at the start: the command line puts "quillscan-cli: " before it.
QString CauseText(const StartFailure& failure, const Remedies& remedies) {
    switch (failure.startResult) {
        case kKeyNotPrepared:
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
    QString text = CauseText(failure, RemediesOf(failure.frontEnd));
    if (failure.frontEnd == FrontEnd::Window && !text.isEmpty()) {
        // A message box's informative text stands alone as a sentence.
        text[0] = text[0].toUpper();
    }
    return text;
}

}  // namespace quillscan
