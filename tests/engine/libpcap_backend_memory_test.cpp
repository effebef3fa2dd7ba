// The live backend starts the capture worker's thread without letting an
// exception out: a thread that cannot be made is an absent thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "allocation_probe.h"
#include "quillscan/capture_backend.h"

namespace quillscan {
namespace {

TEST(LibpcapBackendThread, OutOfMemoryGivesNoThread) {
    const std::unique_ptr<CaptureBackend> backend = MakeLibpcapBackend();
    std::atomic<bool> ran{false};
    std::function<void()> body = [&ran] { ran = true; };

    std::optional<std::thread> thread;
    std::size_t refused = 0;
    {
        test::AllocationProbe probe;
        probe.RefuseAll();
        thread = backend->StartThread(std::move(body));
        refused = probe.counts().refused;
    }
    EXPECT_GT(refused, 0U) << "starting a thread no longer allocates; the test shows nothing";
    EXPECT_FALSE(thread.has_value());
    EXPECT_FALSE(ran.load());
}

TEST(LibpcapBackendThread, StartedThreadRunsTheBody) {
    const std::unique_ptr<CaptureBackend> backend = MakeLibpcapBackend();
    std::atomic<bool> ran{false};
    std::optional<std::thread> thread = backend->StartThread([&ran] { ran = true; });
    ASSERT_TRUE(thread.has_value());
    thread->join();
    EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace quillscan
