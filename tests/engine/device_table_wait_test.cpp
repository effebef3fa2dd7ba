// Waiting for the DeviceTable to grow: the append that passes the count wakes
// the waiter, and a timeout, a stop request or Clear end the wait. Also run
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <ostream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "quillscan/device_table.h"
#include "test_support/poll_until.h"

namespace quillscan {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine under ThreadSanitizer; reached only when
// the code under test is broken.
constexpr auto kDeadline = 30s;
// A waiter's own timeout: a wait that ends in a test was woken, not timed out.
constexpr std::chrono::milliseconds kLong = 1h;

DeviceRecord Device(int device) {
    return test::MakeRecord(test::DeviceIp(device), "M" + std::to_string(device));
}

void Fill(DeviceTable& table, int entries) {
    for (int device = 0; device < entries; ++device) {
        table.AddIfNew(Device(device));
    }
}

// True when the thread sleeps in the kernel (state S), which a waiter does
// only inside its wait: nothing else in these tests blocks it.
bool Sleeping(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::stringstream text;
    text << stat.rdbuf();
    const std::string line = text.str();
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// One WaitForMoreThan on a thread of its own, with the thread's stop token.
class Waiter {
  public:
    Waiter(const DeviceTable& table, std::size_t count, std::chrono::milliseconds timeout = kLong)
        : result_(promise_.get_future()),
          thread_([this, &table, count, timeout](std::stop_token stop) {
              thread_id_ = gettid();
              started_.count_down();
              promise_.set_value(table.WaitForMoreThan(count, timeout, stop));
          }) {
        started_.wait();
    }

    // Waits until the waiter sleeps in its wait; false when it returned first
    // or the deadline passed.
    [[nodiscard]] bool Blocked() {
        bool returned = false;
        const bool sleeping = test::PollUntil(
            [&] {
                returned = result_.wait_for(0s) == std::future_status::ready;
                return returned || Sleeping(thread_id_);
            },
            kDeadline, 1ms);
        return sleeping && !returned;
    }

    [[nodiscard]] bool Returned() const {
        return result_.wait_for(0s) == std::future_status::ready;
    }

    // The wait's result once it has returned; nullopt when it has not by the
    // deadline.
    [[nodiscard]] std::optional<bool> Result() {
        if (result_.wait_for(kDeadline) != std::future_status::ready) {
            return std::nullopt;
        }
        return result_.get();
    }

    void RequestStop() { thread_.request_stop(); }

  private:
    std::promise<bool> promise_;
    std::future<bool> result_;
    std::latch started_{1};
    pid_t thread_id_ = 0;
    // Last: started once the rest exists; its destructor asks it to stop and
    // joins it first.
    std::jthread thread_;
};

TEST(DeviceTableWait, AppendPastTheCountWakesTheWaiter) {
    DeviceTable table;
    Fill(table, 2);
    Waiter waiter(table, 3);
    ASSERT_TRUE(waiter.Blocked());

    // A repeat appends nothing, and the third entry is not more than three.
    table.AddIfNew(Device(0));
    table.AddIfNew(Device(2));
    ASSERT_TRUE(waiter.Blocked()) << "the wait ended before the table held more than 3";

    table.AddIfNew(Device(3));
    EXPECT_EQ(waiter.Result(), true);
}

TEST(DeviceTableWait, EveryWaiterWakes) {
    DeviceTable table;
    Waiter first(table, 0);
    Waiter second(table, 0);
    ASSERT_TRUE(first.Blocked());
    ASSERT_TRUE(second.Blocked());

    table.AddIfNew(Device(0));
    EXPECT_EQ(first.Result(), true);
    EXPECT_EQ(second.Result(), true);
}

// An overlong timeout must not overflow the deadline into the past.
TEST(DeviceTableWait, LongestTimeoutStillWaits) {
    DeviceTable table;
    Waiter waiter(table, 0, std::chrono::milliseconds::max());
    ASSERT_TRUE(waiter.Blocked());
    table.AddIfNew(Device(0));
    EXPECT_EQ(waiter.Result(), true);
}

TEST(DeviceTableWait, StopRequestEndsTheWait) {
    DeviceTable table;
    Fill(table, 1);
    Waiter waiter(table, 1);
    ASSERT_TRUE(waiter.Blocked());
    waiter.RequestStop();
    EXPECT_EQ(waiter.Result(), false);
}

TEST(DeviceTableWait, StopRequestedBeforeTheWaitReturnsAtOnce) {
    DeviceTable table;
    std::stop_source source;
    source.request_stop();
    EXPECT_FALSE(table.WaitForMoreThan(0, kLong, source.get_token()));
    table.AddIfNew(Device(0));
    EXPECT_TRUE(table.WaitForMoreThan(0, kLong, source.get_token()));
}

// A Clear makes the waiter's count stale, so it ends the wait.
TEST(DeviceTableWait, ClearEndsTheWait) {
    DeviceTable table;
    Fill(table, 2);
    Waiter waiter(table, 2);
    ASSERT_TRUE(waiter.Blocked());
    table.Clear();
    EXPECT_EQ(waiter.Result(), false);
}

// A full table refuses new ip texts; refusals append nothing and do not end
// the wait.
TEST(DeviceTableWait, RefusalsDoNotEndTheWait) {
    DeviceTable table(2);
    Fill(table, 2);
    Waiter waiter(table, 2);
    ASSERT_TRUE(waiter.Blocked());
    Fill(table, 50);
    ASSERT_TRUE(table.limitReached());
    EXPECT_TRUE(waiter.Blocked()) << "the wait ended on a refusal";
    waiter.RequestStop();
    EXPECT_EQ(waiter.Result(), false);
}

// Waits that end at once or by their timeout: the result is whether the
// table holds more than the count.
struct TimeoutCase {
    const char* name;
    int entries;
    std::size_t count;
    std::chrono::milliseconds timeout;
    bool result;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(WaitTimeout, GivesWhetherTheTableHoldsMore) {
    DeviceTable table;
    Fill(table, GetParam().entries);
    EXPECT_EQ(table.WaitForMoreThan(GetParam().count, GetParam().timeout, {}), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceTableWait, WaitTimeout,
    ::testing::Values(TimeoutCase{"AlreadyMore", 3, 2, 0ms, true},
                      TimeoutCase{"AlreadyMoreThanZero", 1, 0, 0ms, true},
                      TimeoutCase{"EmptyWithoutTimeToWait", 0, 0, 0ms, false},
                      TimeoutCase{"ExactlyTheCountTimesOut", 3, 3, 20ms, false},
                      TimeoutCase{"FewerThanTheCountTimesOut", 3, 5, 20ms, false},
                      TimeoutCase{"NegativeTimeoutWithMore", 1, 0, -5ms, true},
                      TimeoutCase{"NegativeTimeoutWithoutMore", 0, 0, -5ms, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A watcher that waits for growth and then copies the tail, as a watch mode
// does, while the capture worker appends: every entry reaches every watcher
// once and in order, and the last append wakes them all.
TEST(DeviceTableWait, WatchersSeeEveryEntryOnceInOrder) {
    constexpr int kDevices = 3000;
    constexpr int kWatchers = 2;
    DeviceTable table;
    std::latch start(kWatchers + 1);

    const auto watch = [&table, &start](std::stop_token stop) {
        std::vector<DeviceRecord> seen;
        start.arrive_and_wait();
        while (seen.size() < static_cast<std::size_t>(kDevices) && !stop.stop_requested()) {
            if (table.WaitForMoreThan(seen.size(), kLong, stop)) {
                const std::vector<DeviceRecord> tail = table.SnapshotFrom(seen.size());
                seen.insert(seen.end(), tail.begin(), tail.end());
            }
        }
        return seen;
    };
    std::vector<std::future<std::vector<DeviceRecord>>> watched;
    std::vector<std::jthread> watchers;
    for (int i = 0; i < kWatchers; ++i) {
        std::packaged_task<std::vector<DeviceRecord>(std::stop_token)> task(watch);
        watched.push_back(task.get_future());
        watchers.emplace_back(std::move(task));
    }

    start.arrive_and_wait();
    std::vector<DeviceRecord> expected;
    for (int device = 0; device < kDevices; ++device) {
        expected.push_back(Device(device));
        table.AddIfNew(expected.back());
        table.AddIfNew(Device(device / 2));
    }
    for (auto& result : watched) {
        ASSERT_EQ(result.wait_for(kDeadline), std::future_status::ready)
            << "a watcher missed the last append";
        EXPECT_EQ(result.get(), expected);
    }
}

}  // namespace
}  // namespace quillscan
