// The window run as nobody from a private install, with a Qt plugin of the
// test loaded through QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS, as any
// local user could load one: the plugin's code runs with no capability and
// cannot open a raw packet socket, while the window still finds the devices
// through the helper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "privilege_support.h"

namespace quillscan::privilege {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A whole scan of the window (15 s) and its start and end.
constexpr auto kWindowDeadline = 90s;

// What the plugin wrote, line by line: "key: value" ("CapEff:\t..." for the
// capability sets), every "row" in order.
struct ProbeReport {
    std::map<std::string, std::string> values;
    std::vector<std::string> rows;
    std::string text;

    // The value of `key`; "(missing)" when the plugin did not write it.
    [[nodiscard]] std::string value(const std::string& key) const {
        const auto found = values.find(key);
        return found == values.end() ? "(missing)" : found->second;
    }
};

ProbeReport ReadReport(const std::filesystem::path& file) {
    ProbeReport report;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        report.text += line + "\n";
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            report.values[line] = "";
            continue;
        }
        const std::string key = line.substr(0, colon);
        const std::size_t start = line.find_first_not_of(" \t", colon + 1);
        const std::string value = start == std::string::npos ? "" : line.substr(start);
        if (key == "row") {
            report.rows.push_back(value);
        } else {
            report.values[key] = value;
        }
    }
    return report;
}

class WindowWithPlugin : public PrivilegeTest {
  protected:
    // The window in namespace A with the probe plugin; `asNobody` runs it
    // through setpriv, otherwise as the test's root.
    netns::ChildProcess StartWindow(bool asNobody, const std::filesystem::path& report,
                                    bool closeAtOnce) {
        netns::ChildOptions options = FrontEndOptions(*install);
        options.environment.insert(
            options.environment.end(),
            {{"QT_QPA_PLATFORM", "offscreen"},
             {"QT_PLUGIN_PATH", install->pluginDirectory().string()},
             {"QT_QPA_GENERIC_PLUGINS", "capprobe"},
             {"QUILLSCAN_PROBE_REPORT", report.string()},
             {"QUILLSCAN_PROBE_CLOSE", closeAtOnce ? "at-once" : "after-total"}});
        std::vector<std::string> argv = {install->window().string()};
        if (asNobody) {
            argv = RunAs(Nobody(), argv);
        }
        return netns::ChildProcess::StartInNamespace(segment->namespaceA(), argv, options);
    }
};

TEST_F(WindowWithPlugin, APluginInNobodysWindowHoldsNoRightAndTheWindowStillFindsTheDevices) {
    const std::filesystem::path reportFile = install->home() / "probe-report";
    netns::ChildProcess window = StartWindow(/*asNobody=*/true, reportFile, false);
    const std::optional<int> exit = window.WaitForExit(kWindowDeadline);
    const ProbeReport report = ReadReport(reportFile);
    ASSERT_EQ(exit, 0) << window.StderrText() << "\nreport:\n" << report.text;
    ASSERT_TRUE(report.values.contains("raw-socket")) << "the plugin was not loaded:\n"
                                                      << window.StderrText();

    for (const char* set : kCapabilitySets) {
        EXPECT_EQ(report.value(set), kNoCapabilities) << set << "\n" << report.text;
    }
    EXPECT_EQ(report.value("raw-socket"), "refused " + std::to_string(EPERM));
    // Nor can it take the helper's open packet socket: the helper, started
    // with a right, is not dumpable, so nobody's processes may not reach
    // into it.
    EXPECT_EQ(report.value("helper-fds"), "refused " + std::to_string(EPERM)) << report.text;

    EXPECT_FALSE(report.values.contains("message")) << report.text;
    EXPECT_EQ(report.value("total"), "Total:  3") << report.text;
    EXPECT_EQ(std::multiset<std::string>(report.rows.begin(), report.rows.end()),
              std::multiset<std::string>(kSimulatedIps.begin(), kSimulatedIps.end()))
        << report.text;
    EXPECT_TRUE(report.values.contains("closed")) << report.text;
}

// The control: the same plugin in a window run as root (CAP_NET_RAW and
// CAP_SYS_PTRACE) opens a raw socket and takes the helper's packet socket,
// so the refusals above are the missing rights.
TEST_F(WindowWithPlugin, TheSamePluginInAWindowWithRightsOpensARawSocketAndTakesTheHelpers) {
    const std::filesystem::path reportFile = install->home() / "probe-report-root";
    netns::ChildProcess window = StartWindow(/*asNobody=*/false, reportFile, true);
    const std::optional<int> exit = window.WaitForExit(kWindowDeadline);
    const ProbeReport report = ReadReport(reportFile);
    ASSERT_EQ(exit, 0) << window.StderrText() << "\nreport:\n" << report.text;
    EXPECT_EQ(report.value("raw-socket"), "opened") << window.StderrText() << report.text;
    EXPECT_NE(report.value("CapEff"), kNoCapabilities);
    EXPECT_THAT(report.value("helper-fds"), HasSubstr("a packet socket among them")) << report.text;
}

}  // namespace
}  // namespace quillscan::privilege
