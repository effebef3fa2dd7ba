// How often the helper sends: at most once every kSendInterval. Every device
// on the segment answers every request, so a helper that sent whenever it
// was asked would let any user who can run it flood the segment, twice over.
// A scan sends once and a watch at most every 5 s; neither meets the limit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "quillscan/capture_helper_protocol.h"

namespace quillscan::capture_helper {

class SendPacer {
  public:
    // A monotonic clock: setting the calendar clock must not open the gate.
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit SendPacer(Now now = Clock::now) : now_(std::move(now)) {}

    // True when a request may go out now, which then counts as the last
    // one; false when the last went out less than kSendInterval ago. A
    // refused request does not push the next turn back.
    [[nodiscard]] bool TakeTurn() {
        const Clock::time_point now = now_();
        if (last_ && now - *last_ < kSendInterval) {
            return false;
        }
        last_ = now;
        return true;
    }

  private:
    Now now_;
    std::optional<Clock::time_point> last_;
};

}  // namespace quillscan::capture_helper
