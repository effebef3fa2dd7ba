// quillscan-cli run as nobody from a private install in which only the
// capture helper holds a right: it scans through the helper, neither it nor
// (once its capture is open) the helper holds a capability, and the helper
// does not outlive it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "privilege_support.h"

namespace quillscan::privilege {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto kDeadline = 60s;
constexpr auto kStartDeadline = 10s;

std::vector<std::string> Cli(const PrivateInstall& install, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), install.cli().string());
    return RunAs(Nobody(), std::move(arguments));
}

std::set<std::string> IpsOf(const std::string& json) {
    std::set<std::string> ips;
    for (const nlohmann::json& device : nlohmann::json::parse(json)) {
        ips.insert(device.at("ip").get<std::string>());
    }
    return ips;
}

// Whether the process still runs: gone, or a zombie that nobody reaped, is
// not running. `startTime` tells it apart from a later process that got
// its number.
bool Runs(pid_t pid, unsigned long long startTime) {
    const std::optional<ProcessStat> stat = StatOf(pid);
    return stat && stat->startTime == startTime && stat->state != 'Z';
}

struct CliScanCase {
    const char* name;
    bool pinned;  // --interface with the segment's interface
};

class NobodysCliScan : public PrivilegeTest, public ::testing::WithParamInterface<CliScanCase> {};

TEST_P(NobodysCliScan, FindsTheSimulatedDevicesThroughTheHelper) {
    std::vector<std::string> arguments = {"--seconds", "2", "--format", "json"};
    if (GetParam().pinned) {
        arguments.insert(arguments.end(), {"--interface", segment->interfaceA()});
    }
    netns::ChildProcess cli = netns::ChildProcess::StartInNamespace(
        segment->namespaceA(), Cli(*install, arguments), FrontEndOptions(*install));
    ASSERT_EQ(cli.WaitForExit(kDeadline), 0) << cli.StderrText();
    EXPECT_EQ(cli.StderrText(), "");
    EXPECT_EQ(IpsOf(cli.StdoutText()),
              std::set<std::string>(kSimulatedIps.begin(), kSimulatedIps.end()))
        << cli.StdoutText();
}

