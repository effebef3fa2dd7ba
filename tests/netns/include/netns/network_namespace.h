// Network namespaces of the test process: created with unique names, removed
// on every path.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillscan::netns {

using MacAddress = std::array<std::uint8_t, 6>;

// Every namespace of these tests is named "qs-<pid>-<n>", <pid> being the
// process that made it.
inline constexpr std::string_view kNamespacePrefix = "qs-";

// A network namespace that exists exactly as long as this object: "ip netns
// add" in the constructor, "ip netns delete" in the destructor. It holds the
// loopback interface only, up, and IPv6 is off in it, so that no frame
// passes in it but the test's own.
class NetworkNamespace {
  public:
    // Removes stale namespaces (RemoveStaleNamespaces), then creates
    // "qs-<pid>-<n>" with the first n not taken. Throws std::runtime_error
    // and leaves nothing behind when any step fails.
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(NetworkNamespace&& other) noexcept;
    NetworkNamespace& operator=(NetworkNamespace&&) = delete;
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// The names that "ip netns list" shows.
[[nodiscard]] std::vector<std::string> ListNamespaces();

// The names of ListNamespaces that this process made ("qs-<own pid>-...").
[[nodiscard]] std::vector<std::string> OwnNamespaces();

// Deletes every "qs-<pid>-..." namespace whose process no longer runs, left
// behind by a test process that was killed, after killing the programs that
// still run in it. Namespaces of running processes, other tests' included,
// are left alone.
void RemoveStaleNamespaces();

}  // namespace quillscan::netns
