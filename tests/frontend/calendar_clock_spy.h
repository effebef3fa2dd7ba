// Counts the process's reads of the calendar clock (CLOCK_REALTIME through
// clock_gettime, gettimeofday, time) and of the monotonic clock, and can make
// the calendar clock jump. The program that links calendar_clock_spy.cpp
// replaces those C library functions for every library in it.
#pragma once

#include <chrono>
#include <cstddef>

namespace quillscan::test {

struct ClockReads {
    std::size_t calendar = 0;
    std::size_t monotonic = 0;
};

// Counting starts at zero; every calendar reading while a spy lives is
// shifted by the current jump.
class CalendarClockSpy {
  public:
    CalendarClockSpy();
    ~CalendarClockSpy();
    CalendarClockSpy(const CalendarClockSpy&) = delete;
    CalendarClockSpy& operator=(const CalendarClockSpy&) = delete;

    // Sets the calendar clock this far from the true time.
    void Jump(std::chrono::seconds offset);
    [[nodiscard]] ClockReads reads() const;
};

}  // namespace quillscan::test
