// How the window tells a person to set what a failed start missed. The
// window has no options: the key is entered from its context menu, and the
// adapter is pinned with the environment alone.
#pragma once

#include <QCoreApplication>

#include "common/start_failure.h"

namespace quillscan::gui {

[[nodiscard]] inline StartFailureRemedies WindowRemedies() {
    return {QCoreApplication::translate("WindowRemedies",
                                        "Enter one with “Discovery key…” in the "
                                        "window's context menu, or set the environment variable "
                                        "QUILLSCAN_DISCOVERY_KEY."),
            QCoreApplication::translate("WindowRemedies",
                                        "the environment variable QUILLSCAN_INTERFACE"),
            // A message box's informative text.
            true};
}

}  // namespace quillscan::gui
