// The hardware address of a network interface, looked up in the platform's
// own interface list.
#pragma once

#include <optional>
#include <string>

#include "quillscan/frames.h"

namespace quillscan {

// The address of exactly the interface `name` (no prefix matching: eth1 is
// not eth10). Absent when there is no such interface, or its address is
// shorter than 6 bytes; a longer address gives its first 6 bytes.
[[nodiscard]] std::optional<HardwareAddress> HardwareAddressOfInterface(const std::string& name);

}  // namespace quillscan
