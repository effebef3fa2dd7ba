#include "netns/run_in_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "process_spawn.h"

namespace quillscan::netns::detail {

void RunOnNamespaceThread(const std::string& namespaceName, const std::function<void()>& body) {
    // Where "ip netns add" keeps the namespace bound.
    const std::string path = "/var/run/netns/" + namespaceName;
    const UniqueFd namespaceFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!namespaceFd.valid()) {
        throw std::runtime_error("no network namespace " + namespaceName + ": " +
                                 std::strerror(errno));
    }
    std::exception_ptr failure;
    // A thread of its own: setns moves only the calling thread, and the
    // caller's thread must stay where it is.
    std::thread thread([&] {
        try {
            if (setns(namespaceFd.get(), CLONE_NEWNET) != 0) {
                throw std::runtime_error("cannot enter network namespace " + namespaceName + ": " +
                                         std::strerror(errno));
            }
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace quillscan::netns::detail
