#include "netns/network_namespace.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "netns/command.h"
#include "netns/run_in_namespace.h"

namespace quillscan::netns {

namespace {

constexpr int kMaxNamespacesPerProcess = 10'000;

std::string OwnPrefix() {
    return std::string(kNamespacePrefix) + std::to_string(getpid()) + "-";
}

// The pid in "qs-<pid>-...", or 0 when the name has another form.
pid_t CreatorOf(std::string_view name) {
    if (!name.starts_with(kNamespacePrefix)) {
        return 0;
    }
    name.remove_prefix(kNamespacePrefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end == name.data() + name.size() || *end != '-' || pid <= 0) {
        return 0;
    }
    return pid;
}

void DeleteNamespace(const std::string& name) noexcept {
    try {
        (void)RunCommand({IpCommand().string(), "netns", "delete", name});
    } catch (...) {
        // Nothing more can be done from a destructor; a later test process
        // removes what is left (RemoveStaleNamespaces).
    }
}

// IPv6 would greet every new link with router and neighbour solicitations.
// Network sysctls belong to the namespace of the thread that opens them.
void TurnOffIpv6(const std::string& name) {
    RunInNamespace(name, [] {
        for (const char* path : {"/proc/sys/net/ipv6/conf/all/disable_ipv6",
                                 "/proc/sys/net/ipv6/conf/default/disable_ipv6"}) {
            std::ofstream setting(path);
            setting << "1\n";  // a kernel without IPv6 has no such file
        }
    });
}

}  // namespace

NetworkNamespace::NetworkNamespace() {
    RemoveStaleNamespaces();
    const std::string ip = IpCommand().string();
    const std::string prefix = OwnPrefix();
    for (int n = 1; n <= kMaxNamespacesPerProcess && name_.empty(); ++n) {
        const std::string candidate = prefix + std::to_string(n);
        if (std::filesystem::exists("/var/run/netns/" + candidate)) {
            continue;
        }
        const CommandResult result = RunCommand({ip, "netns", "add", candidate});
        if (result.ok()) {
            name_ = candidate;
        } else if (!std::filesystem::exists("/var/run/netns/" + candidate)) {
            // Not a name taken by another thread in the meantime.
            throw std::runtime_error("ip netns add " + candidate + " failed: " + result.output);
        }
    }
    if (name_.empty()) {
        throw std::runtime_error("no free network namespace name " + prefix + "<n>");
    }
    try {
        RunChecked({ip, "-n", name_, "link", "set", "lo", "up"});
        TurnOffIpv6(name_);
    } catch (...) {
        DeleteNamespace(name_);
        throw;
    }
}

NetworkNamespace::~NetworkNamespace() {
    if (!name_.empty()) {
        DeleteNamespace(name_);
    }
}

NetworkNamespace::NetworkNamespace(NetworkNamespace&& other) noexcept
    : name_(std::exchange(other.name_, std::string())) {}

std::vector<std::string> ListNamespaces() {
    const CommandResult result = RunCommand({IpCommand().string(), "netns", "list"});
    if (!result.ok()) {
        throw std::runtime_error("ip netns list failed: " + result.output);
    }
    // Lines read "name" or "name (id: 3)".
    std::vector<std::string> names;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find(' '));
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    return names;
}

std::vector<std::string> OwnNamespaces() {
    const std::string prefix = OwnPrefix();
    std::vector<std::string> own;
    for (const std::string& name : ListNamespaces()) {
        if (name.starts_with(prefix)) {
            own.push_back(name);
        }
    }
    return own;
}

void RemoveStaleNamespaces() {
    for (const std::string& name : ListNamespaces()) {
        const pid_t creator = CreatorOf(name);
        if (creator > 0 && creator != getpid() && kill(creator, 0) != 0 && errno == ESRCH) {
            // A killed test leaves its child programs running in there, in
            // process groups of their own that no one else will signal.
            const CommandResult pids = RunCommand({IpCommand().string(), "netns", "pids", name});
            std::istringstream list(pids.output);
            pid_t pid = 0;
            while (list >> pid) {
                kill(pid, SIGKILL);
            }
            DeleteNamespace(name);
        }
    }
}

}  // namespace quillscan::netns
