// How quillscan-cli tells a person to set what a failed start missed: its
// options, and the environment.
#pragma once

#include "common/start_failure.h"

namespace quillscan::cli {

[[nodiscard]] inline StartFailureRemedies CommandLineRemedies() {
    return {QStringLiteral("Store one with 'quillscan-cli --store-key', or set the environment "
                           "variable QUILLSCAN_DISCOVERY_KEY."),
            QStringLiteral("--interface NAME or QUILLSCAN_INTERFACE"),
            // After "quillscan-cli: ".
            false};
}

}  // namespace quillscan::cli
