// What the privilege tests share: a private install of the programs in a
// temporary directory with the capture right on the helper alone, the
// programs run as nobody in a segment's namespace A, and reading the
// rights and the children of running processes from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "netns/fixture.h"
#include "test_support/poll_until.h"

namespace quillscan::privilege {

// The key that the simulator and the front ends share; it only ever goes
// into environments.
inline constexpr const char* kKey = "QSPRIVK";
// The devices the simulator plays with "--devices 3".
inline const std::vector<std::string> kSimulatedIps = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};

// An unprivileged account to run the front ends as.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account "nobody" with its primary group; throws when there is none.
[[nodiscard]] Account Nobody();

// Why these tests cannot run here (not root, or a program missing);
// nullopt when they can.
[[nodiscard]] std::optional<std::string> PrivilegeTestsUnavailableReason();

// The programs of this build installed in a fresh directory under /tmp
// (mode 0755), laid out as the package lays them out:
//   bin/quillscan, bin/quillscan-cli, lib/quillscan/quillscan-capture,
//   lib/quillscan/quillscan-monitor,
//   plugins/generic/libcapprobe.so (the test's Qt plugin),
//   home/ (nobody's, 0700; with runtime/ for XDG_RUNTIME_DIR).
// Copies carry no file capabilities: the helper gets cap_net_raw+p with
// setcap when `grantHelper`, the others nothing. Everything is removed on
// destruction, and when the constructor throws.
class PrivateInstall {
  public:
    explicit PrivateInstall(bool grantHelper = true);
    ~PrivateInstall();
    PrivateInstall(const PrivateInstall&) = delete;
    PrivateInstall& operator=(const PrivateInstall&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path window() const { return root_ / "bin/quillscan"; }
    [[nodiscard]] std::filesystem::path cli() const { return root_ / "bin/quillscan-cli"; }
    [[nodiscard]] std::filesystem::path helper() const {
        return root_ / "lib/quillscan/quillscan-capture";
    }
    [[nodiscard]] std::filesystem::path monitor() const {
        return root_ / "lib/quillscan/quillscan-monitor";
    }
    [[nodiscard]] std::filesystem::path pluginDirectory() const { return root_ / "plugins"; }
    [[nodiscard]] std::filesystem::path home() const { return root_ / "home"; }

  private:
    // Removes the directory, also when a later step of the constructor throws.
    struct Directory {
        std::filesystem::path path;
        ~Directory();
    };
    Directory directory_;
    std::filesystem::path root_;
};

// What getcap prints for `file` ("" for a file without capabilities).
[[nodiscard]] std::string FileCapabilities(const std::filesystem::path& file);

// `argv` run through setpriv as `account`: real and effective ids, no
// supplementary groups, no inheritable capabilities. Dropping root's ids
// clears the permitted, effective and ambient sets.
[[nodiscard]] std::vector<std::string> RunAs(const Account& account, std::vector<std::string> argv);

// `argv` run as `account` the way systemd starts a service with
// AmbientCapabilities= and CapabilityBoundingSet= both `capabilities`
// (setpriv's form, e.g. "+net_raw"; "" for none) and no_new_privs, which
// its sandbox implies: those capabilities in the inheritable, permitted,
// effective and ambient sets, nothing else in the bounding set.
[[nodiscard]] std::vector<std::string> RunAsService(const Account& account,
                                                    const std::string& capabilities,
                                                    std::vector<std::string> argv);

// The environment of a front end run: HOME (and XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR) in the install's home, the key, no inherited interface.
[[nodiscard]] netns::ChildOptions FrontEndOptions(const PrivateInstall& install);

// The lines "CapInh", "CapPrm", "CapEff", "CapAmb", "NoNewPrivs" and
// "State" of /proc/PID/status, by name; empty when the process is gone.
[[nodiscard]] std::map<std::string, std::string> StatusOf(pid_t pid);

// The four capability sets that a process must hold empty.
inline constexpr const char* kCapabilitySets[] = {"CapInh", "CapPrm", "CapEff", "CapAmb"};
inline constexpr const char* kNoCapabilities = "0000000000000000";

// The program file of a process (/proc/PID/exe); empty when it is gone.
[[nodiscard]] std::filesystem::path ProgramOf(pid_t pid);

// The parent and the start time (in clock ticks since boot) of a process,
// from /proc/PID/stat; nullopt when it is gone.
struct ProcessStat {
    char state = '?';
    pid_t parent = 0;
    unsigned long long startTime = 0;
};
[[nodiscard]] std::optional<ProcessStat> StatOf(pid_t pid);

// The processes whose parent is `parent`.
[[nodiscard]] std::vector<pid_t> ChildrenOf(pid_t parent);

// Polls `done` every 20 ms until it returns true or `timeout` passes;
// returns its last answer.
template <typename Done>
bool WaitUntil(std::chrono::milliseconds timeout, Done done) {
    return test::PollUntil(done, timeout, std::chrono::milliseconds(20));
}

// Waits until `pid` runs `program`, i.e. until the "ip netns exec" and
// setpriv in front of it have executed it.
[[nodiscard]] bool WaitForProgram(pid_t pid, const std::filesystem::path& program,
                                  std::chrono::milliseconds timeout);

// Waits for a child of `parent` that runs `program`; nullopt when none
// comes within `timeout`.
[[nodiscard]] std::optional<pid_t> WaitForChildRunning(pid_t parent,
                                                       const std::filesystem::path& program,
                                                       std::chrono::milliseconds timeout);

// A segment, its simulator with three devices on side B, and a private
// install; for tests that run as root, and skip (or fail under CI=true)
// otherwise.
class PrivilegeTest : public netns::NetnsTest {
  protected:
    void SetUp() override;

    // The simulator's line for its first answer.
    bool WaitForFirstAnswer(std::chrono::milliseconds timeout);

    std::optional<netns::VirtualSegment> segment;
    std::optional<netns::ChildProcess> simulator;
    std::optional<PrivateInstall> install;
};

}  // namespace quillscan::privilege
