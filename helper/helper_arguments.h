// The command line of quillscan-capture. It is read by a program that holds
// a capture right, so it takes as little as it can: one interface name,
// checked before anything else looks at it, and the size of its capture
// buffer.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillscan/capture_helper_protocol.h"

namespace quillscan::capture_helper {

struct HelperArguments {
    enum class Action { Capture, Help, Version, UsageError };
    Action action = Action::UsageError;
    std::string interfaceName;  // for Capture
    // For Capture: the capture buffer's size in bytes; absent for the
    // default of LibpcapSettings.
    std::optional<int> bufferBytes;
    std::string error;  // for UsageError: what was wrong
};

// `arguments` without the program's name. Accepts exactly one of
// "--interface NAME [--buffer-size BYTES]" (or "--interface=NAME",
// "--buffer-size=BYTES"), "--help" or "--version". NAME must be a possible
// kernel interface name: 1 to 15 bytes, printable ASCII, without '/', ':'
// or blanks, and neither "." nor "..". BYTES is a decimal number from
// kMinHelperBufferBytes to
// kMaxHelperBufferBytes (capture_helper_protocol.h).
[[nodiscard]] HelperArguments ParseHelperArguments(std::span<const std::string_view> arguments);

[[nodiscard]] const char* HelperUsage();

}  // namespace quillscan::capture_helper
