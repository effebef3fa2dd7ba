/*
 * Confines the right to open raw sockets, CAP_NET_RAW, to the moments that need it.
 * GiveUpInheritedRights cuts an ordinary user's process down to at most that one capability,
 * permitted but not effective. ScopedCaptureRight makes it effective for the object's lifetime,
 * and DropAllCapabilities removes it for good, so it has to come after the last scope that needs
 * the right.
 */
#include <sys/capability.h>
#include <sys/prctl.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "quillscan/capture_rights.h"

namespace quillscan {

namespace {

struct CapFree {
    void operator()(cap_t caps) const noexcept { cap_free(caps); }
};
using Caps = std::unique_ptr<std::remove_pointer_t<cap_t>, CapFree>;

// Changes one flag in a copy of the current sets and writes the copy back, so the other
// capabilities stay as they are.
bool SetEffective(cap_flag_value_t value) {
    Caps caps(cap_get_proc());
    if (!caps) {
        return false;
    }
    cap_value_t raw = CAP_NET_RAW;
    return cap_set_flag(caps.get(), CAP_EFFECTIVE, 1, &raw, value) == 0 &&
           cap_set_proc(caps.get()) == 0;
}

// Returns false so that callers can report and fail in one statement. It prints errno, which must
// still be the failed call's.
bool Refused(const char* what) {
    std::fprintf(stderr, "%s: could not give up the capabilities it was started with (%s: %s).\n",
                 program_invocation_short_name, what, std::strerror(errno));
    return false;
}

// A capability the kernel does not know makes prctl return -1, which counts as not set.
bool AnyAmbient() {
    for (cap_value_t cap = 0; cap <= CAP_LAST_CAP; ++cap) {
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1) {
            return true;
        }
    }
    return false;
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
    // A right that is already effective is left alone. Linux keeps these sets per thread, so the
    // object belongs on the thread that uses the right.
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
    // Cannot be undone, and keeps a later exec from regaining privileges through set-user-ID bits
    // or file capabilities.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    // Read back what the kernel holds now.
    const Caps now(cap_get_proc());
    return now && cap_compare(now.get(), none.get()) == 0;
}

bool GiveUpInheritedRights() {
    // Root's capabilities are left untouched, and this counts as success.
    if (::getuid() == 0 || ::geteuid() == 0) {
        return true;
    }
    const Caps held(cap_get_proc());
    if (!held) {
        return Refused("reading them");
    }
    cap_flag_value_t captureRight = CAP_CLEAR;
    if (cap_get_flag(held.get(), CAP_NET_RAW, CAP_PERMITTED, &captureRight) != 0) {
        return Refused("reading them");
    }
    // Ambient capabilities first: each needs its permitted and inheritable
    // bit, which the next step clears.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        // EINVAL is let through: a kernel without ambient sets answers so, and then has none to
        // clear.
        return Refused("clearing the ambient set");
    }
    // Starts with all sets empty; only the permitted bit may be added, so nothing is effective or
    // inheritable afterwards.
    const Caps kept(cap_init());
    if (!kept) {
        return Refused("preparing the new sets");
    }
    if (captureRight == CAP_SET) {
        const cap_value_t raw = CAP_NET_RAW;
        if (cap_set_flag(kept.get(), CAP_PERMITTED, 1, &raw, CAP_SET) != 0) {
            return Refused("preparing the new sets");
        }
    }
    // Lowering is always allowed; only a broken kernel refuses it.
    if (cap_set_proc(kept.get()) != 0) {
        return Refused("setting the new sets");
    }
    // Read back what the kernel holds now.
    const Caps now(cap_get_proc());
    // The ambient set is not part of what cap_get_proc returns, so it is checked separately.
    if (!now || cap_compare(now.get(), kept.get()) != 0 || AnyAmbient()) {
        // A failed comparison sets no errno of its own, and Refused prints one.
        errno = EPERM;
        return Refused("checking the new sets");
    }
    return true;
}

}  // namespace quillscan
