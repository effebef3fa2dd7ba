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

}  // namespace quillscan