INSTANTIATE_TEST_SUITE_P(Interfaces, NobodysCliScan,
                         ::testing::Values(CliScanCase{"first_ethernet_adapter", false},
                                           CliScanCase{"pinned_interface", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same run against a helper copied without the right: so it is the
// helper's file capability that made the scan above work, and nothing that
// nobody holds.
TEST_F(PrivilegeTest, WithoutTheHelpersRightNobodyIsNotPermitted) {
    const PrivateInstall withoutRight(/*grantHelper=*/false);
    ASSERT_EQ(FileCapabilities(withoutRight.helper()), "");
    netns::ChildProcess cli = netns::ChildProcess::StartInNamespace(
        segment->namespaceA(), Cli(withoutRight, {"--seconds", "1", "--format", "json"}),
        FrontEndOptions(withoutRight));
    EXPECT_EQ(cli.WaitForExit(kDeadline), 1);
    EXPECT_THAT(cli.StderrText(), HasSubstr("not permitted"));
    EXPECT_THAT(cli.StderrText(),
                HasSubstr("setcap cap_net_raw+p " + withoutRight.helper().string()));
}

TEST_F(PrivilegeTest, TheCliAndItsHelperHoldNoCapabilityWhileTheyScan) {
    // The right is on the helper's file alone, in the build as in the
    // private install.
    EXPECT_EQ(FileCapabilities(QUILLSCAN_WINDOW_PATH), "");
    EXPECT_EQ(FileCapabilities(QUILLSCAN_CLI_PATH), "");
    EXPECT_EQ(FileCapabilities(install->window()), "");
    EXPECT_EQ(FileCapabilities(install->cli()), "");
    EXPECT_THAT(FileCapabilities(install->helper()), HasSubstr("cap_net_raw=p"));

    netns::ChildProcess cli = netns::ChildProcess::StartInNamespace(
        segment->namespaceA(), Cli(*install, {"--seconds", "8", "--format", "json"}),
        FrontEndOptions(*install));
    ASSERT_TRUE(WaitForProgram(cli.pid(), install->cli(), kStartDeadline))
        << ProgramOf(cli.pid()) << "\n"
        << cli.StderrText();
    const std::optional<pid_t> helper =
        WaitForChildRunning(cli.pid(), install->helper(), kStartDeadline);
    ASSERT_TRUE(helper.has_value()) << cli.StderrText();

    // The request went out, so the helper has read a command: its capture
    // is open and it has given up its right.
    ASSERT_TRUE(WaitForFirstAnswer(kDeadline)) << simulator->StderrText();
    const std::map<std::string, std::map<std::string, std::string>> processes = {
        {"quillscan-cli", StatusOf(cli.pid())}, {"quillscan-capture", StatusOf(*helper)}};
    for (const auto& [name, status] : processes) {
        for (const char* set : kCapabilitySets) {
            ASSERT_TRUE(status.contains(set)) << name << " is gone";
            EXPECT_EQ(status.at(set), kNoCapabilities) << name << " " << set;
        }
    }
    EXPECT_EQ(processes.at("quillscan-capture").at("NoNewPrivs"), "1");

    ASSERT_EQ(cli.WaitForExit(kDeadline), 0) << cli.StderrText();
    EXPECT_EQ(IpsOf(cli.StdoutText()).size(), kSimulatedIps.size()) << cli.StdoutText();
}

// quillscan-cli as quillscan-watch@.service starts it: as an unprivileged
// user, with CAP_NET_RAW as an ambient capability (and whatever else a unit
// might grant), under no_new_privs. It keeps CAP_NET_RAW in its permitted
// set alone, for its helper's file capability, which no_new_privs cuts to
// what the parent holds there; no effective, inheritable or ambient
// capability and no other one survives the start of main. Without the
// right handed down, no_new_privs leaves the helper's file capability
// without effect.
struct ServiceCase {
    const char* name;
    std::string capabilities;  // AmbientCapabilities= and CapabilityBoundingSet=
    bool scans = true;
    const char* permitted = "0000000000002000";  // the front end's: CAP_NET_RAW (13)
    friend void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }
};

class AsAService : public PrivilegeTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(AsAService, TheFrontEndKeepsTheHelpersRightInItsPermittedSetAlone) {
    const ServiceCase& c = GetParam();
    std::vector<std::string> arguments = {install->cli().string(), "--seconds", "8", "--format",
                                          "json"};
    netns::ChildProcess cli = netns::ChildProcess::StartInNamespace(
        segment->namespaceA(), RunAsService(Nobody(), c.capabilities, arguments),
        FrontEndOptions(*install));
    ASSERT_TRUE(WaitForProgram(cli.pid(), install->cli(), kStartDeadline)) << cli.StderrText();
    if (!c.scans) {
        EXPECT_EQ(cli.WaitForExit(kDeadline), 1);
        EXPECT_THAT(cli.StderrText(), HasSubstr("not permitted"));
        return;
    }
    const std::optional<pid_t> helper =
        WaitForChildRunning(cli.pid(), install->helper(), kStartDeadline);
    ASSERT_TRUE(helper.has_value()) << cli.StderrText();
    ASSERT_TRUE(WaitForFirstAnswer(kDeadline)) << simulator->StderrText();

    const std::map<std::string, std::string> front = StatusOf(cli.pid());
    ASSERT_TRUE(front.contains("CapPrm")) << "quillscan-cli is gone";
    EXPECT_EQ(front.at("CapPrm"), c.permitted);
    for (const char* set : {"CapEff", "CapInh", "CapAmb"}) {
        EXPECT_EQ(front.at(set), kNoCapabilities) << "quillscan-cli " << set;
    }
    EXPECT_EQ(front.at("NoNewPrivs"), "1");
    // The helper's capture is open: it has given up everything.
    const std::map<std::string, std::string> capture = StatusOf(*helper);
    for (const char* set : kCapabilitySets) {
        ASSERT_TRUE(capture.contains(set)) << "the helper is gone";
        EXPECT_EQ(capture.at(set), kNoCapabilities) << "quillscan-capture " << set;
    }

    ASSERT_EQ(cli.WaitForExit(kDeadline), 0) << cli.StderrText();
    EXPECT_EQ(IpsOf(cli.StdoutText()),
              std::set<std::string>(kSimulatedIps.begin(), kSimulatedIps.end()))
        << cli.StdoutText();
}

INSTANTIATE_TEST_SUITE_P(Units, AsAService,
                         ::testing::Values(ServiceCase{"capture_right", "+net_raw"},
                                           // A unit that grants more: only CAP_NET_RAW stays.
                                           ServiceCase{"more_rights",
                                                       "+net_raw,+net_admin,+dac_override"},
                                           ServiceCase{"no_rights", "", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Makes this process the reaper of its orphaned descendants while it
// lives, so that a helper whose parent died becomes its child: its end can
// be waited for and its exit status read.
class OrphanReaper {
  public:
    OrphanReaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~OrphanReaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    OrphanReaper(const OrphanReaper&) = delete;
    OrphanReaper& operator=(const OrphanReaper&) = delete;
};

// A helper that this test must not leave behind: killed and reaped at the
// end of the test unless it ended and was reaped before.
class HelperGuard {
  public:
    HelperGuard(pid_t pid, unsigned long long startTime) : pid_(pid), startTime_(startTime) {}
    ~HelperGuard() {
        if (reaped_) {
            return;
        }
        const std::optional<ProcessStat> stat = StatOf(pid_);
        if (stat && stat->startTime == startTime_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    HelperGuard(const HelperGuard&) = delete;
    HelperGuard& operator=(const HelperGuard&) = delete;

    // Its exit status once it has ended (128 + signal when killed), when
    // it ended within `timeout`; it must be a child of this process by then.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
        std::optional<int> result;
        WaitUntil(timeout, [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return reaped_ || !Runs(pid_, startTime_);
        });
        return result;
    }

    [[nodiscard]] bool running() const { return !reaped_ && Runs(pid_, startTime_); }

  private:
    pid_t pid_;
    unsigned long long startTime_;
    bool reaped_ = false;
};

TEST_F(PrivilegeTest, TheHelperEndsWhenItsParentIsKilled) {
    const OrphanReaper reaper;
    netns::ChildProcess cli = netns::ChildProcess::StartInNamespace(
        segment->namespaceA(), Cli(*install, {"--seconds", "30", "--format", "json"}),
        FrontEndOptions(*install));
    ASSERT_TRUE(WaitForProgram(cli.pid(), install->cli(), kStartDeadline)) << cli.StderrText();
    const std::optional<pid_t> helper =
        WaitForChildRunning(cli.pid(), install->helper(), kStartDeadline);
    ASSERT_TRUE(helper.has_value()) << cli.StderrText();
    const std::optional<ProcessStat> stat = StatOf(*helper);
    ASSERT_TRUE(stat.has_value());
    HelperGuard guard(*helper, stat->startTime);
    ASSERT_TRUE(WaitForFirstAnswer(kDeadline)) << simulator->StderrText();
    ASSERT_TRUE(guard.running());

    // The command line alone: the helper has a process group of its own,
    // and nothing tells it but the end of its command pipe.
    ASSERT_EQ(kill(cli.pid(), SIGKILL), 0);
    EXPECT_EQ(cli.WaitForExit(kDeadline), 128 + SIGKILL);
    const std::optional<int> status = guard.WaitForExit(5s);
    EXPECT_FALSE(guard.running()) << "the helper outlived its parent by 5 s";
    EXPECT_EQ(status, 0) << "it ends as when its parent closes the pipe";
}

}  // namespace
}  // namespace quillscan::privilege
