/*
 * Sets the process's core file limit, soft and hard, to zero.
 */
#include "common/core_dumps.h"

#include <sys/resource.h>

namespace quillscan {

bool DisableCoreDumps() {
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

}  // namespace quillscan
