// Why a scan could not start, told in terms a person can act on. The window
// and the command line explain the same causes; each passes its own way to
// set the key and to pin the adapter.
#pragma once

#include <QString>

#include <optional>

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
    QString helperPath;  // the capture helper, for the command that grants its right
    StartFailureRemedies remedies;
};

// A sentence or two with what to do about it, in lower case at the start
// unless the remedies' text stands alone.
[[nodiscard]] QString StartFailureText(const StartFailure& failure);

}  // namespace quillscan
