// preload_probe: a library that a test preloads (LD_PRELOAD) into
// quillscan-cli as its service runs it, standing in for code that a
// memory-safety bug would let a device's reply run in the process that reads
// the replies. It takes over getifaddrs, which that process calls as a scan
// starts, long after main began, and on the first call appends to the file
// named by QUILLSCAN_PROBE_REPORT, one "key: value" line each:
//   pid, and the CapInh, CapPrm, CapEff and CapAmb lines of /proc/self/status;
//   "capset: raised" or "capset: refused <errno>": making CAP_NET_RAW
//   permitted and effective, as an attacker would first try;
//   "raw-socket: opened" or "raw-socket: refused <errno>": an ETH_P_ALL
//   packet socket.
// Then it calls the C library's getifaddrs.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/capability.h>
#include <linux/if_ether.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void Report(const std::string& text) {
    const char* path = std::getenv("QUILLSCAN_PROBE_REPORT");
    if (path == nullptr) {
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
        ::close(fd);
    }
}

std::string Probe() {
    std::string report = "pid: " + std::to_string(::getpid()) + "\n";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"}) {
            if (line.starts_with(set)) {
                report += line + "\n";
            }
        }
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[2] = {};
    if (::syscall(SYS_capget, &header, sets) == 0) {
        sets[0].permitted |= 1U << CAP_NET_RAW;
        sets[0].effective |= 1U << CAP_NET_RAW;
        report += ::syscall(SYS_capset, &header, sets) == 0
                      ? "capset: raised\n"
                      : "capset: refused " + std::to_string(errno) + "\n";
    }
    const int raw = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (raw >= 0) {
        ::close(raw);
        report += "raw-socket: opened\n";
    } else {
        report += "raw-socket: refused " + std::to_string(errno) + "\n";
    }
    return report;
}

std::atomic<bool> probed{false};

}  // namespace

extern "C" int getifaddrs(ifaddrs** list) {
    if (std::strcmp(program_invocation_short_name, "quillscan-cli") == 0 &&
        !probed.exchange(true)) {
        Report(Probe());
    }
    using Real = int (*)(ifaddrs**);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getifaddrs"));
    return real != nullptr ? real(list) : -1;
}
