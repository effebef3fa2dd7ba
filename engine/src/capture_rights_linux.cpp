#include <sys/capability.h>
#include <sys/prctl.h>

#include <memory>

#include "quillscan/capture_rights.h"

namespace quillscan {

namespace {

struct CapFree {
    void operator()(cap_t caps) const noexcept { cap_free(caps); }
};
using Caps = std::unique_ptr<std::remove_pointer_t<cap_t>, CapFree>;

bool SetEffective(cap_flag_value_t value) {
    Caps caps(cap_get_proc());
    if (!caps) {
        return false;
    }
    cap_value_t raw = CAP_NET_RAW;
    return cap_set_flag(caps.get(), CAP_EFFECTIVE, 1, &raw, value) == 0 &&
           cap_set_proc(caps.get()) == 0;
}

}  // namespace

ScopedCaptureRight::ScopedCaptureRight() {
    Caps caps(cap_get_proc());
    if (!caps) {
        return;
    }
    cap_flag_value_t permitted = CAP_CLEAR;
    cap_flag_value_t effective = CAP_CLEAR;
    cap_get_flag(caps.get(), CAP_NET_RAW, CAP_PERMITTED, &permitted);
    cap_get_flag(caps.get(), CAP_NET_RAW, CAP_EFFECTIVE, &effective);
    if (permitted == CAP_SET && effective == CAP_CLEAR) {
        raised_ = SetEffective(CAP_SET);
    }
}

ScopedCaptureRight::~ScopedCaptureRight() {
    if (raised_) {
        SetEffective(CAP_CLEAR);
    }
}

bool DropAllCapabilities() {
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
        return false;
    }
    const Caps none(cap_init());
    if (!none || cap_clear(none.get()) != 0 || cap_set_proc(none.get()) != 0) {
        return false;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    // Read back what the kernel holds now.
    const Caps now(cap_get_proc());
    return now && cap_compare(now.get(), none.get()) == 0;
}

}  // namespace quillscan
