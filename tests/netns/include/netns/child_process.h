// A child program of a test, run in a network namespace or where the test
// runs, with its output read line by line; killed and reaped on destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillscan::netns {

struct ChildOptions {
    // Set in the child's environment, replacing inherited values.
    std::vector<std::pair<std::string, std::string>> environment;
    // Removed from the child's environment.
    std::vector<std::string> unsetEnvironment;
    // Written to the child's standard input, which is then closed. Without
    // it the child reads from /dev/null.
    std::optional<std::string> standardInput;
};

class ChildProcess {
  public:
    // Runs `argv` (argv[0] a path, or a name on PATH) inside the network
    // namespace `namespaceName`, through "ip netns exec", which execs it:
    // pid() is the program's own. Throws std::system_error when it cannot
    // be started.
    static ChildProcess StartInNamespace(const std::string& namespaceName,
                                         const std::vector<std::string>& argv,
                                         const ChildOptions& options = {});

    // Runs `argv` in the test process's own namespace.
    static ChildProcess Start(const std::vector<std::string>& argv,
                              const ChildOptions& options = {});

    // Terminate(), then stops reading its output.
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const;

    // Waits until the child has written the line `line` (without its line
    // end) to standard output. False when `timeout` passes or its standard
    // output closes first.
    bool WaitForLine(std::string_view line, std::chrono::milliseconds timeout);

    // Waits for a line that starts with `prefix` and returns it; nullopt
    // when `timeout` passes or standard output closes first. Lines that an
    // earlier call returned count again.
    std::optional<std::string> WaitForLineStartingWith(std::string_view prefix,
                                                       std::chrono::milliseconds timeout);

    // Waits for the child to exit and for the end of its output. Its exit
    // status, or 128 + the signal that ended it; nullopt when `timeout`
    // passes first (the child then runs on).
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

    // Sends `signal` to the child's process group, while the child runs.
    void Signal(int signal);

    // SIGTERM to the child's process group; SIGKILL after 5 s; reaps it.
    // Returns its exit status as WaitForExit does; once reaped, the same
    // status again, with no signal sent.
    std::optional<int> Terminate();

    // All that the child wrote so far: complete lines of standard output
    // (an unterminated last line once output has ended), and standard error.
    [[nodiscard]] std::vector<std::string> StdoutLines() const;
    [[nodiscard]] std::string StdoutText() const;
    [[nodiscard]] std::string StderrText() const;

  private:
    struct State;
    explicit ChildProcess(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quillscan::netns
