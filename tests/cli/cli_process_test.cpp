// quillscan-cli as a user meets it: exit codes, messages, --store-key and
// no core file. None of these cases opens a capture device.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "common/key_store.h"
#include "test_support/core_file_limit.h"
#include "test_support/poll_until.h"

namespace quillscan::test {
namespace {

using namespace std::chrono_literals;

class CliTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    [[nodiscard]] QString settingsFile() const {
        return home.filePath(QStringLiteral(".config/Quillscan/Quillscan.conf"));
    }

    QTemporaryDir home;
    QProcessEnvironment environment = CleanEnvironment(home.path());
};

struct UsageCase {
    const char* name;
    // Test output names the case instead of dumping its bytes.
    friend void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }
    QStringList arguments;
};

class CliUsageTest : public CliTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsageTest, ExitsWithTwoAndAOneLineHint) {
    const CliRun run = RunCli(GetParam().arguments, environment);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << run.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("quillscan-cli: ")) << run.err.toStdString();
    EXPECT_EQ(lines[1], "Try 'quillscan-cli --help'.");
}

const std::vector<UsageCase> kUsageCases = {
    {"seconds_zero", {"--seconds", "0"}},
    {"seconds_negative", {"--seconds", "-1"}},
    {"seconds_word", {"--seconds", "abc"}},
    {"seconds_fraction", {"--seconds", "1.5"}},
    {"seconds_signed", {"--seconds", "+5"}},
    {"seconds_above_an_hour", {"--seconds", "3601"}},
    {"seconds_overflowing", {"--seconds", "99999999999999999999"}},
    {"seconds_without_value", {"--seconds"}},
    {"seconds_twice", {"--seconds", "5", "--seconds", "6"}},
    {"format_unknown", {"--format", "xml"}},
    {"format_upper_case", {"--format", "JSON"}},
    {"interface_empty", {"--interface", ""}},
    {"unknown_option", {"--bogus"}},
    {"positional_argument", {"scan"}},
    {"store_key_with_scan_options", {"--store-key", "--seconds", "3"}},
    {"watch_with_json", {"--watch", "--format", "json"}},
    {"watch_with_seconds", {"--watch", "--seconds", "5"}},
    {"watch_interval_below_five", {"--watch", "--interval", "4"}},
    {"watch_interval_above_a_day", {"--watch", "--interval", "86401"}},
    {"interval_without_watch", {"--interval", "60"}},
    {"store_key_with_watch", {"--store-key", "--watch"}},
    {"interface_all_and_a_name", {"--interface", "all", "--interface", "eth0"}},
    {"list_interfaces_with_watch", {"--list-interfaces", "--watch"}},
    {"list_interfaces_with_interface", {"--list-interfaces", "--interface", "lo"}},
    {"list_interfaces_with_seconds", {"--list-interfaces", "--seconds", "3"}},
    {"list_interfaces_with_textfile", {"-l", "--textfile", "a.prom"}},
    {"list_interfaces_with_events", {"--list-interfaces", "--events"}},
    {"list_interfaces_with_gone_after", {"--list-interfaces", "--gone-after", "2"}},
    {"textfile_in_a_missing_directory",
     {"--watch", "--textfile", "/nonexistent-quillscan-dir/quillscan.prom"}},
};

INSTANTIATE_TEST_SUITE_P(BadUsage, CliUsageTest, testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<UsageCase>& info) {
                             return std::string(info.param.name);
                         });

// A name that is no interface is refused as arp-scan refuses a bad -I,
// before a key is looked up or anything is opened, also beside a good one.
TEST_F(CliTest, AnInterfaceThatDoesNotExistIsAUsageError) {
    for (const QStringList& arguments :
         {QStringList{"--interface", "qs-no-such0"}, QStringList{"-I", "lo", "-I", "qs-no-such0"},
          QStringList{"--watch", "--interface=qs-no-such0"}}) {
        const CliRun run = RunCli(arguments, environment);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_EQ(run.err,
                  "quillscan-cli: --interface qs-no-such0: there is no such network interface.\n"
                  "Try 'quillscan-cli --list-interfaces'.\n");
    }
}

// The short names arp-scan and nmap users reach for.
TEST_F(CliTest, ShortOptionsAreTheLongOnes) {
    const CliRun run = RunCli({"-l", "-f", "json"}, environment);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(run.out).isArray()) << run.out.toStdString();
    const CliRun help = RunCli({"--help"}, environment);
    for (const char* option : {"-I, --interface", "-l, --list-interfaces", "-f, --format"}) {
        EXPECT_TRUE(help.out.contains(option)) << option;
    }
    // Every exit status is told.
    for (const char* status : {"Exit status:", "  0  ", "  1  ", "  2  "}) {
        EXPECT_TRUE(help.out.contains(status)) << status;
    }
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
    const CliRun help = RunCli({"--help"}, environment);
    ASSERT_TRUE(help.finished);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: quillscan-cli [options]")) << help.out.toStdString();
    for (const char* option :
         {"--interface", "--seconds", "--format", "--store-key", "--watch", "--interval"}) {
        EXPECT_TRUE(help.out.contains(option)) << option;
    }
    EXPECT_TRUE(help.err.isEmpty());

    const CliRun version = RunCli({"--version"}, environment);
    ASSERT_TRUE(version.finished);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "quillscan-cli 1.0.0\n");
    EXPECT_TRUE(version.err.isEmpty());
}

