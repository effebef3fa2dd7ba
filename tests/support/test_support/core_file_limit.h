// The core file limit of a running process, as the kernel shows it.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace quillscan::test {

// "<soft> <hard>" from /proc/<pid>/limits ("0 0", "unlimited unlimited");
// empty when the process or the line is not there.
inline std::string CoreFileLimit(pid_t pid) {
    constexpr std::string_view kName = "Max core file size";
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with(kName)) {
            std::istringstream values(line.substr(kName.size()));
            std::string soft;
            std::string hard;
            values >> soft >> hard;
            return soft + ' ' + hard;
        }
    }
    return {};
}

}  // namespace quillscan::test
