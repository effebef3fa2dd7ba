// The monitor: under a service, the capture right has to reach the capture
// helpers through their parent's permitted set (capabilities(7), under
// no_new_privs). So that the process that reads the devices' replies holds
// no right at all, quillscan-cli forks first thing in main, when it holds
// CAP_NET_RAW: the parent, the monitor, keeps the right in its permitted set
// (never effective), runs no Qt and reads no device data, and does one
// thing: it starts helpers, exactly as the backend would, for requests from
// its child that name a valid interface, and hands the helper's pipe ends
// back over a socketpair. The child drops every capability and goes on as
// the program. Started by a user, the program holds no right and nothing
// of this happens.
//
// On the socket (SOCK_SEQPACKET, one message each way per request):
//   request: 'L', the buffer size (four bytes, most significant first; 0 for
//            the helper's own), the interface name's bytes (1 to 15)
//   answer:  one byte, a MonitorAnswer; with Started, four descriptors
//            (SCM_RIGHTS): the helper's command pipe (to write), its frame
//            and reply pipes (to read), and a pidfd of the helper
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillscan/capture_helper_backend.h"
#include "quillscan/unique_fd.h"

namespace quillscan {

struct HelperRequest {
    std::string interfaceName;
    int bufferBytes = 0;  // 0: the helper's own
};

[[nodiscard]] std::vector<std::uint8_t> EncodeHelperRequest(const HelperRequest& request);
// nullopt unless `bytes` is a request the monitor serves: a name that
// IsInterfaceName takes, and a buffer size of 0 or one the helper's
// --buffer-size takes.
[[nodiscard]] std::optional<HelperRequest> DecodeHelperRequest(std::span<const std::uint8_t> bytes);

enum class MonitorAnswer : std::uint8_t {
    Started = 0,
    Refused = 1,     // the request broke the rules; the monitor starts no more helpers
    NotStarted = 2,  // the helper could not be started (pipes, or the program)
    Busy = 3,        // kMaxMonitorHelpers run already
};

// A bound on the helpers that one monitor keeps running: one per adapter is
// what a watch needs, and each pins a kernel capture buffer.
inline constexpr std::size_t kMaxMonitorHelpers = 64;

// What the program goes on with after StartHelperMonitor.
struct HelperMonitorStart {
    // False when the monitor could not be set up or the rights could not be
    // dropped (said on standard error): the program must end.
    bool ok = true;
    // How the capture backend has its helpers started; null when no monitor
    // runs and the program starts them itself.
    std::shared_ptr<HelperLauncher> launcher;
};

// Call first in main, while the process has one thread. When it holds
// CAP_NET_RAW in its permitted set (and is not root, whose sets are left
// alone), forks: in the parent it runs the monitor for the helper beside
// the program (CaptureHelperOfThisProgram) and never returns; it exits with
// the child's status (killed by the same signal), forwarding SIGTERM, SIGINT
// and SIGHUP to it. In the child it clears every capability in every set,
// sets no_new_privs and returns the launcher. Otherwise it changes nothing
// and returns no launcher.
[[nodiscard]] HelperMonitorStart StartHelperMonitor();

// The monitor's service over `socket`, starting `helper`: answers requests
// until the socket ends or a request is refused, then waits for its helpers
// to end (settings.exitTimeout each before they are killed) and reaps them.
void ServeHelperRequests(UniqueFd socket, const std::filesystem::path& helper,
                         CaptureHelperSettings settings = {});

// The child's side: a launcher that asks the monitor at the other end of
// `socket`.
[[nodiscard]] std::shared_ptr<HelperLauncher> MakeMonitorLauncher(UniqueFd socket);

}  // namespace quillscan
