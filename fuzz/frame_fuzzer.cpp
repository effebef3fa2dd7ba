// libFuzzer target for the captured-frame path: any bytes, of any length,
// through HandleDiscoveryFrame (see frame_fuzz_input.h for how an input is
// read).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "frame_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto fault = quillscan::fuzz::RunFrameInput({data, size})) {
        // An invariant broke without a memory fault: make it a crash so that
        // libFuzzer saves the input.
        std::fprintf(stderr, "frame_fuzzer: %s\n", fault->c_str());
        std::abort();
    }
    return 0;
}
