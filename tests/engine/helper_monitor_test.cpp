// The monitor's service, with a stand-in for the capture helper: what it
// starts and how, what it hands back, what it refuses, and its bound. The
// test speaks the socket's protocol itself, as the child would. Then the
// reading program's taking of its socket, and quillscan-monitor itself:
// what the program it runs gets, and how it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quillscan/capture_helper_protocol.h"
#include "quillscan/helper_monitor.h"
#include "quillscan/unique_fd.h"
#include "test_support/scoped_environment.h"
#include "test_support/temp_directory.h"

namespace quillscan {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

constexpr int kDeadlineMs = 10000;

Bytes Request(std::string_view name, std::uint32_t bufferBytes, std::uint8_t type = 'L') {
    Bytes bytes(5 + name.size());
    bytes[0] = type;
    for (int i = 0; i < 4; ++i) {
        bytes[1 + i] = static_cast<std::uint8_t>(bufferBytes >> (24 - 8 * i));
    }
    std::copy(name.begin(), name.end(), bytes.begin() + 5);
    return bytes;
}

bool Readable(int fd, int timeoutMs = kDeadlineMs) {
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, timeoutMs) == 1;
}

struct Answer {
    std::optional<MonitorAnswer> answer;  // nullopt: the socket ended
    std::vector<UniqueFd> fds;
};

// A monitor on a thread of its own, serving a socketpair whose other end
// the test holds, with `helper` as the program it starts.
class MonitorRun {
  public:
    explicit MonitorRun(const std::filesystem::path& helper) {
        std::array<int, 2> ends{};
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        socket_ = UniqueFd(ends[1]);
        server_ = std::jthread([monitorEnd = ends[0], helper] {
            ServeHelperRequests(UniqueFd(monitorEnd), helper);
            // Returns once the socket has ended and its helpers are reaped.
        });
    }

    // Sends `bytes` as one message, with `passed` as descriptors if any.
    void Send(const Bytes& bytes, int passed = -1) {
        iovec data{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
        if (passed >= 0) {
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* rights = CMSG_FIRSTHDR(&message);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &passed, sizeof passed);
        }
        ASSERT_EQ(sendmsg(socket_.get(), &message, MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    Answer Receive() {
        Answer result;
        if (!Readable(socket_.get())) {
            ADD_FAILURE() << "no answer";
            return result;
        }
        std::uint8_t byte = 0xFF;
        iovec data{&byte, 1};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 8)> control{};
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t got = recvmsg(socket_.get(), &message, MSG_CMSG_CLOEXEC);
        for (cmsghdr* part = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; part != nullptr;
             part = CMSG_NXTHDR(&message, part)) {
            const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
                result.fds.emplace_back(fd);
            }
        }
        if (got == 1) {
            result.answer = static_cast<MonitorAnswer>(byte);
        }
        return result;
    }

    Answer Ask(const Bytes& bytes) {
        Send(bytes);
        return Receive();
    }

    // Closes the test's end; the monitor's thread then ends.
    void Close() {
        socket_.Reset();
        server_.join();
    }

  private:
    UniqueFd socket_;
    std::jthread server_;
};

// A stand-in helper: it notes its command line and whether it got this
// process's environment, writes "R" to descriptor 3, and copies its
// standard input (the command pipe) to its standard output (the frame
// pipe) until the command pipe ends.
class StandIn {
  public:
    StandIn() {
        std::ofstream script(program());
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$0\" \"$@\" \"env:${QS_MONITOR_TEST_MARK:-none}\" > " << notes()
               << ".part\n"
               << "/bin/mv " << notes() << ".part " << notes() << "\n"
               << "printf R >&3\n"
               << "exec /bin/cat\n";
        script.close();
        std::filesystem::permissions(program(), std::filesystem::perms(0700));
    }

    [[nodiscard]] std::filesystem::path program() const { return directory_.path() / "helper"; }
    [[nodiscard]] std::filesystem::path notes() const { return directory_.path() / "notes"; }

