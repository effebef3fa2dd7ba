// What a front end does with capabilities it was started with. It is meant
// to hold none, and does when a user starts it. A service manager can only
// hand the capture right to the service's capture helpers through a parent:
// systemd's quillscan-watch@.service starts quillscan-cli with CAP_NET_RAW
// as an ambient capability, and under no_new_privs (which the service's
// sandbox implies) the kernel gives the helper's file capability only what
// its parent holds in its permitted set. So this first step keeps exactly
// that, CAP_NET_RAW in the permitted set, and nothing else: no effective,
// inheritable or ambient capability, no other permitted one. The next,
// StartHelperMonitor (quillscan/helper_monitor.h), leaves it with the
// monitor alone and clears it in the process that goes on.
#pragma once

namespace quillscan {

// Narrows this thread's capabilities (and with them those of every thread
// and program it starts later) to CAP_NET_RAW in the permitted set, if held
// there; clears the effective, inheritable and ambient sets. Call it first
// in main, before any other thread starts and before any device data is
// read. Root's sets are left alone: no Quillscan program runs as root, and
// a root without capabilities would still own the system's files. Returns
// false, having written why on standard error, when the kernel refused;
// the program must then end.
[[nodiscard]] bool GiveUpInheritedRights();

}  // namespace quillscan
