// quillscan-monitor PROGRAM [ARG...]: runs PROGRAM as the child of a small
// process that keeps the capture right for the capture helpers that
// PROGRAM asks it for (quillscan/helper_monitor.h). No Qt, no device data:
// this process only ever parses its child's requests.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>

#include "quillscan/helper_monitor.h"

int main(int argc, char* argv[]) {
    const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
    if (arguments.size() < 2 || std::strcmp(arguments[1], "--help") == 0) {
        std::fputs(
            "Usage: quillscan-monitor PROGRAM [ARG...]\n"
            "Runs PROGRAM (an absolute path) with no capability, and starts the capture\n"
            "helpers it asks for with the capture right this process keeps.\n",
            arguments.size() < 2 ? stderr : stdout);
        return arguments.size() < 2 ? 2 : 0;
    }
    // The helper beside this program, found through /proc/self/exe, never
    // through PATH.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        std::fputs("quillscan-monitor: could not read its own path.\n", stderr);
        return 1;
    }
    return quillscan::RunUnderMonitor(arguments.subspan(1),
                                      self.parent_path() / "quillscan-capture");
}