    // The notes' lines, once they are written; empty when the program never
    // ran.
    [[nodiscard]] std::vector<std::string> Notes(bool wait = true) const {
        for (int tries = 0; wait && tries < 500 && !std::filesystem::exists(notes()); ++tries) {
            std::this_thread::sleep_for(10ms);
        }
        std::ifstream file(notes());
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

  private:
    test::TempDirectory directory_{"qs-monitor-"};
};

std::string ReadSome(int fd) {
    if (!Readable(fd)) {
        return "";
    }
    std::array<char, 64> buffer{};
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    return got > 0 ? std::string(buffer.data(), static_cast<std::size_t>(got)) : "";
}

TEST(HelperMonitor, StartsTheHelperAsTheBackendWouldAndHandsBackItsPipes) {
    const StandIn helper;
    ASSERT_EQ(setenv("QS_MONITOR_TEST_MARK", "inherited", 1), 0);
    MonitorRun monitor(helper.program());
    Answer started = monitor.Ask(Request("qs-eth0", 65536));
    ASSERT_EQ(started.answer, MonitorAnswer::Started);
    ASSERT_EQ(started.fds.size(), 4u);
    // The same command line as the backend's own start, and no environment.
    EXPECT_THAT(helper.Notes(), ElementsAre(helper.program().string(), "--interface", "qs-eth0",
                                            "--buffer-size", "65536", "env:none"));
    unsetenv("QS_MONITOR_TEST_MARK");

    const int commands = started.fds[0].get();
    const int frames = started.fds[1].get();
    const int replies = started.fds[2].get();
    const int pidFd = started.fds[3].get();
    EXPECT_EQ(fcntl(commands, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(ReadSome(replies), "R") << "descriptor 3 is not the reply pipe";
    ASSERT_EQ(write(commands, "ping", 4), 4);
    EXPECT_EQ(ReadSome(frames), "ping") << "0 and 1 are not the command and frame pipes";
    EXPECT_FALSE(Readable(pidFd, 0)) << "the helper's pidfd shows an end before it ended";

    // Its command pipe ends: it exits, and its pidfd says so.
    started.fds[0].Reset();
    EXPECT_TRUE(Readable(pidFd)) << "the pidfd did not show the helper's end";

    // Without a buffer size the helper keeps its own.
    Answer second = monitor.Ask(Request("qs-eth1", 0));
    ASSERT_EQ(second.answer, MonitorAnswer::Started);
    second.fds.clear();
    monitor.Close();
}

TEST(HelperMonitor, AProgramThatDoesNotStartIsReportedAndTheServiceGoesOn) {
    MonitorRun monitor("/nonexistent/quillscan-capture");
    for (int round = 0; round < 2; ++round) {
        const Answer answer = monitor.Ask(Request("qs-eth0", 0));
        EXPECT_EQ(answer.answer, MonitorAnswer::NotStarted);
        EXPECT_TRUE(answer.fds.empty());
    }
    monitor.Close();
}

struct RequestCase {
    const char* name;
    Bytes bytes;
    std::optional<HelperRequest> served;  // what it asks for; nullopt: refused
    friend void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }
};

class Requests : public ::testing::TestWithParam<RequestCase> {};

// The kernel's rule for an interface name: 1 to 15 bytes, no '/', no blank,
// neither "." nor "..". The helper's buffer sizes: 0 (its own) or 64 KiB to
// 8 MiB.
TEST_P(Requests, AreServedOrRefusedByTheRules) {
    const RequestCase& c = GetParam();
    const std::optional<HelperRequest> decoded = DecodeHelperRequest(c.bytes);
    ASSERT_EQ(decoded.has_value(), c.served.has_value());
    if (c.served) {
        EXPECT_EQ(decoded->interfaceName, c.served->interfaceName);
        EXPECT_EQ(decoded->bufferBytes, c.served->bufferBytes);
        EXPECT_EQ(EncodeHelperRequest(*decoded), c.bytes);
        return;
    }
    // Refused by a running monitor: nothing starts, and it serves no more.
    const StandIn helper;
    MonitorRun monitor(helper.program());
    EXPECT_EQ(monitor.Ask(c.bytes).answer, MonitorAnswer::Refused);
    const Answer after = monitor.Receive();
    EXPECT_FALSE(after.answer.has_value()) << "the monitor's end is still open";
    monitor.Close();
    EXPECT_TRUE(helper.Notes(/*wait=*/false).empty()) << "a helper was started";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Requests,
    ::testing::Values(RequestCase{"a_name", Request("eth0", 0), HelperRequest{"eth0", 0}},
                      RequestCase{"fifteen_bytes", Request("abcdefghijklmno", 65536),
                                  HelperRequest{"abcdefghijklmno", 65536}},
                      RequestCase{"largest_buffer", Request("enp3s0", 8388608),
                                  HelperRequest{"enp3s0", 8388608}},
                      RequestCase{"no_name", Request("", 0), std::nullopt},
                      RequestCase{"sixteen_bytes", Request("abcdefghijklmnop", 0), std::nullopt},
                      RequestCase{"slash", Request("../../bin", 0), std::nullopt},
                      RequestCase{"dot", Request(".", 0), std::nullopt},
                      RequestCase{"dot_dot", Request("..", 0), std::nullopt},
                      RequestCase{"space", Request("eth 0", 0), std::nullopt},
                      RequestCase{"tab", Request("eth\t0", 0), std::nullopt},
                      RequestCase{"newline", Request("eth0\n", 0), std::nullopt},
                      RequestCase{"nul", Request(std::string_view("eth0\0x", 6), 0), std::nullopt},
                      RequestCase{"buffer_too_small", Request("eth0", 65535), std::nullopt},
                      RequestCase{"buffer_too_large", Request("eth0", 8388609), std::nullopt},
                      RequestCase{"buffer_negative", Request("eth0", 0xFFFFFFFF), std::nullopt},
                      RequestCase{"another_type", Request("eth0", 0, 'X'), std::nullopt},
                      RequestCase{"header_only", Bytes{'L', 0, 0, 0, 0}, std::nullopt},
                      RequestCase{"short", Bytes{'L', 0}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HelperMonitor, ARequestThatCarriesADescriptorIsRefused) {
    const StandIn helper;
    MonitorRun monitor(helper.program());
    monitor.Send(Request("eth0", 0), STDERR_FILENO);
    EXPECT_EQ(monitor.Receive().answer, MonitorAnswer::Refused);
    monitor.Close();
    EXPECT_TRUE(helper.Notes(/*wait=*/false).empty());
}

// At most kMaxMonitorHelpers run at once; one that ends makes room.
TEST(HelperMonitor, KeepsItsHelpersWithinItsBound) {
    const StandIn helper;
    MonitorRun monitor(helper.program());
    std::vector<Answer> running;
    for (std::size_t i = 0; i < kMaxMonitorHelpers; ++i) {
        running.push_back(monitor.Ask(Request("qs-eth0", 0)));
        ASSERT_EQ(running.back().answer, MonitorAnswer::Started) << "helper " << i;
    }
    EXPECT_EQ(monitor.Ask(Request("qs-eth0", 0)).answer, MonitorAnswer::Busy);

    // One is told to go and goes; the monitor reaps it.
    running.front().fds[0].Reset();
    ASSERT_TRUE(Readable(running.front().fds[3].get()));
    EXPECT_EQ(monitor.Ask(Request("qs-eth0", 0)).answer, MonitorAnswer::Started);
    running.clear();
    monitor.Close();
}

// The reading program's start: what it takes for the monitor's socket.
struct TakeCase {
    const char* name;
    std::optional<std::string> value;  // nullopt: the variable is unset
    MonitorConnection::Status status;
    const char* problem = "";
    friend void PrintTo(const TakeCase& c, std::ostream* out) { *out << c.name; }
};

class TakingTheSocket : public ::testing::TestWithParam<TakeCase> {};

TEST_P(TakingTheSocket, TakesOnlyALocalPacketSocket) {
    const TakeCase& c = GetParam();
    // A descriptor of each kind, named by the placeholders in the value.
    std::array<int, 2> pipeEnds{};
    ASSERT_EQ(pipe2(pipeEnds.data(), O_CLOEXEC), 0);
    const UniqueFd pipeRead(pipeEnds[0]);
    const UniqueFd pipeWrite(pipeEnds[1]);
    std::array<int, 2> streamEnds{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, streamEnds.data()), 0);
    const UniqueFd streamA(streamEnds[0]);
    const UniqueFd streamB(streamEnds[1]);
    int closed = -1;
    {
        const UniqueFd gone(dup(STDIN_FILENO));
        closed = gone.get();
    }
    std::optional<std::string> value = c.value;
    if (value == "<pipe>") {
        value = std::to_string(pipeRead.get());
    } else if (value == "<stream>") {
        value = std::to_string(streamA.get());
    } else if (value == "<closed>") {
        value = std::to_string(closed);
    }
    const test::ScopedEnvironment variable(kMonitorFdVariable, value ? value->c_str() : nullptr);

    const MonitorConnection taken = TakeMonitorFromEnvironment();
    EXPECT_EQ(taken.status, c.status);
    EXPECT_EQ(taken.launcher != nullptr, c.status == MonitorConnection::Status::Taken);
    EXPECT_EQ(taken.problem, c.problem);
    EXPECT_EQ(std::getenv(kMonitorFdVariable), nullptr) << "the variable is still set";
    EXPECT_EQ(fcntl(pipeRead.get(), F_GETFD), FD_CLOEXEC) << "a refused descriptor was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, TakingTheSocket,
    ::testing::Values(
        TakeCase{"unset", std::nullopt, MonitorConnection::Status::Absent},
        TakeCase{"empty", "", MonitorConnection::Status::Invalid,
                 "QUILLSCAN_MONITOR_FD does not name the monitor's socket (not a descriptor "
                 "number above 2)"},
        TakeCase{"words", "three", MonitorConnection::Status::Invalid,
                 "QUILLSCAN_MONITOR_FD does not name the monitor's socket (not a descriptor "
                 "number above 2)"},
        TakeCase{"trailing", "3x", MonitorConnection::Status::Invalid,
                 "QUILLSCAN_MONITOR_FD does not name the monitor's socket (not a descriptor "
                 "number above 2)"},
        TakeCase{"negative", "-3", MonitorConnection::Status::Invalid,
                 "QUILLSCAN_MONITOR_FD does not name the monitor's socket (not a descriptor "
                 "number above 2)"},
        TakeCase{"standard_error", "2", MonitorConnection::Status::Invalid,
                 "QUILLSCAN_MONITOR_FD does not name the monitor's socket (not a descriptor "
                 "number above 2)"},
        TakeCase{"too_large", "99999999999", MonitorConnection::Status::Invalid,
                 "QUILLSCAN_MONITOR_FD does not name the monitor's socket (not a descriptor "
                 "number above 2)"},
        TakeCase{"closed", "<closed>", MonitorConnection::Status::Invalid,
                 "QUILLSCAN_MONITOR_FD does not name the monitor's socket (not an open "
                 "descriptor)"},
        TakeCase{"a_pipe", "<pipe>", MonitorConnection::Status::Invalid,
                 "QUILLSCAN_MONITOR_FD does not name the monitor's socket (not a socket)"},
        TakeCase{"a_stream_socket", "<stream>", MonitorConnection::Status::Invalid,
                 "QUILLSCAN_MONITOR_FD does not name the monitor's socket (not a local packet "
                 "socket)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The socket as the monitor hands it down, inherited: the program owns it
// from then on and keeps it from the programs it may start.
TEST(TakingTheSocket, OwnsTheMonitorsSocketAndKeepsItFromPrograms) {
    std::array<int, 2> ends{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends.data()), 0);
    const UniqueFd monitorEnd(ends[0]);
    const int programEnd = ends[1];
    std::optional<MonitorConnection> taken;
    {
        const std::string number = std::to_string(programEnd);
        const test::ScopedEnvironment variable(kMonitorFdVariable, number.c_str());
        taken = TakeMonitorFromEnvironment();
        EXPECT_EQ(std::getenv(kMonitorFdVariable), nullptr);
    }
    ASSERT_EQ(taken->status, MonitorConnection::Status::Taken) << taken->problem;
    ASSERT_NE(taken->launcher, nullptr);
    EXPECT_EQ(fcntl(programEnd, F_GETFD), FD_CLOEXEC);
    EXPECT_FALSE(Readable(monitorEnd.get(), 0));
    // The launcher's end goes with it: the monitor sees its socket end.
    taken.reset();
    ASSERT_TRUE(Readable(monitorEnd.get()));
    std::array<char, 8> buffer{};
    EXPECT_EQ(recv(monitorEnd.get(), buffer.data(), buffer.size(), 0), 0);
    EXPECT_EQ(fcntl(programEnd, F_GETFD), -1) << "the program's end was not closed";
}

// quillscan-monitor run from this test, with its standard output and error
// on a pipe and no descriptor above 2 of this process's.
class MonitorProgram {
  public:
    explicit MonitorProgram(const std::vector<std::string>& arguments) {
        std::array<int, 2> output{};
        if (pipe2(output.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        output_ = UniqueFd(output[0]);
        std::vector<std::string> argv = {QUILLSCAN_MONITOR};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (std::string& argument : argv) {
            pointers.push_back(argument.data());
        }
        pointers.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(output[1], STDOUT_FILENO);
            dup2(output[1], STDERR_FILENO);
            close_range(STDERR_FILENO + 1, ~0U, 0);
            execv(pointers[0], pointers.data());
            _exit(126);
        }
        close(output[1]);
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
    }
    ~MonitorProgram() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    MonitorProgram(const MonitorProgram&) = delete;
    MonitorProgram& operator=(const MonitorProgram&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // One line of its output; "" once the output ends or nothing comes in
    // time.
    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (Readable(output_.get()) && read(output_.get(), &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }

    // The rest of its output, then its wait status.
    int Wait() {
        std::array<char, 256> buffer{};
        ssize_t got = 0;
        while (Readable(output_.get()) &&
               (got = read(output_.get(), buffer.data(), buffer.size())) > 0) {
            output.append(buffer.data(), static_cast<std::size_t>(got));
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
        return status;
    }

    std::string output;

  private:
    UniqueFd output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct ProgramCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus = -1;  // -1: killed by `killedBy`
    int killedBy = 0;
    const char* output = "";  // a part of its output
    int signal = 0;           // sent to the monitor once the program said "ready"
    friend void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }
};

class MonitorRuns : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(MonitorRuns, TheProgramAndEndsAsItEnds) {
    const ProgramCase& c = GetParam();
    MonitorProgram monitor(c.arguments);
    if (c.signal != 0) {
        ASSERT_EQ(monitor.ReadLine(), "ready");
        ASSERT_EQ(kill(monitor.pid(), c.signal), 0);
    }
    const int status = monitor.Wait();
    if (c.exitStatus >= 0) {
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.exitStatus) << monitor.output;
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.killedBy);
    }
    EXPECT_THAT(monitor.output, ::testing::HasSubstr(c.output));
}

// The program is executed with its arguments as given, never by a shell:
// the test's own uses of /bin/sh are the program.
INSTANTIATE_TEST_SUITE_P(
    Table, MonitorRuns,
    ::testing::Values(
        ProgramCase{"no_program", {}, 2, 0, "Usage: quillscan-monitor PROGRAM"},
        ProgramCase{"relative_path", {"sh", "-c", "true"}, 2, 0, "absolute path"},
        ProgramCase{"missing_program",
                    {"/nonexistent/program"},
                    127,
                    0,
                    "could not run /nonexistent/program"},
        ProgramCase{"arguments_as_given",
                    {"/bin/sh", "-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", ";", "*"},
                    0,
                    0,
                    "a b|$HOME|;|*|"},
        ProgramCase{"exit_status", {"/bin/sh", "-c", "exit 7"}, 7},
        ProgramCase{"killed", {"/bin/sh", "-c", "kill -KILL $$"}, -1, SIGKILL},
        ProgramCase{
            "sigterm_forwarded",
            {"/bin/sh", "-c", "trap 'exit 5' TERM; echo ready; while :; do sleep 0.1; done"},
            5,
            0,
            "",
            SIGTERM},
        ProgramCase{"sighup_forwarded",
                    {"/bin/sh", "-c", "trap 'exit 6' HUP; echo ready; while :; do sleep 0.1; done"},
                    6,
                    0,
                    "",
                    SIGHUP}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether this process may drop capabilities from its bounding set
// (CAP_SETPCAP, 8, effective), as root may.
bool MayDropFromTheBoundingSet() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapEff:")) {
            return (std::stoull(line.substr(7), nullptr, 16) & (1ULL << 8)) != 0;
        }
    }
    return false;
}

// What the program holds: its end of the socket, named by the variable, the
// descriptors it was started with and nothing more of the monitor's, no
// capability in any set, and no_new_privs.
TEST(MonitorProgram, TheProgramHoldsTheSocketAndNoRight) {
    // ls writes straight to the output: a pipe or a command substitution
    // would add a descriptor of the shell's own.
    MonitorProgram monitor({"/bin/sh", "-c",
                            "echo \"fd $QUILLSCAN_MONITOR_FD\"; "
                            "echo \"link $(readlink /proc/$$/fd/$QUILLSCAN_MONITOR_FD)\"; "
                            "ls -1 /proc/$$/fd; "
                            "grep -E '^(Cap|NoNewPrivs)' /proc/$$/status"});
    ASSERT_EQ(monitor.Wait(), 0) << monitor.output;
    std::map<std::string, std::string> seen;
    std::set<int> open;
    std::istringstream lines(monitor.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            open.insert(std::stoi(line));
            continue;
        }
        const std::size_t split = line.find_first_of(" :");
        const std::size_t value = line.find_first_not_of(" :\t", split);
        seen[line.substr(0, split)] = value == std::string::npos ? "" : line.substr(value);
    }
    const std::string fd = seen["fd"];
    ASSERT_FALSE(fd.empty()) << monitor.output;
    EXPECT_GT(std::stoi(fd), STDERR_FILENO);
    EXPECT_THAT(seen["link"], ::testing::StartsWith("socket:"));
    EXPECT_EQ(open, (std::set<int>{0, 1, 2, std::stoi(fd)}))
        << "other descriptors of the monitor's";
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
        EXPECT_EQ(seen[set], "0000000000000000") << set;
    }
    if (MayDropFromTheBoundingSet()) {
        EXPECT_EQ(seen["CapBnd"], "0000000000000000");
    }
    EXPECT_EQ(seen["NoNewPrivs"], "1");
}

}  // namespace
}  // namespace quillscan
