// libFuzzer target for reading capture files: any bytes as a pcap or pcapng
// file through ReplayCapture (see capture_fuzz_input.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "capture_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto fault = quillscan::fuzz::RunCaptureInput({data, size})) {
        std::fprintf(stderr, "capture_fuzzer: %s\n", fault->c_str());
        std::abort();
    }
    return 0;
}
