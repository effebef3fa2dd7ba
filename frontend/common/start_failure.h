// Why a scan could not start, told in terms a person can act on. The window
// and the command line explain the same causes; each passes its own way to
// set the key and to pin the adapter.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "quillscan/capture_link.h"

namespace quillscan {

// Where a person sets what is missing, in the wording of the front end that
// tells the cause.
struct StartFailureRemedies {
    QString setKey;        // a sentence that follows "no discovery key is set. "
    QString pinInterface;  // what names an adapter, after "Name one with "
    // The text stands alone (a message box's informative text), so it begins
    // with a capital letter; otherwise it follows the program's name.
    bool standsAlone = false;
};

struct StartFailure {
    int startResult = kDiscoveryStarted;
    bool keyFound = false;   // whether a discovery key was set at all
    bool keyUnread = false;  // memory ran out while the key was read
    // Why a key file that was named could not be used (KeyRefused's
    // reason, naming the file); empty otherwise.
    QString keyRefused;
    AdapterFailure adapterFailure = AdapterFailure::None;
    std::optional<QString> interfaceName;  // the pinned interface, if any
    // Each adapter the start meant to use that took no part, with why.
    std::vector<AdapterStartFailure> adapterFailures;
    QString helperPath;  // the capture helper, for the command that grants its right
    StartFailureRemedies remedies;
};

// A sentence or two with what to do about it, in lower case at the start
// unless the remedies' text stands alone. When several adapters were tried,
// or the one tried was not pinned, a last sentence names each with its cause
// ("Tried: eth0 (capturing is not permitted), eth1 (...)."); a single
// pinned adapter keeps the sentences above alone.
[[nodiscard]] QString StartFailureText(const StartFailure& failure);

// Why one adapter takes no part in a scan, in lower case: "it does not
// exist or could not be opened", "capturing is not permitted", ...
[[nodiscard]] QString AdapterProblemText(AdapterProblem problem);

// One adapter that takes no part in a scan that goes on without it, as a
// line for a person: "the adapter 'eth1' is left out: capturing is not
// permitted." The name is shown as the locale decodes it.
[[nodiscard]] QString AdapterLeftOutText(const AdapterStartFailure& failure);

}  // namespace quillscan
