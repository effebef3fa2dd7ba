// The monitor: under a service, the capture right has to reach the capture
// helpers through their parent's permitted set (capabilities(7), under
// no_new_privs). So that no process that reads the devices' replies, or
// maps Qt, holds any right, the service starts quillscan-monitor, a small
// program of its own without Qt, and it forks first thing: the parent, the
// monitor, keeps the right in its permitted set (never effective), reads no
// device data, and does one thing: it starts helpers, exactly as the
// backend would, for requests from the child that name a valid interface,
// and hands the helper's pipe ends back over a socketpair. The child drops
// every capability and executes the program (quillscan-cli), which finds
// its end of the socket through kMonitorFdVariable.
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

// The environment variable that names, to the program the monitor runs,
// the descriptor of its end of the socket.
inline constexpr const char* kMonitorFdVariable = "QUILLSCAN_MONITOR_FD";

// quillscan-monitor's whole life: `program` is the program to run and its
// arguments (program[0] an absolute path; it is executed, never given to a
// shell or looked up in PATH), `helper` the capture helper to start. Call
// it first in main, while the process has one thread. Unless root, the
// process first narrows its rights to CAP_NET_RAW in its permitted set,
// if held there (GiveUpInheritedRights). Then it forks. The child clears
// every capability in every set (the bounding set too when the process
// holds CAP_SETPCAP to do so), sets no_new_privs, asks for SIGTERM when the
// monitor dies, and executes the program with its end of the socket
// inherited and named by kMonitorFdVariable; it exits 127 when that fails.
// The parent serves the child's requests (ServeHelperRequests), forwards
// SIGTERM, SIGINT and SIGHUP to it, gives up its own rights once the
// socket ends, and ends as the child ended: with its exit status, or killed
// by the same signal. Returns only when the monitor could not be set up
// (said on standard error), with the status to exit with.
[[nodiscard]] int RunUnderMonitor(std::span<const char* const> program,
                                  const std::filesystem::path& helper);

// The reading program's side, at its start. When kMonitorFdVariable is
// unset: Absent. When it names an open AF_UNIX socket of type
// SOCK_SEQPACKET: Taken, with a launcher over it; the descriptor is made
// close-on-exec and the variable removed from the environment (call it
// while the process has one thread). Anything else: Invalid, with the
// problem in words; the program must end.
struct MonitorConnection {
    enum class Status { Absent, Taken, Invalid };
    Status status = Status::Absent;
    std::shared_ptr<HelperLauncher> launcher;
    std::string problem;
};
[[nodiscard]] MonitorConnection TakeMonitorFromEnvironment();

// The monitor's service over `socket`, starting `helper`: answers requests
// until the socket ends or a request is refused, then waits for its helpers
// to end (settings.exitTimeout each before they are killed) and reaps them.
void ServeHelperRequests(UniqueFd socket, const std::filesystem::path& helper,
                         CaptureHelperSettings settings = {});

// The child's side: a launcher that asks the monitor at the other end of
// `socket`.
[[nodiscard]] std::shared_ptr<HelperLauncher> MakeMonitorLauncher(UniqueFd socket);

}  // namespace quillscan
