// Whether the network-namespace tests can run here, and what a test does
// when they cannot: skip with the reason, or fail when CI=true, where they
// must run.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillscan::netns {

// Why namespaces and veth pairs cannot be made here (not root: the
// capabilities CAP_SYS_ADMIN, CAP_NET_ADMIN and CAP_NET_RAW are missing; or
// the ip command is missing); nullopt when they can.
[[nodiscard]] std::optional<std::string> NetnsUnavailableReason();

// True when the environment says CI=true: the tests must run, not skip.
[[nodiscard]] bool NetnsTestsMustRun();

}  // namespace quillscan::netns

// Skips the current test with the reason when namespaces cannot be made
// (fails it when CI=true). Use at the start of a test body or SetUp.
#define QUILLSCAN_REQUIRE_NETNS()                                                             \
    do {                                                                                      \
        if (const auto quillscanNetnsReason = ::quillscan::netns::NetnsUnavailableReason()) { \
            if (::quillscan::netns::NetnsTestsMustRun()) {                                    \
                FAIL() << *quillscanNetnsReason << " (CI=true: these tests must run)";        \
            } else {                                                                          \
                GTEST_SKIP() << *quillscanNetnsReason;                                        \
            }                                                                                 \
        }                                                                                     \
    } while (false)

namespace quillscan::netns {

// A test fixture base that applies QUILLSCAN_REQUIRE_NETNS in SetUp.
class NetnsTest : public ::testing::Test {
  protected:
    void SetUp() override { QUILLSCAN_REQUIRE_NETNS(); }
};

}  // namespace quillscan::netns