TEST_F(CliTest, WithoutAKeyTheScanDoesNotStartAndSaysHowToSetOne) {
    // No key is looked up before the adapter is opened, so this touches no
    // network; the pin is a second guard.
    environment.insert(QStringLiteral("QUILLSCAN_INTERFACE"), QStringLiteral("qs-no-such0"));
    const CliRun run = RunCli({"--seconds", "1", "--format", "json"}, environment);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("no discovery key")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("--store-key"));
    EXPECT_TRUE(run.err.contains("QUILLSCAN_DISCOVERY_KEY"));
}

TEST_F(CliTest, AWatchWithoutAKeyDoesNotStartAndSaysHowToSetOne) {
    environment.insert(QStringLiteral("QUILLSCAN_INTERFACE"), QStringLiteral("qs-no-such0"));
    const CliRun run = RunCli({"--watch", "--format", "jsonl"}, environment);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("no discovery key")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("--store-key"));
}

// A key file that others can read ends the start, for a scan as for a
// watch, with the file's name and the remedy; the stored key is not taken
// in its place. A private file's key is used (the start then fails at the
// adapter, which does not exist).
TEST_F(CliTest, AKeyFileThatOthersCanReadIsRefusedByName) {
    const QString keyFile = home.filePath(QStringLiteral("discovery-key"));
    {
        QFile file(keyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("KEYFILE\n"), 8);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0644), 0);
    ASSERT_TRUE(KeyStore(settingsFile()).Store(QStringLiteral("STOREDK")).stored);
    environment.insert(QStringLiteral("QUILLSCAN_INTERFACE"), QStringLiteral("qs-no-such0"));
    environment.insert(QStringLiteral("QUILLSCAN_DISCOVERY_KEY_FILE"), keyFile);

    for (const QStringList& arguments :
         {QStringList{"--seconds", "1", "--format", "json"}, QStringList{"--watch"}}) {
        const CliRun run = RunCli(arguments, environment);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_EQ(QString::fromLocal8Bit(run.err),
                  QStringLiteral("quillscan-cli: the discovery key file '%1' can be read "
                                 "or changed by others (mode 0644); make it its owner's "
                                 "alone with 'chmod 600 %1'.\n")
                      .arg(keyFile));
    }

    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0600), 0);
    const CliRun run = RunCli({"--seconds", "1", "--format", "json"}, environment);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("qs-no-such0")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("KEYFILE"));
}

TEST_F(CliTest, StoreKeyFromStandardInputWritesAPrivateFileAndPrintsNothing) {
    const CliRun run = RunCli({"--store-key"}, environment, "ABCDEFG\n");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.isEmpty());

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(settingsFile()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    EXPECT_EQ(KeyStore(settingsFile()).StoredKey(), QStringLiteral("ABCDEFG"));
}

TEST_F(CliTest, StoreKeyTakesTheFirstLineWithoutItsLineEnd) {
    struct InputCase {
        QByteArray input;
        QString key;
    };
    const std::vector<InputCase> cases = {
        {"CRLFKEY\r\nsecond line\n", QStringLiteral("CRLFKEY")},
        {"NOLINEEND", QStringLiteral("NOLINEEND")},
        {"with blank \n", QStringLiteral("with blank ")},
        {"Schl\xc3\xbcssel\n", QStringLiteral(u"Schl\u00fcssel")},
    };
    for (const InputCase& c : cases) {
        const CliRun run = RunCli({"--store-key"}, environment, c.input);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(KeyStore(settingsFile()).StoredKey(), c.key);
    }
}

TEST_F(CliTest, StoreKeyRefusesAnEmptyKeyWithTwo) {
    for (const QByteArray& input : {QByteArray(), QByteArray("\n"), QByteArray("\r\n")}) {
        const CliRun run = RunCli({"--store-key"}, environment, input);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains("empty")) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(settingsFile()));
    }
}

