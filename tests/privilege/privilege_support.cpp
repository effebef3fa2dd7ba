/*
 * Sets up a throwaway copy of the front ends and the capture helper, composes the setpriv command
 * lines that run them under another account, and reads /proc to tell which program a process runs,
 * who its parent is and what capabilities it holds. The fixture ties these together: its SetUp
 * checks that the tests can run, then starts the simulator and creates the install. RunAs,
 * RunAsService and FrontEndOptions start nothing; they build what a test hands to the code that
 * starts the process. Since setpriv runs first under the same pid, a test waits with
 * WaitForProgram before it reads capabilities.
 */
#include "privilege_support.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace quillscan::privilege {

namespace fs = std::filesystem;
using netns::FindSystemProgram;
using namespace std::chrono_literals;

// The ids are copied out because getpwnam returns storage that a later call may overwrite.
Account Nobody() {
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr) {
        throw std::runtime_error("there is no account 'nobody'");
    }
    return {entry->pw_uid, entry->pw_gid};
}

namespace {

fs::path SystemProgram(const std::string& name) {
    if (std::optional<fs::path> program = FindSystemProgram(name)) {
        return *program;
    }
    throw std::runtime_error("the program " + name + " is missing");
}

}  // namespace

// Returns the first unmet need, or nothing when the tests can run. Checking here lets SetUp skip
// with a reason, where SystemProgram and Nobody would throw in the middle of a test.
std::optional<std::string> PrivilegeTestsUnavailableReason() {
    if (geteuid() != 0) {
        return "the privilege tests need root (to grant the helper its right with setcap and to "
               "run the front ends as nobody); run them as root, e.g. sudo ctest -L privilege";
    }
    for (const char* program : {"setpriv", "setcap", "getcap"}) {
        if (!FindSystemProgram(program)) {
            return std::string("the privilege tests need ") + program +
                   " (Debian packages util-linux and libcap2-bin)";
        }
    }
    if (getpwnam("nobody") == nullptr) {
        return "the privilege tests run the front ends as 'nobody', and there is no such account";
    }
    return std::nullopt;
}

