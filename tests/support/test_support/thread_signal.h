// A flag that one thread raises and another waits for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillscan::test {

class Signal {
  public:
    void Raise() {
        {
            const std::lock_guard guard(lock_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    // True once raised; false when `atMost` passes first (reached only when
    // the code under test is broken, by default).
    [[nodiscard]] bool WaitRaised(std::chrono::milliseconds atMost = std::chrono::seconds(30)) {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, atMost, [this] { return raised_; });
    }
    [[nodiscard]] bool raised() {
        const std::lock_guard guard(lock_);
        return raised_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool raised_ = false;
};

}  // namespace quillscan::test