// A key refused as given has the status of an empty one: a usage error.
TEST_F(CliTest, StoreKeyRefusesAnOverlongKeyWithTwoAndKeepsTheOldOne) {
    ASSERT_EQ(RunCli({"--store-key"}, environment, "OLDKEY1\n").exitCode, 0);
    const CliRun run = RunCli({"--store-key"}, environment, QByteArray(1025, 'K') + '\n');
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "quillscan-cli: the key is longer than 1024 bytes; no key was stored.\n");
    EXPECT_EQ(KeyStore(settingsFile()).StoredKey(), QStringLiteral("OLDKEY1"));
}

TEST_F(CliTest, AStoredKeyIsUsedAndNeverShown) {
    ASSERT_EQ(RunCli({"--store-key"}, environment, "SECRETK\n").exitCode, 0);
    // The key is found, so the scan goes on to the pinned interface, which
    // does not exist (or, without the capture right, cannot be opened at
    // all): nothing is opened and nothing is sent.
    environment.insert(QStringLiteral("QUILLSCAN_INTERFACE"), QStringLiteral("qs-no-such0"));
    const CliRun run = RunCli({"--seconds", "1"}, environment);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.err.contains("discovery key")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("qs-no-such0") || run.err.contains("not permitted"))
        << run.err.toStdString();
    EXPECT_FALSE(run.out.contains("SECRETK") || run.err.contains("SECRETK"));
}

// --list-interfaces reads the kernel's list only: no key, no capture right,
// nothing sent. The loopback interface is in every namespace, and never
// usable.
TEST_F(CliTest, ListInterfacesPrintsTheKernelsAdaptersWithTheirVerdicts) {
    const CliRun json = RunCli({"--list-interfaces", "--format", "json"}, environment);
    ASSERT_TRUE(json.finished);
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    EXPECT_TRUE(json.err.isEmpty()) << json.err.toStdString();
    const QJsonArray adapters = QJsonDocument::fromJson(json.out).array();
    ASSERT_FALSE(adapters.isEmpty()) << json.out.toStdString();
    bool loopbackSeen = false;
    for (const QJsonValue& adapter : adapters) {
        const QJsonObject object = adapter.toObject();
        EXPECT_TRUE(object[QStringLiteral("usable")].isBool());
        if (object[QStringLiteral("name")].toString() == QStringLiteral("lo")) {
            loopbackSeen = true;
            EXPECT_EQ(object[QStringLiteral("usable")], QJsonValue(false));
            EXPECT_EQ(object[QStringLiteral("verdict")].toString(), QStringLiteral("loopback"));
        }
    }
    EXPECT_TRUE(loopbackSeen) << json.out.toStdString();

    const CliRun table = RunCli({"--list-interfaces"}, environment);
    ASSERT_TRUE(table.finished);
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_TRUE(table.out.startsWith("NAME")) << table.out.toStdString();
    EXPECT_EQ(table.out.count('\n'), adapters.size() + 1) << table.out.toStdString();
}

// Whatever core file limit it is given, the program lowers it, the hard
// limit too, to zero as it starts: a crash leaves no core file with the key
// in it.
TEST_F(CliTest, TheProgramAllowsNoCoreFile) {
    rlimit given{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &given), 0);
    if (::geteuid() != 0 && given.rlim_max == 0) {
        GTEST_SKIP() << "core files are off for this test already";
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setChildProcessModifier([] {
        rlimit any{RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_CORE, &any) != 0 && ::getrlimit(RLIMIT_CORE, &any) == 0) {
            any.rlim_cur = any.rlim_max;
            ::setrlimit(RLIMIT_CORE, &any);
        }
    });
    // It waits for the key on standard input, which stays open meanwhile.
    program.start(QStringLiteral(QUILLSCAN_CLI_PATH), {QStringLiteral("--store-key")});
    ASSERT_TRUE(program.waitForStarted());
    std::string limit;
    (void)test::PollUntil(
        [&] {
            limit = test::CoreFileLimit(static_cast<pid_t>(program.processId()));
            return limit == "0 0";
        },
        30s, 10ms);
    program.closeWriteChannel();
    EXPECT_TRUE(program.waitForFinished());
    EXPECT_EQ(limit, "0 0");
}