// Being an object of its own, it also cleans up when the PrivateInstall constructor throws
// halfway: members already built are destroyed, though ~PrivateInstall does not run. The path
// stays empty until mkdtemp has succeeded, and removal errors are dropped so that the destructor
// does not throw.
PrivateInstall::Directory::~Directory() {
    if (!path.empty()) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

PrivateInstall::PrivateInstall(bool grantHelper) {
    std::string pattern = "/tmp/qs-priv-XXXXXX";
    // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    directory_.path = pattern;
    // /proc/PID/exe names the resolved path: so does root().
    root_ = fs::canonical(directory_.path);

    // 0755. mkdtemp makes the directory 0700, which would keep nobody out, and the umask may
    // narrow what create_directory makes, so modes are set explicitly.
    constexpr fs::perms kOpen = fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec;
    fs::permissions(root_, kOpen);
    // Parents come before their children, as create_directory makes a single level.
    for (const char* directory : {"bin", "lib", "lib/quillscan", "plugins", "plugins/generic"}) {
        fs::create_directory(root_ / directory);
        fs::permissions(root_ / directory, kOpen);
    }
    const std::pair<const char*, fs::path> copies[] = {
        {QUILLSCAN_WINDOW_PATH, window()},
        {QUILLSCAN_CLI_PATH, cli()},
        {QUILLSCAN_CAPTURE_HELPER, helper()},
        {QUILLSCAN_MONITOR_PATH, monitor()},
        {QUILLSCAN_CAPPROBE_PLUGIN, pluginDirectory() / "generic/libcapprobe.so"},
    };
    for (const auto& [from, to] : copies) {
        fs::copy_file(from, to);
        fs::permissions(to, kOpen);
    }

    const Account nobody = Nobody();
    // The one part that nobody owns and may write. Root creates both directories, hence the chown;
    // `home()` must exist before "runtime" inside it.
    for (const fs::path& directory : {home(), home() / "runtime"}) {
        fs::create_directory(directory);
        fs::permissions(directory, fs::perms::owner_all);
        if (chown(directory.c_str(), nobody.uid, nobody.gid) != 0) {
            throw std::system_error(errno, std::generic_category(), "chown " + directory.string());
        }
    }

    // Comes after the copying, since writing to a file drops its capabilities. "+p" grants the
    // right as permitted but not effective: the helper starts without it in force and must raise
    // it itself.
    if (grantHelper) {
        netns::RunChecked({SystemProgram("setcap").string(), "cap_net_raw+p", helper().string()});
    }
}

PrivateInstall::~PrivateInstall() = default;

// getcap prints nothing for a file without capabilities, so "" means none. Otherwise the output
// names the file too, and callers look for a substring.
std::string FileCapabilities(const fs::path& file) {
    const netns::CommandResult result =
        netns::RunCommand({SystemProgram("getcap").string(), file.string()});
    if (!result.ok()) {
        throw std::runtime_error("getcap " + file.string() + " failed: " + result.output);
    }
    return result.output;
}

// Root's supplementary groups are cleared as well as its ids. The "--" ends setpriv's own options,
// so that those in `argv`, such as --seconds, reach the program.
std::vector<std::string> RunAs(const Account& account, std::vector<std::string> argv) {
    std::vector<std::string> command = {SystemProgram("setpriv").string(),
                                        "--reuid=" + std::to_string(account.uid),
                                        "--regid=" + std::to_string(account.gid),
                                        "--clear-groups",
                                        "--inh-caps=-all",
                                        "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

std::vector<std::string> RunAsService(const Account& account, const std::string& capabilities,
                                      std::vector<std::string> argv) {
    // setpriv applies the list from left to right: "+net_raw" becomes "-all,+net_raw", which
    // leaves that one alone, and "" becomes "-all". The same list serves three sets because a
    // capability can be ambient only while it is also inheritable.
    const std::string sets = capabilities.empty() ? "-all" : "-all," + capabilities;
    std::vector<std::string> command = {SystemProgram("setpriv").string(),
                                        "--reuid=" + std::to_string(account.uid),
                                        "--regid=" + std::to_string(account.gid),
                                        "--clear-groups",
                                        "--inh-caps=" + sets,
                                        "--ambient-caps=" + sets,
                                        "--bounding-set=" + sets,
                                        "--no-new-privs",
                                        "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

netns::ChildOptions FrontEndOptions(const PrivateInstall& install) {
    netns::ChildOptions options;
    // Without these the front ends would inherit root's HOME, which nobody can't write. The key is
    // the one SetUp gives the simulator.
    options.environment = {
        {"HOME", install.home().string()},
        {"XDG_CONFIG_HOME", (install.home() / ".config").string()},
        {"XDG_RUNTIME_DIR", (install.home() / "runtime").string()},
        {"QUILLSCAN_DISCOVERY_KEY", kKey},
    };
    options.unsetEnvironment = {"QUILLSCAN_INTERFACE", "QT_PLUGIN_PATH", "QT_QPA_GENERIC_PLUGINS",
                                "QT_QPA_PLATFORM",     "DISPLAY",        "WAYLAND_DISPLAY"};
    return options;
}

// A process that is gone yields an empty map, so callers check `contains` before `at`. "CapPrm:",
// a tab and "0000000000002000" become the key "CapPrm" and the bare digits.
std::map<std::string, std::string> StatusOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::map<std::string, std::string> fields;
    std::string line;
    while (std::getline(status, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, colon);
        if (key.starts_with("Cap") || key == "NoNewPrivs" || key == "State") {
            const std::size_t value = line.find_first_not_of(" \t", colon + 1);
            fields[key] = value == std::string::npos ? "" : line.substr(value);
        }
    }
    return fields;
}

// An empty path, returned when the link can't be read, equals no program that a caller waits for.
fs::path ProgramOf(pid_t pid) {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? fs::path() : program;
}

std::optional<ProcessStat> StatOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text)) {
        return std::nullopt;
    }
    // "pid (comm) state ppid ..."; comm may hold spaces and parentheses, so
    // the fields start after the last ')'. The start time is field 22.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 1));
    ProcessStat stat;
    fields >> stat.state >> stat.parent;
    std::string skipped;
    // State and parent were fields 3 and 4; this skips the 17 fields from 5 to 21, so the next
    // read is field 22. A line that is too short fails the stream and gives no result.
    for (int field = 5; field < 22 && fields >> skipped; ++field) {
    }
    fields >> stat.startTime;
    if (!fields) {
        return std::nullopt;
    }
    return stat;
}

// Direct children only. A process that ends between the listing and StatOf is left out, and a
// zombie still counts, as it keeps its stat entry.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        const std::optional<ProcessStat> stat = StatOf(pid);
        if (stat && stat->parent == parent) {
            children.push_back(pid);
        }
    }
    return children;
}

// `program` must be a resolved path, since it is compared with the target of /proc/PID/exe.
bool WaitForProgram(pid_t pid, const fs::path& program, std::chrono::milliseconds timeout) {
    return WaitUntil(timeout, [&] { return ProgramOf(pid) == program; });
}

std::optional<pid_t> WaitForChildRunning(pid_t parent, const fs::path& program,
                                         std::chrono::milliseconds timeout) {
    std::optional<pid_t> found;
    // The lambda hands the pid out through `found`, which stays empty if the time runs out.
    WaitUntil(timeout, [&] {
        for (const pid_t child : ChildrenOf(parent)) {
            if (ProgramOf(child) == program) {
                found = child;
                return true;
            }
        }
        return false;
    });
    return found;
}

void PrivilegeTest::SetUp() {
    NetnsTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked for here.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    if (const std::optional<std::string> reason = PrivilegeTestsUnavailableReason()) {
        if (netns::NetnsTestsMustRun()) {
            FAIL() << *reason << " (CI=true: these tests must run)";
        }
        GTEST_SKIP() << *reason;
    }
    // The segment must exist first, as the simulator is started on it.
    segment.emplace();
    simulator.emplace(netns::StartSimulator(*segment, kKey, {"--devices", "3"}));
    install.emplace();
}

bool PrivilegeTest::WaitForFirstAnswer(std::chrono::milliseconds timeout) {
    // The "3 frames" match the "--devices 3" given in SetUp; change both together, or this wait
    // runs into its timeout.
    return simulator->WaitForLine("answered request 1 with 3 frames", timeout);
}

}  // namespace quillscan::privilege
