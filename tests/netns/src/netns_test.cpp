/*
 * Decides whether tests that create network namespaces can run here, and whether they have to.
 * NetnsUnavailableReason checks the capabilities first and the ip command second, and returns the
 * text for the first one missing. NetnsTestsMustRun looks only at the environment.
 */
#include "netns/netns_test.h"

#include <sys/capability.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "netns/command.h"

namespace quillscan::netns {

namespace {

struct CapFree {
    void operator()(cap_t caps) const noexcept { cap_free(caps); }
};

// A failed query counts as not having the capability, because value is used only when cap_get_flag
// succeeds.
bool HasEffective(cap_t caps, cap_value_t capability) {
    cap_flag_value_t value = CAP_CLEAR;
    return cap_get_flag(caps, capability, CAP_EFFECTIVE, &value) == 0 && value == CAP_SET;
}

}  // namespace

std::optional<std::string> NetnsUnavailableReason() {
    const std::unique_ptr<std::remove_pointer_t<cap_t>, CapFree> caps(cap_get_proc());
    if (!caps || !HasEffective(caps.get(), CAP_SYS_ADMIN) ||
        !HasEffective(caps.get(), CAP_NET_ADMIN) || !HasEffective(caps.get(), CAP_NET_RAW)) {
        return "network namespace tests need root (CAP_SYS_ADMIN, CAP_NET_ADMIN and "
               "CAP_NET_RAW); run them as root, e.g. sudo ctest -L netns";
    }
    if (!FindIpCommand()) {
        return "network namespace tests need the ip command (Debian package iproute2)";
    }
    return std::nullopt;
}

bool NetnsTestsMustRun() {
    const char* ci = std::getenv("CI");
    // The match is exact: "1" or "TRUE" does not count.
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace quillscan::netns