// quillscan-cli --store-key on a pseudo-terminal, as a person types it.
class TerminalSession {
  public:
    TerminalSession(const QProcessEnvironment& environment) {
        // Everything the child needs is made before the fork.
        program_ = QUILLSCAN_CLI_PATH;
        for (const QString& entry : environment.toStringList()) {
            environmentStrings_.push_back(entry.toStdString());
        }
        for (std::string& entry : environmentStrings_) {
            environmentPointers_.push_back(entry.data());
        }
        environmentPointers_.push_back(nullptr);
        std::array<char*, 3> argv{program_.data(), storeKey_.data(), nullptr};

        child_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (child_ == 0) {
            ::execve(program_.c_str(), argv.data(), environmentPointers_.data());
            ::_exit(127);
        }
    }
    ~TerminalSession() {
        if (child_ > 0 && !reaped_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    [[nodiscard]] bool started() const { return child_ > 0; }

    // Reads what the terminal shows until `text` has appeared in it.
    bool WaitForOutput(const char* text) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!shown_.contains(text)) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
                return false;
            }
        }
        return true;
    }

    // Waits until the program has turned echo off and sleeps in its read of
    // the terminal: what is typed next would be shown if the program did
    // not keep it hidden, and an interrupt lands inside the read rather
    // than in the moment before it, where nothing would end the read.
    bool WaitForHiddenRead() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            termios settings{};
            if (::tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) == 0 &&
                ChildSleeps()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            ReadSome(10);
        }
    }

    void Type(const char* text) { ASSERT_GT(::write(master_, text, std::strlen(text)), 0); }

    // Reads to the end of the output and returns the exit code; -1 when the
    // program did not exit by itself within the deadline.
    int Finish() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (ReadSome(100) && std::chrono::steady_clock::now() < deadline) {
        }
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(child_, &status, WNOHANG);
            if (done == child_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (done < 0 || std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            ReadSome(10);
        }
    }

    [[nodiscard]] const QByteArray& shown() const { return shown_; }

  private:
    // False at the end of the output (the terminal's other side closed).
    bool ReadSome(int timeoutMs) {
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0) {
            return true;
        }
        std::array<char, 512> buffer{};
        const ssize_t got = ::read(master_, buffer.data(), buffer.size());
        if (got > 0) {
            shown_.append(buffer.data(), got);
            return true;
        }
        return got < 0 && (errno == EINTR || errno == EAGAIN);
    }

    // The state letter of /proc/<pid>/stat, which follows the command name
    // in parentheses, is S while the program waits in a read.
    [[nodiscard]] bool ChildSleeps() const {
        std::ifstream stat("/proc/" + std::to_string(child_) + "/stat");
        const std::string line((std::istreambuf_iterator<char>(stat)),
                               std::istreambuf_iterator<char>());
        const std::size_t nameEnd = line.rfind(')');
        return nameEnd != std::string::npos && nameEnd + 2 < line.size() &&
               line[nameEnd + 2] == 'S';
    }

    std::string program_;
    std::string storeKey_ = "--store-key";
    std::vector<std::string> environmentStrings_;
    std::vector<char*> environmentPointers_;
    int master_ = -1;
    pid_t child_ = -1;
    bool reaped_ = false;
    QByteArray shown_;
};

TEST_F(CliTest, StoreKeyOnATerminalAsksTwiceAndNeverEchoes) {
    TerminalSession session(environment);
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.WaitForOutput("Discovery key: ")) << session.shown().toStdString();
    ASSERT_TRUE(session.WaitForHiddenRead());
    session.Type("TTYKEY7\n");
    ASSERT_TRUE(session.WaitForOutput("Discovery key again: ")) << session.shown().toStdString();
    ASSERT_TRUE(session.WaitForHiddenRead());
    session.Type("TTYKEY7\n");
    EXPECT_EQ(session.Finish(), 0) << session.shown().toStdString();

    EXPECT_FALSE(session.shown().contains("TTYKEY7")) << session.shown().toStdString();
    EXPECT_EQ(KeyStore(settingsFile()).StoredKey(), QStringLiteral("TTYKEY7"));
}

TEST_F(CliTest, StoreKeyOnATerminalStoresNothingWhenTheEntriesDiffer) {
    TerminalSession session(environment);
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.WaitForOutput("Discovery key: "));
    ASSERT_TRUE(session.WaitForHiddenRead());
    session.Type("TTYKEY7\n");
    ASSERT_TRUE(session.WaitForOutput("Discovery key again: "));
    ASSERT_TRUE(session.WaitForHiddenRead());
    session.Type("TTYKEY8\n");
    EXPECT_EQ(session.Finish(), 2) << session.shown().toStdString();
    // One message, ours, and nothing of a library's own.
    EXPECT_FALSE(session.shown().contains("Verify failure")) << session.shown().toStdString();
    EXPECT_EQ(session.shown().count("quillscan-cli: "), 1) << session.shown().toStdString();
    EXPECT_TRUE(session.shown().contains("the two entries differ; no key was stored."));
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

TEST_F(CliTest, StoreKeyOnATerminalIsCancelledByInterruptAndRestoresEcho) {
    TerminalSession session(environment);
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.WaitForOutput("Discovery key: "));
    ASSERT_TRUE(session.WaitForHiddenRead());
    session.Type("TYPED\x03");
    EXPECT_EQ(session.Finish(), 1) << session.shown().toStdString();
    EXPECT_FALSE(session.shown().contains("TYPED")) << session.shown().toStdString();
    EXPECT_TRUE(session.shown().contains("cancelled")) << session.shown().toStdString();
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

}  // namespace
}  // namespace quillscan::test
