// Why a scan could not start, told in terms a person can act on. The window
// and the command line explain the same causes; each names its own way to
// set the key and to pin the adapter.
#pragma once

#include <QString>

#include <optional>

#include "quillscan/capture_link.h"

namespace quillscan {

// The front end that tells the cause, for the remedies it can offer.
enum class FrontEnd {
    CommandLine,  // options such as --interface and --store-key
    Window,       // its context menu and the environment
};

struct StartFailure {
    int startResult = kDiscoveryStarted;
    bool keyFound = false;   // whether a discovery key was set at all
    bool keyUnread = false;  // memory ran out while the key was read
    AdapterFailure adapterFailure = AdapterFailure::None;
    std::optional<QString> interfaceName;  // the pinned interface, if any
    QString helperPath;  // the capture helper, for the command that grants its right
    FrontEnd frontEnd = FrontEnd::CommandLine;
};

// A sentence or two with what to do about it. For the command line it
// follows "quillscan-cli: " and so begins in lower case; for the window it
// stands alone as a message box's informative text.
[[nodiscard]] QString StartFailureText(const StartFailure& failure);

}  // namespace quillscan
