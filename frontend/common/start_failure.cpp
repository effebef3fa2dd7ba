/*
 * Turns the outcome of a failed scan start into a sentence or two for a person, with the remedy in
 * the front end's own wording. StartFailureText puts the text together from two parts: CauseText
 * picks the main cause from the outcome's code, going on to the key outcome or the adapter failure
 * where the code alone is too coarse, and TriedText adds the adapters that were tried. Adapter
 * names and adapter problems each pass through one shared function, so the same failure reads
 * alike in the list of tried adapters and in the line about a single left-out adapter. Nothing
 * here keeps state; each text depends on the arguments and the installed translators.
 */
#include "common/start_failure.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <variant>

#include "common/device_texts.h"

namespace quillscan {

namespace {

// Lower case at the start: a front end may put its name before it.
QString KeyCauseText(const KeyOutcome& key, const StartFailureRemedies& remedies) {
    // The refusal carries its own full explanation, so it is passed on unchanged and no remedy is
    // added.
    if (const auto* refused = std::get_if<KeyRefused>(&key)) {
        return refused->reason;
    }
    if (std::holds_alternative<KeyUnreadable>(key)) {
        return QCoreApplication::translate(
            "StartFailure", "there was not enough memory to read the discovery key.");
    }
    // The translated part ends in a space because the front end's remedy follows it directly as a
    // sentence of its own.
    if (std::holds_alternative<NoKey>(key)) {
        return QCoreApplication::translate("StartFailure", "no discovery key is set. ") +
               remedies.setKey;
    }
    // Reached by the outcomes not tested above, KeyFound among them: a key was read, yet the start
    // still reported kKeyNotPrepared.
    return QCoreApplication::translate("StartFailure",
                                       "the discovery key could not be prepared for decryption.");
}

// Names only the first pinned interface, even when several are pinned. The empty check must come
// first, since front() on an empty vector is undefined.
QString PinnedName(const StartOutcome& outcome) {
    return outcome.pinned.empty() ? QString() : AdapterNameText(outcome.pinned.front());
}

QString CauseText(const StartFailure& failure, const StartFailureContext& context) {
    const StartFailureRemedies& remedies = context.remedies;
    const StartOutcome& outcome = failure.outcome;
    switch (outcome.code) {
        case kKeyNotPrepared:
            return KeyCauseText(failure.key, remedies);
        // The one code that leaves this switch without a text: noAdapter, read below, tells the
        // reason more closely.
        case kNoCaptureAdapter:
            break;
        case kWorkerNotStarted:
            return QCoreApplication::translate("StartFailure",
                                               "the capture thread could not be started.");
        case kRequestNotSent:
            return QCoreApplication::translate("StartFailure",
                                               "the discovery request could not be sent.");
        // Keeps the number visible for a code that has no sentence here. A successful start does
        // not get this far, as StartFailureText returns before calling CauseText.
        default:
            return QCoreApplication::translate("StartFailure",
                                               "the scan could not start (code %1).")
                .arg(outcome.code);
    }

    switch (outcome.noAdapter) {
        case AdapterFailure::NotPermitted:
            return QCoreApplication::translate(
                       "StartFailure",
                       "capturing is not permitted: the capture helper holds no capture right. "
                       "Grant it with 'sudo setcap cap_net_raw+p %1' (a file system mounted "
                       "nosuid ignores it).")
                .arg(context.helperPath);
        case AdapterFailure::HelperMissing:
            return QCoreApplication::translate(
                       "StartFailure",
                       "the capture helper '%1' could not be run. Install Quillscan again, or "
                       "build it again: the helper belongs in lib/quillscan/ beside the "
                       "programs' bin/.")
                .arg(context.helperPath);
        case AdapterFailure::PinnedNotOpened:
            // Tests the same first pinned name that PinnedName shows, so the text can't call one
            // interface down while naming another. An interface that is not in downInterfaces gets
            // the more general text below.
            if (!outcome.pinned.empty() &&
                std::find(failure.downInterfaces.begin(), failure.downInterfaces.end(),
                          outcome.pinned.front()) != failure.downInterfaces.end()) {
                // %1 stands twice and both places take the name. Passing both values in one arg
                // call also keeps a '%2' inside an interface name from being replaced by the
                // remedy.
                return QCoreApplication::translate(
                           "StartFailure",
                           "the interface '%1' is down. Bring it up with 'sudo ip link set %1 "
                           "up', or name another with %2.")
                    .arg(PinnedName(outcome), remedies.pinInterface);
            }
            return QCoreApplication::translate(
                       "StartFailure",
                       "the interface '%1' does not exist or could not be opened as an Ethernet "
                       "adapter. Name another with %2.")
                .arg(PinnedName(outcome), remedies.pinInterface);
        case AdapterFailure::ListingFailed:
            return QCoreApplication::translate(
                       "StartFailure",
                       "the network adapters could not be listed. Name one with %1.")
                .arg(remedies.pinInterface);
        // Both share the text after the switch, which still gives a usable sentence when no closer
        // reason was recorded.
        case AdapterFailure::NoEthernetDevice:
        case AdapterFailure::None:
            break;
    }
    return QCoreApplication::translate("StartFailure",
                                       "no Ethernet adapter could be opened. Name one with %1.")
        .arg(remedies.pinInterface);
}

// The adapters that were tried, each with its cause; empty when there is
// nothing to add to the cause: none was tried, or only the one pinned.
QString TriedText(const StartOutcome& outcome) {
    // One adapter's failure is told by the cause itself, except where the
    // cause names no adapter: one found by the rule that did not open.
    const bool several = outcome.leftOut.size() > 1;
    // With eth0 alone left out, nothing pinned and NoEthernetDevice, the cause names no adapter,
    // so the list is added. With eth0 pinned, the cause has already named it and the result is
    // empty.
    const bool oneUnnamed = outcome.leftOut.size() == 1 && outcome.pinned.empty() &&
                            outcome.noAdapter == AdapterFailure::NoEthernetDevice;
    if (!several && !oneUnnamed) {
        return {};
    }
    // Adapters matter only to these three codes; after a key failure, for example, a list of them
    // would distract from the cause.
    switch (outcome.code) {
        case kNoCaptureAdapter:
        case kWorkerNotStarted:
        case kRequestNotSent:
            break;
        default:
            return {};
    }
    QStringList tried;
    for (const AdapterStartFailure& adapter : outcome.leftOut) {
        tried.push_back(
            QCoreApplication::translate("StartFailure", "%1 (%2)")
                .arg(AdapterNameText(adapter.name), AdapterProblemText(adapter.problem)));
    }
    // The leading space separates this sentence from the cause it is appended to.
    return QCoreApplication::translate("StartFailure", " Tried: %1.")
        .arg(tried.join(QCoreApplication::translate("StartFailure", ", ")));
}

}  // namespace

QString AdapterNameText(std::string_view name) {
    return FromDeviceText(name);
}

QString AdapterProblemText(AdapterProblem problem) {
    switch (problem) {
        // Leaves the switch for the general text at the end, which also serves a value outside the
        // enumerators.
        case AdapterProblem::NotOpened:
            break;
        case AdapterProblem::NotPermitted:
            return QCoreApplication::translate("StartFailure", "capturing is not permitted");
        case AdapterProblem::HelperMissing:
            return QCoreApplication::translate("StartFailure",
                                               "the capture helper could not be run");
        case AdapterProblem::NotEthernet:
            return QCoreApplication::translate("StartFailure", "it is not an Ethernet adapter");
        case AdapterProblem::WorkerNotStarted:
            return QCoreApplication::translate("StartFailure",
                                               "its capture thread could not be started");
        case AdapterProblem::RequestNotSent:
            return QCoreApplication::translate(
                "StartFailure", "the request could not be sent on it (it still listens)");
    }
    return QCoreApplication::translate("StartFailure", "it does not exist or could not be opened");
}

QString AdapterLeftOutText(const AdapterStartFailure& failure) {
    // Told apart because this adapter still captures, so calling it left out would be untrue.
    if (failure.problem == AdapterProblem::RequestNotSent) {
        return QStringLiteral(
                   "the discovery request could not be sent on the adapter '%1'; it "
                   "still listens.")
            .arg(AdapterNameText(failure.name));
    }
    return QStringLiteral("the adapter '%1' is left out: %2.")
        .arg(AdapterNameText(failure.name), AdapterProblemText(failure.problem));
}

QString StartFailureText(const StartFailure& failure, const StartFailureContext& context) {
    if (failure.outcome.code == kDiscoveryStarted) {
        return {};
    }
    QString text = CauseText(failure, context) + TriedText(failure.outcome);
    // The empty check guards text[0], as a refused key's reason comes from elsewhere and could be
    // empty. Only the first character changes: "the interface 'eth0' is down." becomes "The
    // interface 'eth0' is down."
    if (context.remedies.standsAlone && !text.isEmpty()) {
        // A message box's informative text stands alone as a sentence.
        text[0] = text[0].toUpper();
    }
    return text;
}

}  // namespace quillscan
