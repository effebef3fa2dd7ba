/*
 * Starts child programs with posix_spawnp and collects their exit status. MakePipe and
 * MergedEnvironment prepare descriptors and environment for a SpawnRequest; Spawn translates the
 * request into the attributes and file actions held by a SpawnSetup and returns the pid. An ended
 * child stays a zombie until it is waited for, which WaitForExitStatus does.
 */
#include "process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

extern char** environ;

namespace quillscan::netns::detail {

namespace {

// posix_spawn's attribute and file-action objects, destroyed with the scope.
class SpawnSetup {
  public:
    SpawnSetup() {
        if (posix_spawnattr_init(&attributes_) != 0) {
            throw std::system_error(ENOMEM, std::generic_category(), "posix_spawnattr_init");
        }
        if (posix_spawn_file_actions_init(&actions_) != 0) {
            // No destructor runs for an object whose constructor throws, so the attributes set up
            // above are destroyed by hand.
            posix_spawnattr_destroy(&attributes_);
            throw std::system_error(ENOMEM, std::generic_category(),
                                    "posix_spawn_file_actions_init");
        }
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    // A copy would destroy the same two objects a second time.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

// The posix_spawn functions return the error number instead of setting errno, so the result itself
// goes into the exception.
void Check(int result, const char* what) {
    if (result != 0) {
        throw std::system_error(result, std::generic_category(), what);
    }
}

}  // namespace

Pipe MakePipe() {
    int ends[2];
    // Setting the flag in pipe2 leaves no moment in which a program started by another thread
    // could inherit the ends.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::vector<std::string> MergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset) {
    // An entry without '=' is its own name, since find then returns npos.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = nameOf(text);
        const bool replaced = std::find(unset.begin(), unset.end(), name) != unset.end() ||
                              std::any_of(set.begin(), set.end(),
                                          [&](const auto& pair) { return pair.first == name; });
        if (!replaced) {
            environment.push_back(text);
        }
    }
    // With PATH=/bin inherited and PATH set to /x, the loop above drops the old entry and this one
    // adds PATH=/x, so the name appears once. A name in both set and unset ends up set.
    for (const auto& [name, value] : set) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

pid_t Spawn(const SpawnRequest& request) {
    if (request.argv.empty()) {
        throw std::system_error(EINVAL, std::generic_category(), "spawn: no program");
    }
    SpawnSetup setup;
    sigset_t signals;
    sigemptyset(&signals);
    // A blocked mask and ignored signals survive exec, so both are reset: the empty set unblocks
    // everything, and the full set below restores each default action.
    Check(posix_spawnattr_setsigmask(&setup.attributes_, &signals), "posix_spawnattr_setsigmask");
    sigfillset(&signals);
    Check(posix_spawnattr_setsigdefault(&setup.attributes_, &signals),
          "posix_spawnattr_setsigdefault");
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means that the child's own pid becomes the group id, so a signal sent to -pid
        // reaches the whole group.
        Check(posix_spawnattr_setpgroup(&setup.attributes_, 0), "posix_spawnattr_setpgroup");
    }
    // The attributes set above take effect only when their flags are given here.
    Check(posix_spawnattr_setflags(&setup.attributes_, flags), "posix_spawnattr_setflags");

    // File actions run in the order they are added. The three copies must be made before the
    // closefrom action below closes the descriptors they come from, and dup2 leaves the copies
    // without close-on-exec.
    Check(posix_spawn_file_actions_adddup2(&setup.actions_, request.stdinFd, STDIN_FILENO),
          "posix_spawn_file_actions_adddup2");
    Check(posix_spawn_file_actions_adddup2(&setup.actions_, request.stdoutFd, STDOUT_FILENO),
          "posix_spawn_file_actions_adddup2");
    Check(posix_spawn_file_actions_adddup2(&setup.actions_, request.stderrFd, STDERR_FILENO),
          "posix_spawn_file_actions_adddup2");
    // Capture sockets and namespace descriptors of the test process must not
    // live on in the child.
    Check(posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");

    // The pointers borrow the strings of the request, which outlives the call. Both arrays must
    // end in a null pointer, as exec expects.
    std::vector<char*> argv;
    for (const std::string& argument : request.argv) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : request.environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    Check(
        posix_spawnp(&pid, argv[0], &setup.actions_, &setup.attributes_, argv.data(), envp.data()),
        ("cannot start " + request.argv[0]).c_str());
    return pid;
}

int WaitForExitStatus(pid_t pid) {
    int status = 0;
    // A signal may interrupt the wait, which then starts again. A child that calls exit(3) gives
    // 3; one killed by a signal gives -1, as does a failed wait.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quillscan::netns::detail
