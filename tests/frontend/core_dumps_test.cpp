#include "common/core_dumps.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace quillscan {
namespace {

// From the highest limit this process may set, disables core files and
// exits with 0 when both the soft and the hard limit are zero then.
[[noreturn]] void DisableFromAnyLimitAndExit() {
    rlimit given{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &given) != 0 && ::getrlimit(RLIMIT_CORE, &given) == 0) {
        given.rlim_cur = given.rlim_max;
        ::setrlimit(RLIMIT_CORE, &given);
    }
    const bool disabled = DisableCoreDumps();
    rlimit after{RLIM_INFINITY, RLIM_INFINITY};
    ::getrlimit(RLIMIT_CORE, &after);
    ::_exit(disabled && after.rlim_cur == 0 && after.rlim_max == 0 ? 0 : 1);
}

// In a child of its own, so that this program keeps its limits.
TEST(DisableCoreDumps, LowersTheSoftAndTheHardLimitToZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DisableFromAnyLimitAndExit(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillscan
