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

#include <filesystem>
#include <fstream>
#include <iterator>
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

// The ips of the devices among JSON lines.
std::set<std::string> IpsOfLines(const std::vector<std::string>& lines) {
    std::set<std::string> ips;
    for (const std::string& line : lines) {
        const nlohmann::json object =
            nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (object.is_object() && object.contains("ip")) {
            ips.insert(object.at("ip").get<std::string>());
        }
    }
    return ips;
}

// Whether any mapping of process `pid` is a Qt library.
bool MapsQt(pid_t pid, std::string& maps) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
    maps.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return maps.find("libQt") != std::string::npos;
}

// The watch as quillscan-watch@.service runs it: quillscan-monitor
// quillscan-cli --watch …, as an unprivileged user, with CAP_NET_RAW as an
// ambient capability (and whatever else a unit might grant), under
// no_new_privs. The monitor, which never maps Qt, keeps CAP_NET_RAW in its
// permitted set alone, for its helpers' file capability, which
// no_new_privs cuts to what their parent holds there. The process that
// reads the replies, its child, holds nothing in any set, and code
// preloaded into it, running as a scan starts, can neither take the right
// back nor open a packet socket. Without the right handed down, the helper's
// file capability is without effect under no_new_privs.
struct ServiceCase {
    const char* name;
    std::string capabilities;  // AmbientCapabilities= and CapabilityBoundingSet=
    bool scans = true;
    const char* permitted = "0000000000002000";  // the monitor's: CAP_NET_RAW (13)
    friend void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }
};

class AsAService : public PrivilegeTest, public ::testing::WithParamInterface<ServiceCase> {
  protected:
    // The probe's library, where nobody may load it, and its report file,
    // which nobody may write.
    void SetUp() override {
        PrivilegeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        probe_ = install->root() / "lib" / "preload_probe.so";
        std::filesystem::copy_file(QUILLSCAN_PRELOAD_PROBE, probe_);
        std::filesystem::permissions(probe_, std::filesystem::perms(0755));
        report_ = install->root() / "probe-report";
        std::ofstream(report_).close();
        std::filesystem::permissions(report_, std::filesystem::perms(0666));
    }

    // The unit's command line, with the probe preloaded into the reading
    // process alone: env sets it and executes quillscan-cli in its place.
    [[nodiscard]] std::vector<std::string> Watch() const {
        const std::optional<std::filesystem::path> env = netns::FindSystemProgram("env");
        if (!env) {
            throw std::runtime_error("no env program");
        }
        return {install->monitor().string(),
                env->string(),
                "LD_PRELOAD=" + probe_.string(),
                "QUILLSCAN_PROBE_REPORT=" + report_.string(),
                install->cli().string(),
                "--watch",
                "--interval",
                "60",
                "--format",
                "jsonl",
                "--interface",
                segment->interfaceA()};
    }

    // The probe's report from process `pid`, by key.
    [[nodiscard]] std::map<std::string, std::string> ReportOf(pid_t pid) const {
        std::ifstream file(report_);
        std::map<std::string, std::string> lines;
        bool ours = false;
        for (std::string line; std::getline(file, line);) {
            const std::size_t colon = line.find(':');
            const std::string key = line.substr(0, colon);
            const std::string value = line.substr(line.find_first_not_of(" \t", colon + 1));
            if (key == "pid") {
                ours = value == std::to_string(pid);
            } else if (ours) {
                lines[key] = value;
            }
        }
        return lines;
    }

    std::filesystem::path probe_;
    std::filesystem::path report_;
};

TEST_P(AsAService, TheRightStaysInTheMonitorAndTheReaderHoldsNothing) {
    const ServiceCase& c = GetParam();
    netns::ChildProcess monitorRun = netns::ChildProcess::StartInNamespace(
        segment->namespaceA(), RunAsService(Nobody(), c.capabilities, Watch()),
        FrontEndOptions(*install));
    const pid_t monitorPid = monitorRun.pid();
    ASSERT_TRUE(WaitForProgram(monitorPid, install->monitor(), kStartDeadline))
        << monitorRun.StderrText();
    if (!c.scans) {
        EXPECT_EQ(monitorRun.WaitForExit(kDeadline), 1);
        EXPECT_THAT(monitorRun.StderrText(), HasSubstr("not permitted"));
        return;
    }
    const std::optional<pid_t> reader =
        WaitForChildRunning(monitorPid, install->cli(), kStartDeadline);
    ASSERT_TRUE(reader.has_value()) << "no reading process\n" << monitorRun.StderrText();
    // The monitor started the helper, not the reader.
    const std::optional<pid_t> helper =
        WaitForChildRunning(monitorPid, install->helper(), kStartDeadline);
    ASSERT_TRUE(helper.has_value()) << monitorRun.StderrText();
    EXPECT_TRUE(ChildrenOf(*reader).empty()) << "the reading process started a process";
    ASSERT_TRUE(WaitForFirstAnswer(kDeadline)) << simulator->StderrText();
    const std::set<std::string> simulated(kSimulatedIps.begin(), kSimulatedIps.end());
    EXPECT_TRUE(
        WaitUntil(kDeadline, [&] { return IpsOfLines(monitorRun.StdoutLines()) == simulated; }))
        << monitorRun.StdoutText() << monitorRun.StderrText();

    const std::map<std::string, std::string> monitor = StatusOf(monitorPid);
    ASSERT_TRUE(monitor.contains("CapPrm")) << "the monitor is gone";
    EXPECT_EQ(monitor.at("CapPrm"), c.permitted);
    for (const char* set : {"CapEff", "CapInh", "CapAmb"}) {
        EXPECT_EQ(monitor.at(set), kNoCapabilities) << "the monitor's " << set;
    }
    EXPECT_EQ(monitor.at("NoNewPrivs"), "1");
    std::string maps;
    EXPECT_FALSE(MapsQt(monitorPid, maps)) << maps;
    EXPECT_THAT(maps, HasSubstr(install->monitor().string())) << "the monitor's maps were not read";
    const std::map<std::string, std::map<std::string, std::string>> empty = {
        {"the reading process", StatusOf(*reader)}, {"quillscan-capture", StatusOf(*helper)}};
    for (const auto& [name, status] : empty) {
        for (const char* set : kCapabilitySets) {
            ASSERT_TRUE(status.contains(set)) << name << " is gone";
            EXPECT_EQ(status.at(set), kNoCapabilities) << name << " " << set;
        }
        EXPECT_EQ(status.at("NoNewPrivs"), "1") << name;
    }
    // The reading process is the one that maps Qt.
    EXPECT_TRUE(MapsQt(*reader, maps));

    // Stopped as systemd stops the unit.
    ASSERT_EQ(kill(monitorPid, SIGTERM), 0);
    EXPECT_EQ(monitorRun.WaitForExit(kDeadline), 0) << monitorRun.StderrText();

    // What the preloaded code found in the reading process as the scan
    // started: no right, none to take back (EPERM), no packet socket.
    const std::map<std::string, std::string> probe = ReportOf(*reader);
    ASSERT_TRUE(probe.contains("raw-socket")) << "the probe did not run in the reading process";
    for (const char* set : kCapabilitySets) {
        EXPECT_EQ(probe.at(set), kNoCapabilities) << set;
    }
    EXPECT_EQ(probe.at("capset"), "refused " + std::to_string(EPERM));
    EXPECT_EQ(probe.at("raw-socket"), "refused " + std::to_string(EPERM));
}

