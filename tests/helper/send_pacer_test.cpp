// The helper's pace: one request a second at most, on a clock the test sets.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <vector>

#include "send_pacer.h"

namespace quillscan::capture_helper {
namespace {

using namespace std::chrono_literals;

struct Ask {
    std::chrono::milliseconds at;  // since the start of the case
    bool sent;
};

struct PaceCase {
    const char* name;
    std::vector<Ask> asks;
    friend void PrintTo(const PaceCase& c, std::ostream* out) { *out << c.name; }
};

class Pace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pace, SendsAtMostOnceASecond) {
    // Far from the clock's epoch, as a steady clock is after boot.
    const SendPacer::Clock::time_point start = SendPacer::Clock::time_point{} + 1000h;
    SendPacer::Clock::time_point now = start;
    SendPacer pacer([&now] { return now; });
    for (const Ask& ask : GetParam().asks) {
        now = start + ask.at;
        EXPECT_EQ(pacer.TakeTurn(), ask.sent) << "asked at " << ask.at.count() << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Asks, Pace,
    ::testing::Values(
        PaceCase{"the_first_goes_out_at_once", {{0ms, true}}},
        PaceCase{"a_burst_sends_one", {{0ms, true}, {0ms, false}, {1ms, false}, {999ms, false}}},
        PaceCase{"a_second_later_it_goes", {{0ms, true}, {1000ms, true}, {1999ms, false}}},
        // A refused ask does not push the next turn back: a steady asker
        // still gets one a second.
        PaceCase{"refusals_do_not_delay",
                 {{0ms, true},
                  {500ms, false},
                  {999ms, false},
                  {1000ms, true},
                  {1500ms, false},
                  {2000ms, true}}},
        // The second is counted from the last that went out, not from the
        // last ask.
        PaceCase{"counted_from_the_last_sent",
                 {{0ms, true}, {1400ms, true}, {2300ms, false}, {2400ms, true}}},
        PaceCase{"a_watch_every_five_seconds",
                 {{0ms, true}, {5000ms, true}, {10000ms, true}, {15000ms, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillscan::capture_helper
