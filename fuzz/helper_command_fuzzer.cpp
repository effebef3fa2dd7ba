// libFuzzer target for what quillscan-capture reads: its pipe messages, in
// pieces of any size, and its command line (see helper_command_fuzz_input.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "helper_command_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto fault = quillscan::fuzz::RunHelperCommandInput({data, size})) {
        std::fprintf(stderr, "helper_command_fuzzer: %s\n", fault->c_str());
        std::abort();
    }
    return 0;
}
