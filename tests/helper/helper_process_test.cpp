// quillscan-capture as its parents run it: in namespace A of a segment of
// its own, with its three pipes, while side B watches the wire.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "netns/fixture.h"
#include "quillscan/capture_helper_protocol.h"
#include "quillscan/frames.h"
#include "quillscan/unique_fd.h"
#include "test_support/poll_until.h"

namespace quillscan::capture_helper {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 10s;
// How long the wire is watched for a frame that must not come.
constexpr auto kQuietPeriod = 500ms;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe MakePipe() {
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    // Clear of 0 to 3, which the child's own take.
    Pipe pipe{UniqueFd(fcntl(fds[0], F_DUPFD_CLOEXEC, 10)),
              UniqueFd(fcntl(fds[1], F_DUPFD_CLOEXEC, 10))};
    close(fds[0]);
    close(fds[1]);
    return pipe;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max<int>(0, static_cast<int>(left.count()));
}

// Reads what `fd` gives until `done` says enough or the deadline passes.
template <typename Done>
void ReadUntil(int fd, Bytes& into, Clock::time_point deadline, Done done) {
    std::array<std::uint8_t, 4096> buffer{};
    while (!done()) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, RemainingMs(deadline)) <= 0) {
            return;
        }
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            return;
        }
        into.insert(into.end(), buffer.begin(), buffer.begin() + got);
    }
}

