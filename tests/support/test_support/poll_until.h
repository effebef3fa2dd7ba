// Waiting for a condition that nothing announces: another process's state,
// a table another thread fills, a file that appears.
#pragma once

#include <chrono>
#include <thread>

namespace quillscan::test {

// Reached only when the code under test is broken.
inline constexpr std::chrono::seconds kPollDeadline{30};

// Asks `condition` every `interval` until it holds (true) or `timeout` has
// passed (false); it is asked once more at the end, so that a condition
// that holds by then is never missed. A zero `interval` yields the
// processor between asks, for a wait that interleaves two threads closely.
template <typename Condition>
bool PollUntil(Condition&& condition, std::chrono::steady_clock::duration timeout = kPollDeadline,
               std::chrono::steady_clock::duration interval = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        if (interval > std::chrono::steady_clock::duration::zero()) {
            std::this_thread::sleep_for(interval);
        } else {
            std::this_thread::yield();
        }
    }
    return static_cast<bool>(condition());
}

}  // namespace quillscan::test
