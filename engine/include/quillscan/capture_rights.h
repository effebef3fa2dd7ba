// Capturing needs CAP_NET_RAW. The programs hold it only in their permitted
// set, and it is made effective just for the moment a capture is opened.
#pragma once

namespace quillscan {

class ScopedCaptureRight {
  public:
    // Raises CAP_NET_RAW to effective when it is permitted but not yet
    // effective; otherwise changes nothing.
    ScopedCaptureRight();
    // Lowers it again if this object raised it.
    ~ScopedCaptureRight();
    ScopedCaptureRight(const ScopedCaptureRight&) = delete;
    ScopedCaptureRight& operator=(const ScopedCaptureRight&) = delete;

  private:
    bool raised_ = false;
};

}  // namespace quillscan

namespace quillscan {

// Gives up every capability for good: clears the effective, permitted and
// inheritable sets and the ambient set of the calling thread, and sets
// no-new-privileges, so that no later exec can bring a right back. Call it
// while the process has one thread only; then the whole process holds
// nothing. True when every step succeeded and the sets read back empty.
[[nodiscard]] bool DropAllCapabilities();

// What a program does first with capabilities it was started with. It is
// meant to hold none, and does when a user starts it. A service manager can
// only hand the capture right to the service's capture helpers through a
// parent: systemd's quillscan-watch@.service starts quillscan-monitor with
// CAP_NET_RAW as an ambient capability, and under no_new_privs (which the
// service's sandbox implies) the kernel gives the helper's file capability
// only what its parent holds in its permitted set. So this keeps exactly
// that, CAP_NET_RAW in the permitted set if it is held there, and nothing
// else: it clears the effective, inheritable and ambient sets and every
// other permitted capability of the calling thread (and with them those of
// every thread and program it starts later). Call it first in main, before
// any other thread starts and before any device data is read. Root's sets
// are left alone: no Quillscan program runs as root, and a root without
// capabilities would still own the system's files. Returns false, having
// written why on standard error, when the kernel refused; the program must
// then end.
[[nodiscard]] bool GiveUpInheritedRights();

}  // namespace quillscan
