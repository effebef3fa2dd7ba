#include <sys/capability.h>

#include <memory>

#include "capture_rights.h"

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

}  // namespace quillscan
