// The child-process helper: output, input, environment, exit status, and
// that no child outlives its object. These need no namespace and no root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "netns/child_process.h"
#include "netns/simulator.h"

namespace quillscan::netns {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto kDeadline = 20s;

// Signal 0 delivers nothing and only checks that the pid exists. A zombie still exists, so this
// turns true only once the child has been reaped. A failure with EPERM means a live process of
// another user, hence the check for ESRCH.
bool ProcessGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(ChildProcess, ReadsLinesAndTheExitStatus) {
    // The doubled backslashes leave the escapes for printf to expand, and nothing ends the last
    // line.
    ChildProcess child = ChildProcess::Start({"printf", "one\\n\\ntwo"});
    // Waiting for the exit also waits for the end of the output, so the checks below see all of
    // it.
    EXPECT_EQ(child.WaitForExit(kDeadline), 0);
    // The unterminated last line counts once the output has ended.
    EXPECT_EQ(child.StdoutLines(), (std::vector<std::string>{"one", "", "two"}));
    EXPECT_EQ(child.StdoutText(), "one\n\ntwo");
}

TEST(ChildProcess, FeedsStandardInput) {
    ChildOptions options;
    // More than a Linux pipe holds by default (64 KiB): cat would block on its output, and stop
    // reading, if nobody drained it while the input is still being written.
    options.standardInput = std::string(100'000, 'x') + "\nlast\n";
    ChildProcess child = ChildProcess::Start({"cat"}, options);
    EXPECT_TRUE(child.WaitForLine("last", kDeadline));
    // cat exits only at end of input, so this also needs its standard input to be closed.
    EXPECT_EQ(child.WaitForExit(kDeadline), 0);
    EXPECT_EQ(child.StdoutText(), *options.standardInput);
}

TEST(ChildProcess, SetsAndUnsetsEnvironment) {
    ChildOptions options;
    options.environment = {{"QS_CHILD_TEST", "a value"}};
    ChildProcess set = ChildProcess::Start({"printenv", "QS_CHILD_TEST"}, options);
    EXPECT_TRUE(set.WaitForLine("a value", kDeadline));

    ChildOptions unset;
    unset.unsetEnvironment = {"PATH"};
    // An absolute path, so that finding the program does not depend on the variable being removed.
    // printenv exits with 1 when the variable is not set.
    ChildProcess removed = ChildProcess::Start({"/usr/bin/printenv", "PATH"}, unset);
    EXPECT_EQ(removed.WaitForExit(kDeadline), 1);
    EXPECT_TRUE(removed.StdoutLines().empty());
}

TEST(ChildProcess, KeepsStandardErrorApart) {
    ChildProcess child = ChildProcess::Start({SimulatorPath().string()});
    EXPECT_EQ(child.WaitForExit(kDeadline), 2);
    EXPECT_THAT(child.StderrText(), HasSubstr("--interface is required"));
    EXPECT_TRUE(child.StdoutLines().empty());
}

TEST(ChildProcess, ReadsLongOutputWithoutBlockingTheChild) {
    ChildProcess child = ChildProcess::Start({SimulatorPath().string(), "--help"});
    EXPECT_EQ(child.WaitForExit(kDeadline), 0);
    EXPECT_THAT(child.StdoutText(), HasSubstr("REPLY FRAMES"));
    EXPECT_THAT(child.StdoutText(), HasSubstr("EXIT STATUS"));
}

TEST(ChildProcess, WaitForLineEndsWithTheOutput) {
    ChildProcess child = ChildProcess::Start({"printf", "not ready\\nready later\\n"});
    // The whole line must match: "ready later" does not count as "ready", and the wait ends when
    // the output closes.
    EXPECT_FALSE(child.WaitForLine("ready", kDeadline));
    EXPECT_EQ(child.WaitForLineStartingWith("ready", kDeadline), "ready later");
    EXPECT_EQ(child.WaitForLineStartingWith("none", kDeadline), std::nullopt);
}

TEST(ChildProcess, WaitForExitGivesUpAtTheDeadline) {
    ChildProcess child = ChildProcess::Start({"sleep", "1000"});
    EXPECT_EQ(child.WaitForExit(10ms), std::nullopt);
    // Death by SIGTERM (15) gives 143, which also shows that the child outlived the wait that
    // timed out.
    EXPECT_EQ(child.Terminate(), 128 + SIGTERM);
    EXPECT_TRUE(ProcessGone(child.pid()));
    // Once reaped, the status stays.
    EXPECT_EQ(child.WaitForExit(0ms), 128 + SIGTERM);
}

TEST(ChildProcess, DestructionKillsAndReapsTheChild) {
    pid_t pid = 0;
    {
        ChildProcess child = ChildProcess::Start({"sleep", "1000"});
        pid = child.pid();
        // Without this, a child that never ran would pass the check after the block.
        ASSERT_FALSE(ProcessGone(pid));
    }
    // Reaped, not a zombie: the pid is gone.
    EXPECT_TRUE(ProcessGone(pid));
}

TEST(ChildProcess, MoveHandsOverTheChild) {
    ChildProcess first = ChildProcess::Start({"sleep", "1000"});
    // Noted before the move, after which `first` no longer holds the child.
    const pid_t firstPid = first.pid();
    ChildProcess second = ChildProcess::Start({"sleep", "1000"});
    const pid_t secondPid = second.pid();
    second = std::move(first);
    // The child that `second` held is ended by the assignment.
    EXPECT_TRUE(ProcessGone(secondPid));
    EXPECT_EQ(second.pid(), firstPid);
    EXPECT_EQ(second.Terminate(), 128 + SIGTERM);
}

TEST(ChildProcess, MissingProgramThrows) {
    EXPECT_THROW((void)ChildProcess::Start({"/nonexistent/quillscan-program"}), std::system_error);
}

}  // namespace
}  // namespace quillscan::netns
