/*
 * Stands in for three C library clock functions: each takes the true reading from the library's
 * own clock_gettime, and calendar readings then gain a shift in whole seconds. The counters, the
 * shift and the on/off flag sit in one global, which a CalendarClockSpy resets and switches on
 * when built and switches off when destroyed. Since that state is shared, only one spy may live at
 * a time.
 */
#include "calendar_clock_spy.h"

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace quillscan::test {

namespace {

struct SpyState {
    std::atomic<bool> active{false};
    std::atomic<std::int64_t> jumpSeconds{0};
    std::atomic<std::size_t> calendar{0};
    std::atomic<std::size_t> monotonic{0};
};

// Initialised at compile time, so a clock read from another static constructor finds it ready.
constinit SpyState spy;

using ClockGettime = int (*)(clockid_t, timespec*);

int RealClockGettime(clockid_t clock, timespec* time) {
    // RTLD_NEXT finds the definition after this one; calling clock_gettime by name would recurse
    // into the replacement below.
    static const auto real = reinterpret_cast<ClockGettime>(::dlsym(RTLD_NEXT, "clock_gettime"));
    return real(clock, time);
}

bool IsCalendar(clockid_t clock) {
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_TAI;
}

bool IsMonotonic(clockid_t clock) {
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
           clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME;
}

// A calendar reading, shifted and counted while a spy lives.
std::int64_t NoteCalendarRead() {
    if (!spy.active.load()) {
        return 0;
    }
    ++spy.calendar;
    return spy.jumpSeconds.load();
}

}  // namespace

CalendarClockSpy::CalendarClockSpy() {
    spy.calendar = 0;
    spy.monotonic = 0;
    spy.jumpSeconds = 0;
    // Switched on last, so no read is counted before the counters and the shift are reset.
    spy.active = true;
}

CalendarClockSpy::~CalendarClockSpy() {
    spy.active = false;
    spy.jumpSeconds = 0;
}

void CalendarClockSpy::Jump(std::chrono::seconds offset) {
    spy.jumpSeconds = offset.count();
}

ClockReads CalendarClockSpy::reads() const {
    return {spy.calendar.load(), spy.monotonic.load()};
}

}  // namespace quillscan::test

using quillscan::test::IsCalendar;
using quillscan::test::IsMonotonic;
using quillscan::test::NoteCalendarRead;
using quillscan::test::RealClockGettime;

extern "C" int clock_gettime(clockid_t clock, timespec* time) noexcept {
    const int result = RealClockGettime(clock, time);
    if (result == 0 && IsCalendar(clock)) {
        time->tv_sec += NoteCalendarRead();
    } else if (IsMonotonic(clock) && quillscan::test::spy.active.load()) {
        ++quillscan::test::spy.monotonic;
    }
    return result;
}

extern "C" int gettimeofday(timeval* time, void* /*zone*/) noexcept {
    timespec now{};
    // Goes past the replaced clock_gettime, so one call counts as one calendar read, not two.
    const int result = RealClockGettime(CLOCK_REALTIME, &now);
    if (result == 0) {
        time->tv_sec = now.tv_sec + NoteCalendarRead();
        time->tv_usec = now.tv_nsec / 1000;
    }
    return result;
}

extern "C" time_t time(time_t* result) noexcept {
    timespec now{};
    RealClockGettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec + NoteCalendarRead();
    if (result != nullptr) {
        *result = seconds;
    }
    return seconds;
}