INSTANTIATE_TEST_SUITE_P(Units, AsAService,
                         ::testing::Values(ServiceCase{"capture_right", "+net_raw"},
                                           // A unit that grants more: only CAP_NET_RAW stays.
                                           ServiceCase{"more_rights",
                                                       "+net_raw,+net_admin,+dac_override"},
                                           ServiceCase{"no_rights", "", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// quillscan-cli started with the right but without the monitor (by an
// older unit, or by hand through setpriv) gains nothing from it: it keeps
// CAP_NET_RAW permitted alone, as it always did, and starts its helpers
// itself.
TEST_F(PrivilegeTest, WithoutTheMonitorTheCliKeepsTheRightPermittedAlone) {
    netns::ChildProcess cli = netns::ChildProcess::StartInNamespace(
        segment->namespaceA(),
        RunAsService(Nobody(), "+net_raw,+net_admin",
                     {install->cli().string(), "--seconds", "8", "--format", "json"}),
        FrontEndOptions(*install));
    ASSERT_TRUE(WaitForProgram(cli.pid(), install->cli(), kStartDeadline)) << cli.StderrText();
    const std::optional<pid_t> helper =
        WaitForChildRunning(cli.pid(), install->helper(), kStartDeadline);
    ASSERT_TRUE(helper.has_value()) << cli.StderrText();
    ASSERT_TRUE(WaitForFirstAnswer(kDeadline)) << simulator->StderrText();
    const std::map<std::string, std::string> status = StatusOf(cli.pid());
    ASSERT_TRUE(status.contains("CapPrm")) << "quillscan-cli is gone";
    EXPECT_EQ(status.at("CapPrm"), "0000000000002000");
    for (const char* set : {"CapEff", "CapInh", "CapAmb"}) {
        EXPECT_EQ(status.at(set), kNoCapabilities) << set;
    }
    ASSERT_EQ(cli.WaitForExit(kDeadline), 0) << cli.StderrText();
    EXPECT_EQ(IpsOf(cli.StdoutText()),
              std::set<std::string>(kSimulatedIps.begin(), kSimulatedIps.end()));
}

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

// The monitor ends as the program it runs: a stop signal sent to it
// (as systemd sends SIGTERM to the unit's main process) reaches the watch,
// which ends as it does on its own; a reader that is killed leaves a monitor
// killed by the same signal. Either way no helper stays behind.
struct MonitorEndCase {
    const char* name;
    bool signalTheMonitor;  // else the reader
    int signal;
    int status;  // the monitor's
    friend void PrintTo(const MonitorEndCase& c, std::ostream* out) { *out << c.name; }
};

class MonitorEnd : public PrivilegeTest, public ::testing::WithParamInterface<MonitorEndCase> {};

TEST_P(MonitorEnd, TheMonitorEndsAsItsReaderEnds) {
    const MonitorEndCase& c = GetParam();
    const OrphanReaper reaper;
    netns::ChildProcess cli = netns::ChildProcess::StartInNamespace(
        segment->namespaceA(),
        RunAsService(Nobody(), "+net_raw",
                     {install->monitor().string(), install->cli().string(), "--watch", "--interval",
                      "60", "--format", "jsonl", "--interface", segment->interfaceA()}),
        FrontEndOptions(*install));
    ASSERT_TRUE(WaitForProgram(cli.pid(), install->monitor(), kStartDeadline)) << cli.StderrText();
    const std::optional<pid_t> reader =
        WaitForChildRunning(cli.pid(), install->cli(), kStartDeadline);
    const std::optional<pid_t> helper =
        WaitForChildRunning(cli.pid(), install->helper(), kStartDeadline);
    ASSERT_TRUE(reader && helper) << cli.StderrText();
    const std::optional<ProcessStat> stat = StatOf(*helper);
    ASSERT_TRUE(stat.has_value());
    HelperGuard guard(*helper, stat->startTime);
    ASSERT_TRUE(WaitForFirstAnswer(kDeadline)) << simulator->StderrText();

    ASSERT_EQ(kill(c.signalTheMonitor ? cli.pid() : *reader, c.signal), 0);
    EXPECT_EQ(cli.WaitForExit(kDeadline), c.status) << cli.StderrText();
    EXPECT_TRUE(WaitUntil(5s, [&] { return !guard.running(); })) << "a helper stayed behind";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, MonitorEnd,
    ::testing::Values(MonitorEndCase{"sigterm_to_the_monitor", true, SIGTERM, 0},
                      MonitorEndCase{"sigint_to_the_monitor", true, SIGINT, 0},
                      MonitorEndCase{"reader_killed", false, SIGKILL, 128 + SIGKILL}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillscan::privilege