// One run of the helper, started in a namespace with its pipes on 0, 1 and
// 3 (or without descriptor 3), standard error kept. Killed and reaped at
// the end of the test, whatever happened.
class HelperRun {
  public:
    // `launcher` goes before the helper's path: a program that execs it
    // (setpriv), so that pid() is still the helper's own. `helper` is the
    // program to run, the build's unless given.
    HelperRun(const std::string& namespaceName, const std::vector<std::string>& arguments,
              bool withReplies = true, const std::vector<std::string>& launcher = {},
              const std::string& helper = QUILLSCAN_CAPTURE_HELPER) {
        Pipe commands = MakePipe();
        Pipe frames = MakePipe();
        Pipe replies = MakePipe();
        Pipe errors = MakePipe();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, commands.read.get(), kCommandFd);
        posix_spawn_file_actions_adddup2(&actions, frames.write.get(), kFrameFd);
        posix_spawn_file_actions_adddup2(&actions, errors.write.get(), STDERR_FILENO);
        if (withReplies) {
            posix_spawn_file_actions_adddup2(&actions, replies.write.get(), kReplyFd);
        } else {
            posix_spawn_file_actions_addclose(&actions, kReplyFd);
        }
        std::vector<std::string> argv = launcher;
        argv.push_back(helper);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (std::string& argument : argv) {
            pointers.push_back(argument.data());
        }
        pointers.push_back(nullptr);
        // Spawned from a thread in the namespace: the helper starts there.
        const int spawned = netns::RunInNamespace(namespaceName, [&] {
            return posix_spawnp(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
        });
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            throw std::runtime_error("the helper did not start");
        }
        commands_ = std::move(commands.write);
        frames_ = std::move(frames.read);
        replies_ = std::move(replies.read);
        errors_ = std::move(errors.read);
    }

    ~HelperRun() {
        if (!status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    HelperRun(const HelperRun&) = delete;
    HelperRun& operator=(const HelperRun&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    bool Write(const Bytes& bytes) {
        return write(commands_.get(), bytes.data(), bytes.size()) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool WriteMessage(MessageType type, const Bytes& payload = {}) {
        Bytes message;
        AppendMessage(message, type, payload);
        return Write(message);
    }
    void CloseCommands() { commands_.Reset(); }

    // The next reply of the given type, read whole.
    std::optional<Bytes> Reply(MessageType type) {
        Bytes bytes;
        MessageReader reader(Channel::Replies);
        std::optional<Bytes> payload;
        std::size_t offset = 0;
        ReadUntil(replies_.get(), bytes, Clock::now() + kDeadline, [&] {
            while (const std::optional<Message> message = reader.Next(bytes, &offset)) {
                if (message->type == type) {
                    payload = Bytes(message->payload.begin(), message->payload.end());
                }
            }
            return payload.has_value() || reader.fault() != MessageReader::Fault::None;
        });
        return payload;
    }

    // The next `count` replies of the given type, read whole; fewer when
    // they do not come.
    std::vector<Bytes> Replies(MessageType type, std::size_t count) {
        std::vector<Bytes> payloads;
        Bytes bytes;
        MessageReader reader(Channel::Replies);
        std::size_t offset = 0;
        ReadUntil(replies_.get(), bytes, Clock::now() + kDeadline, [&] {
            while (const std::optional<Message> message = reader.Next(bytes, &offset)) {
                if (message->type == type) {
                    payloads.emplace_back(message->payload.begin(), message->payload.end());
                }
            }
            return payloads.size() >= count || reader.fault() != MessageReader::Fault::None;
        });
        return payloads;
    }

    std::optional<OpenedReply> Opened() {
        const std::optional<Bytes> payload = Reply(MessageType::Opened);
        return payload ? DecodeOpened(*payload) : std::nullopt;
    }

    // The frames passed on until `count` are in or `timeout` passes.
    std::vector<Bytes> Frames(std::size_t count, std::chrono::milliseconds timeout) {
        std::vector<Bytes> frames;
        std::size_t offset = 0;
        ReadUntil(frames_.get(), frameBytes_, Clock::now() + timeout, [&] {
            while (const std::optional<Message> message = frameReader_.Next(frameBytes_, &offset)) {
                frames.emplace_back(message->payload.begin(), message->payload.end());
            }
            return frames.size() >= count;
        });
        frameBytes_.erase(frameBytes_.begin(), frameBytes_.begin() + offset);
        return frames;
    }

    // The exit status (128 + signal when killed); nullopt on timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kDeadline) {
        (void)test::PollUntil(
            [this] {
                int status = 0;
                if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
                    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                return status_.has_value();
            },
            timeout, 5ms);
        return status_;
    }

    // Standard error; call after the exit.
    std::string Errors() {
        Bytes bytes;
        ReadUntil(errors_.get(), bytes, Clock::now() + 2s, [] { return false; });
        return {bytes.begin(), bytes.end()};
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    UniqueFd commands_, frames_, replies_, errors_;
    Bytes frameBytes_;
    MessageReader frameReader_{Channel::Frames};
};

// The lines "Cap...:" and "NoNewPrivs:" of /proc/PID/status.
std::map<std::string, std::string> RightsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::map<std::string, std::string> rights;
    std::string line;
    while (std::getline(status, line)) {
        const std::size_t colon = line.find(':');
        const std::string key = line.substr(0, colon);
        if (key.starts_with("Cap") || key == "NoNewPrivs") {
            rights[key] = line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    }
    return rights;
}

class CaptureHelperProcess : public netns::NetnsTest {
  protected:
    void SetUp() override {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        segment_.emplace();
    }

    std::unique_ptr<HelperRun> StartOnA() {
        return std::make_unique<HelperRun>(
            segment_->namespaceA(),
            std::vector<std::string>{"--interface", segment_->interfaceA()});
    }

    [[nodiscard]] Frame Request() const { return BuildDiscoveryRequest(segment_->addressA()); }

    std::optional<netns::VirtualSegment> segment_;
};

TEST_F(CaptureHelperProcess, ReportsTheOpenAndHoldsNoRightFromThen) {
    const std::unique_ptr<HelperRun> helper = StartOnA();
    const std::optional<OpenedReply> opened = helper->Opened();
    ASSERT_TRUE(opened.has_value()) << helper->Errors();
    EXPECT_EQ(opened->status, OpenStatus::Opened);
    EXPECT_TRUE(opened->filterInstalled);
    ASSERT_TRUE(opened->hardwareAddress.has_value());
    EXPECT_THAT(*opened->hardwareAddress, ElementsAreArray(segment_->addressA()));

    // Started by root with every right; once the capture is open it holds
    // none, and no exec could give it one back.
    const std::map<std::string, std::string> rights = RightsOf(helper->pid());
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
        EXPECT_EQ(rights.at(set), "0000000000000000") << set;
    }
    EXPECT_EQ(rights.at("NoNewPrivs"), "1");

    ASSERT_TRUE(helper->WriteMessage(MessageType::Stop));
    EXPECT_EQ(helper->WaitForExit(), 0);
}

// A helper that got its right without an exec of a capability-carrying file
// (an ambient capability, as a service manager gives it) is not made
// undumpable by the kernel; it must make itself so, or a process of the same
// user could attach to it and take its open packet socket. /proc/PID of an
// undumpable process belongs to root (its files, such as status).
TEST_F(CaptureHelperProcess, GivenItsRightAmbientlyItCannotBeAttachedTo) {
    // A copy that another user can run, wherever the build tree is.
    std::string folder = (std::filesystem::temp_directory_path() / "qs-helper-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::filesystem::path copy = std::filesystem::path(folder) / "quillscan-capture";
    struct RemoveFolder {
        std::string path;
        ~RemoveFolder() { std::filesystem::remove_all(path); }
    } removeFolder{folder};
    std::filesystem::copy_file(QUILLSCAN_CAPTURE_HELPER, copy);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::filesystem::permissions(copy, std::filesystem::perms(0755));

    const std::string nobody = "65534";
    HelperRun helper(segment_->namespaceA(), {"--interface", segment_->interfaceA()}, true,
                     {"setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups",
                      "--inh-caps=+net_raw", "--ambient-caps=+net_raw", "--"},
                     copy.string());
    const std::optional<OpenedReply> opened = helper.Opened();
    ASSERT_TRUE(opened.has_value()) << helper.Errors();
    ASSERT_EQ(opened->status, OpenStatus::Opened) << "the ambient right did not open the capture";

    struct stat status {};
    ASSERT_EQ(stat(("/proc/" + std::to_string(helper.pid()) + "/status").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u) << "the helper is dumpable: its own user could attach to it";
    const std::map<std::string, std::string> rights = RightsOf(helper.pid());
    EXPECT_EQ(rights.at("CapAmb"), "0000000000000000");
    EXPECT_EQ(rights.at("CapPrm"), "0000000000000000");
    helper.CloseCommands();
    EXPECT_EQ(helper.WaitForExit(), 0);
}

TEST_F(CaptureHelperProcess, SendsItsRequestWhenAskedAndNothingElse) {
    netns::FrameTap wire(segment_->namespaceB(), segment_->interfaceB(), {.filter = ""});
    const std::unique_ptr<HelperRun> helper = StartOnA();
    ASSERT_TRUE(helper->Opened().has_value());
    EXPECT_TRUE(wire.Receive(SIZE_MAX, kQuietPeriod).empty()) << "sent before it was asked";

    const Frame request = Request();
    Clock::time_point lastAnswered{};
    for (int round = 1; round <= 2; ++round) {
        // The helper's pace (one a second, from a send before its answer)
        // is the next test's.
        std::this_thread::sleep_until(lastAnswered + kSendInterval);
        ASSERT_TRUE(helper->WriteMessage(MessageType::Send, Bytes(request.begin(), request.end())));
        const std::optional<Bytes> result = helper->Reply(MessageType::SendResult);
        lastAnswered = Clock::now();
        ASSERT_TRUE(result.has_value()) << helper->Errors();
        EXPECT_THAT(*result, ElementsAreArray({0}));
        const std::vector<netns::FrameBytes> frames = wire.Receive(1, kDeadline);
        ASSERT_EQ(frames.size(), 1u) << "round " << round;
        EXPECT_THAT(frames[0], ElementsAreArray(request));
    }
    helper->CloseCommands();
    EXPECT_EQ(helper->WaitForExit(), 0);
}

// However fast it is asked, one helper puts one request a second on the
// wire: the rest of a burst is answered "too soon" and nothing goes out for
// them. The wire is watched from side B with a raw socket.
TEST_F(CaptureHelperProcess, ABurstOfSendsPutsOneRequestASecondOnTheWire) {
    netns::FrameTap wire(segment_->namespaceB(), segment_->interfaceB(), {.filter = ""});
    const std::unique_ptr<HelperRun> helper = StartOnA();
    ASSERT_TRUE(helper->Opened().has_value());

    const Frame request = Request();
    const Bytes sendMessage = [&] {
        Bytes bytes;
        AppendMessage(bytes, MessageType::Send, request);
        return bytes;
    }();
    constexpr auto kSent = static_cast<std::uint8_t>(SendOutcome::Sent);
    constexpr auto kTooSoon = static_cast<std::uint8_t>(SendOutcome::TooSoon);

    // The first goes out between `asked` and `answered`; the rest of the
    // burst follows at once.
    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(helper->Write(sendMessage));
    EXPECT_THAT(helper->Replies(MessageType::SendResult, 1),
                ElementsAre(ElementsAreArray({kSent})));
    const Clock::time_point answered = Clock::now();
    constexpr std::size_t kBurst = 200;
    Bytes burst;
    for (std::size_t i = 0; i < kBurst; ++i) {
        burst.insert(burst.end(), sendMessage.begin(), sendMessage.end());
    }
    ASSERT_TRUE(helper->Write(burst));
    const std::vector<Bytes> outcomes = helper->Replies(MessageType::SendResult, kBurst);
    ASSERT_LT(Clock::now(), asked + kSendInterval - 100ms)
        << "the burst took most of the second; its answers would say little";
    ASSERT_EQ(outcomes.size(), kBurst) << helper->Errors();
    for (std::size_t i = 0; i < kBurst; ++i) {
        ASSERT_THAT(outcomes[i], ElementsAreArray({kTooSoon})) << "send " << i + 1;
    }
    // Everything the wire carries until the second is surely not over.
    const std::vector<netns::FrameBytes> frames =
        wire.Receive(SIZE_MAX, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   asked + kSendInterval - Clock::now()));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_THAT(frames[0], ElementsAreArray(request));

    // A second after the first went out, the next goes too.
    std::this_thread::sleep_until(answered + kSendInterval);
    ASSERT_TRUE(helper->Write(sendMessage));
    EXPECT_THAT(helper->Replies(MessageType::SendResult, 1),
                ElementsAre(ElementsAreArray({kSent})));
    EXPECT_EQ(wire.Receive(1, kDeadline).size(), 1u);

    helper->CloseCommands();
    EXPECT_EQ(helper->WaitForExit(), 0);
    // Said once, not once for each refusal.
    const std::string errors = helper->Errors();
    EXPECT_THAT(errors, HasSubstr("sooner than a second"));
    EXPECT_EQ(errors.find("sooner"), errors.rfind("sooner")) << errors;
}

TEST_F(CaptureHelperProcess, PassesOnDiscoveryFramesOnlyCutTo256Bytes) {
    netns::FrameTap wire(segment_->namespaceB(), segment_->interfaceB());
    const std::unique_ptr<HelperRun> helper = StartOnA();
    ASSERT_TRUE(helper->Opened().has_value());

    const auto frameOf = [&](std::uint16_t etherType, std::size_t length, std::uint8_t fill) {
        Bytes frame(length, fill);
        std::copy(segment_->addressA().begin(), segment_->addressA().end(), frame.begin());
        frame[12] = static_cast<std::uint8_t>(etherType >> 8);
        frame[13] = static_cast<std::uint8_t>(etherType);
        return frame;
    };
    const Bytes ipv4 = frameOf(0x0800, 300, 0x44);
    const Bytes vlan = frameOf(0x8100, 300, 0x45);
    const Bytes longReply = frameOf(0x8888, 600, 0x66);
    const Bytes shortReply = frameOf(0x8888, 60, 0x77);
    for (const Bytes& frame : {ipv4, vlan, longReply, shortReply}) {
        ASSERT_TRUE(wire.Send(frame));
    }

    const std::vector<Bytes> passed = helper->Frames(2, kDeadline);
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_THAT(passed[0], ElementsAreArray(longReply.begin(), longReply.begin() + 256));
    EXPECT_THAT(passed[1], ElementsAreArray(shortReply));
    EXPECT_TRUE(helper->Frames(1, kQuietPeriod).empty());
}

struct RefusalCase {
    const char* name;
    // The command bytes, given the request the helper would build.
    Bytes (*commands)(const Frame& request);
    bool closeAfter;  // end the command pipe after the bytes
    const char* reason;
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class HelperRefusals : public CaptureHelperProcess,
                       public ::testing::WithParamInterface<RefusalCase> {};

// Each is refused with a clear reason and status 3, and nothing goes out.
TEST_P(HelperRefusals, EndTheHelperAndNothingIsSent) {
    const RefusalCase& c = GetParam();
    netns::FrameTap wire(segment_->namespaceB(), segment_->interfaceB(), {.filter = ""});
    const std::unique_ptr<HelperRun> helper = StartOnA();
    ASSERT_TRUE(helper->Opened().has_value());

    ASSERT_TRUE(helper->Write(c.commands(Request())));
    if (c.closeAfter) {
        helper->CloseCommands();
    }
    EXPECT_EQ(helper->WaitForExit(), 3);
    const std::string errors = helper->Errors();
    EXPECT_THAT(errors, HasSubstr("refused"));
    EXPECT_THAT(errors, HasSubstr(c.reason));
    EXPECT_TRUE(wire.Receive(SIZE_MAX, kQuietPeriod).empty());
}

Bytes Message(MessageType type, const Bytes& payload) {
    Bytes bytes;
    AppendMessage(bytes, type, payload);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HelperRefusals,
    ::testing::Values(
        RefusalCase{"unknown_command",
                    [](const Frame&) {
                        return Bytes{'X', 0, 0};
                    },
                    false, "unknown message type"},
        RefusalCase{"a_frame_it_did_not_build",
                    [](const Frame& request) {
                        Bytes forged(request.begin(), request.end());
                        forged[6] ^= 0x01;  // another source address
                        return Message(MessageType::Send, forged);
                    },
                    false, "not the discovery request"},
        RefusalCase{"any_other_frame",
                    [](const Frame&) { return Message(MessageType::Send, Bytes(256, 0xFF)); },
                    false, "not the discovery request"},
        RefusalCase{"oversized",
                    [](const Frame& request) {
                        Bytes bytes{'S', 0x01, 0x01};
                        bytes.insert(bytes.end(), request.begin(), request.end());
                        bytes.push_back(0);
                        return bytes;
                    },
                    false, "length out of range"},
        RefusalCase{"truncated",
                    [](const Frame& request) {
                        Bytes bytes{'S', 0x01, 0x00};
                        bytes.insert(bytes.end(), request.begin(), request.begin() + 100);
                        return bytes;
                    },
                    true, "cut short"},
        RefusalCase{"a_reply_as_a_command",
                    [](const Frame&) { return Message(MessageType::SendResult, Bytes{0}); }, false,
                    "unknown message type"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureHelperProcess, AnInterfaceThatIsNotThereIsReportedAndEndsIt) {
    for (const char* name : {"qs-none0", "any"}) {
        SCOPED_TRACE(name);
        HelperRun helper(segment_->namespaceA(), {"--interface", name});
        const std::optional<OpenedReply> opened = helper.Opened();
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->status, OpenStatus::NotFound);
        EXPECT_EQ(helper.WaitForExit(), 4);
    }
}

TEST_F(CaptureHelperProcess, RefusesToRunWithoutItsPipesOrWithABadCommandLine) {
    HelperRun noReplies(segment_->namespaceA(), {"--interface", segment_->interfaceA()},
                        /*withReplies=*/false);
    EXPECT_EQ(noReplies.WaitForExit(), 2);
    EXPECT_THAT(noReplies.Errors(), HasSubstr("descriptors 0, 1 and 3"));

    HelperRun badName(segment_->namespaceA(), {"--interface", "../../etc"});
    EXPECT_EQ(badName.WaitForExit(), 2);
    EXPECT_THAT(badName.Errors(), HasSubstr("not an interface name"));
}

}  // namespace
}  // namespace quillscan::capture_helper
