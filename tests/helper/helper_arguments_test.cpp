// quillscan-capture's command line: one interface name, checked before the
// helper does anything with it.
#include "helper_arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillscan::capture_helper {
namespace {

using Action = HelperArguments::Action;

// One row of the table: a command line without the program's name, and what parsing it must give.
// Rows are filled by position, so a new field belongs at the end with a default, or the existing
// rows stop matching. The arguments are views that own nothing; they stay valid because the rows
// are built from string literals.
struct ArgumentCase {
    const char* name;
    std::vector<std::string_view> arguments;
    Action action;
    std::string interfaceName;
    // A row that leaves this out still checks it: the parser must then report no size at all.
    std::optional<int> bufferBytes = std::nullopt;
    // Found by googletest through argument-dependent lookup, so a failing row is shown by its name
    // and not as a dump of its bytes.
    friend void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }
};

class HelperArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

// The checks are EXPECT and not ASSERT, so one run shows every field that differs for a row.
TEST_P(HelperArgumentsTest, GiveTheAction) {
    const ArgumentCase& c = GetParam();
    const HelperArguments parsed = ParseHelperArguments(c.arguments);
    EXPECT_EQ(parsed.action, c.action);
    // Refused rows expect an empty name even when a good one came first: "--interface eth0
    // --buffer-size 65535" must not hand back "eth0".
    EXPECT_EQ(parsed.interfaceName, c.interfaceName);
    EXPECT_EQ(parsed.bufferBytes, c.bufferBytes);
    // Holds both ways: a usage error must carry a text, and any other action must leave it empty.
    // For "--help" both sides are true; for an empty command line both are false.
    EXPECT_EQ(parsed.error.empty(), c.action != Action::UsageError);
}

// Limits are tested from both sides: a name of 15 characters passes and one of 16 fails, as Linux
// keeps 16 bytes with the closing null; sizes 65536 and 8388608 pass, 65535 and 8388609 fail.
// Order counts too, since the size is refused before the interface. The lambda at the end turns
// the row's name into the test's suffix, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelperArgumentsTest,
    ::testing::Values(
        ArgumentCase{"interface", {"--interface", "eth0"}, Action::Capture, "eth0"},
        ArgumentCase{"interface_joined", {"--interface=veth-a"}, Action::Capture, "veth-a"},
        ArgumentCase{
            "longest_name", {"--interface", "abcdefghijklmno"}, Action::Capture, "abcdefghijklmno"},
        ArgumentCase{"buffer_size",
                     {"--interface", "eth0", "--buffer-size", "1048576"},
                     Action::Capture,
                     "eth0",
                     1048576},
        ArgumentCase{"buffer_size_joined",
                     {"--interface=eth0", "--buffer-size=65536"},
                     Action::Capture,
                     "eth0",
                     65536},
        ArgumentCase{"largest_buffer",
                     {"--interface", "eth0", "--buffer-size", "8388608"},
                     Action::Capture,
                     "eth0",
                     8388608},
        ArgumentCase{"buffer_too_small",
                     {"--interface", "eth0", "--buffer-size", "65535"},
                     Action::UsageError,
                     ""},
        ArgumentCase{"buffer_too_large",
                     {"--interface", "eth0", "--buffer-size", "8388609"},
                     Action::UsageError,
                     ""},
        ArgumentCase{"buffer_not_a_number",
                     {"--interface", "eth0", "--buffer-size", "1e6"},
                     Action::UsageError,
                     ""},
        ArgumentCase{"buffer_size_missing",
                     {"--interface", "eth0", "--buffer-size"},
                     Action::UsageError,
                     ""},
        ArgumentCase{"buffer_size_first",
                     {"--buffer-size", "65536", "--interface", "eth0"},
                     Action::UsageError,
                     ""},
        ArgumentCase{"buffer_size_twice",
                     {"--interface", "eth0", "--buffer-size", "65536", "--buffer-size", "65536"},
                     Action::UsageError,
                     ""},
        ArgumentCase{"help", {"--help"}, Action::Help, ""},
        ArgumentCase{"version", {"--version"}, Action::Version, ""},
        ArgumentCase{"nothing", {}, Action::UsageError, ""},
        ArgumentCase{"name_missing", {"--interface"}, Action::UsageError, ""},
        ArgumentCase{"empty_name", {"--interface", ""}, Action::UsageError, ""},
        ArgumentCase{"name_too_long", {"--interface", "abcdefghijklmnop"}, Action::UsageError, ""},
        ArgumentCase{"slash", {"--interface", "../eth0"}, Action::UsageError, ""},
        ArgumentCase{"dot", {"--interface", "."}, Action::UsageError, ""},
        ArgumentCase{"dot_dot", {"--interface", ".."}, Action::UsageError, ""},
        ArgumentCase{"blank", {"--interface", "eth 0"}, Action::UsageError, ""},
        ArgumentCase{"colon", {"--interface", "eth0:1"}, Action::UsageError, ""},
        ArgumentCase{"control", {"--interface", "eth\x1b"}, Action::UsageError, ""},
        ArgumentCase{"high_byte", {"--interface", "eth\xc3\xa9"}, Action::UsageError, ""},
        ArgumentCase{
            "two_interfaces", {"--interface", "a", "--interface", "b"}, Action::UsageError, ""},
        ArgumentCase{"help_and_more", {"--help", "--interface", "a"}, Action::UsageError, ""},
        ArgumentCase{"unknown_option", {"--filter", "ip"}, Action::UsageError, ""},
        ArgumentCase{"bare_name", {"eth0"}, Action::UsageError, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillscan::capture_helper
