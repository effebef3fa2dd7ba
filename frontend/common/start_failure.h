// Why a scan could not start, told in terms a person can act on. The window
// and the command line explain the same causes; each passes its own way to
// set the key and to pin the adapter.
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "common/key_store.h"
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

// What a failure's explanation needs beyond what the start itself finds out.
struct StartFailureContext {
    StartFailureRemedies remedies;  // the front end's wording
    QString helperPath;             // the capture helper, for the command that grants its right
};

// A start as its explanation sees it: the capture link's outcome and what
// the key store answered.
struct StartFailure {
    StartOutcome outcome;
    KeyOutcome key = KeyFound{};
    // The pinned interfaces that the kernel lists as down, read when none
    // of them opened: such an interface exists, and is told as down.
    std::vector<std::string> downInterfaces;
};

// A sentence or two with what to do about it, in lower case at the start
// unless the remedies' text stands alone; empty for a start that did not
// fail. When several adapters were tried, or the one tried was not pinned,
// a last sentence names each with its cause ("Tried: eth0 (capturing is not
// permitted), eth1 (...)."); a single pinned adapter keeps the sentences
// above alone.
[[nodiscard]] QString StartFailureText(const StartFailure& failure,
                                       const StartFailureContext& context);

// An adapter's name as the locale decodes it: the one way both front ends
// show an interface's name.
[[nodiscard]] QString AdapterNameText(std::string_view name);

// Why one adapter takes no part in a scan, in lower case: "it does not
// exist or could not be opened", "capturing is not permitted", ... Both
// front ends word it so.
[[nodiscard]] QString AdapterProblemText(AdapterProblem problem);

// One adapter that takes no part in a scan that goes on without it, as a
// line for a person: "the adapter 'eth1' is left out: capturing is not
// permitted." The name is shown as the locale decodes it.
[[nodiscard]] QString AdapterLeftOutText(const AdapterStartFailure& failure);

}  // namespace quillscan
