// quillscan-capture: the one program of Quillscan that holds a right. It
// opens a capture for the window or quillscan-cli, gives the right up at
// once, and from then on can do nothing but what Quillscan does: send the
// discovery request and pass on the discovery frames it hears.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "capture_session.h"
#include "helper_arguments.h"
#include "quillscan/capture_helper_protocol.h"

namespace {

// The parent's descriptors are pipes; anything else (a terminal, a file, a
// descriptor that happened to be open) is not a parent speaking the protocol.
bool IsPipe(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace quillscan::capture_helper;

    // Nothing from the caller's environment reaches the capture library, and
    // no descriptor but the three pipes (and standard error) stays open.
    clearenv();
    close_range(kReplyFd + 1, ~0U, 0);
    // A parent that goes away shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const HelperArguments parsed = ParseHelperArguments(arguments);
    switch (parsed.action) {
        case HelperArguments::Action::Help:
            std::fputs(HelperUsage(), stdout);
            return kExitStopped;
        case HelperArguments::Action::Version:
            std::puts("quillscan-capture " QUILLSCAN_VERSION);
            return kExitStopped;
        case HelperArguments::Action::UsageError:
            std::fprintf(stderr, "quillscan-capture: %s\n%s", parsed.error.c_str(), HelperUsage());
            return kExitUsage;
        case HelperArguments::Action::Capture:
            break;
    }
    if (!IsPipe(kCommandFd) || !IsPipe(kFrameFd) || !IsPipe(kReplyFd)) {
        std::fputs("quillscan-capture: descriptors 0, 1 and 3 must be the pipes of its parent\n",
                   stderr);
        return kExitUsage;
    }
    quillscan::LibpcapSettings settings;
    if (parsed.bufferBytes) {
        settings.bufferBytes = *parsed.bufferBytes;
    }
    return RunCaptureSession(parsed.interfaceName, settings);
}
