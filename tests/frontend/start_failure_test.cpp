// The explanations of a failed start, word for word: the command line's are
// what quillscan-cli has always printed after "quillscan-cli: ".
#include "common/start_failure.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "cli/start_failure_remedies.h"
#include "gui/start_failure_remedies.h"
#include "scan_test_support.h"

namespace quillscan::test {
namespace {

using namespace Qt::StringLiterals;

const QString kHelper = u"/usr/local/lib/quillscan/quillscan-capture"_s;

struct TextCase {
    const char* name;
    StartFailure failure;
    const char* text;
    friend void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }
};

class StartFailureTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(StartFailureTextTest, IsWordForWord) {
    EXPECT_EQ(StartFailureText(GetParam().failure), QString::fromUtf8(GetParam().text));
}

// The front ends' wordings.
enum class FrontEnd { CommandLine, Window };

StartFailure Failure(int result, AdapterFailure adapter = AdapterFailure::None,
                     FrontEnd frontEnd = FrontEnd::CommandLine, bool keyFound = true) {
    StartFailure failure;
    failure.startResult = result;
    failure.keyFound = keyFound;
    failure.adapterFailure = adapter;
    failure.helperPath = kHelper;
    failure.remedies =
        frontEnd == FrontEnd::Window ? gui::WindowRemedies() : cli::CommandLineRemedies();
    return failure;
}

StartFailure KeyUnread(FrontEnd frontEnd) {
    StartFailure failure = Failure(kKeyNotPrepared, AdapterFailure::None, frontEnd, false);
    failure.keyUnread = true;
    return failure;
}

StartFailure KeyRefusedFailure(FrontEnd frontEnd) {
    StartFailure failure = Failure(kKeyNotPrepared, AdapterFailure::None, frontEnd, false);
    failure.keyRefused = u"the discovery key file '/etc/qs/key' holds no key."_s;
    return failure;
}

StartFailure Pinned(FrontEnd frontEnd) {
    StartFailure failure = Failure(kNoCaptureAdapter, AdapterFailure::PinnedNotOpened, frontEnd);
    failure.interfaceName = u"eth9"_s;
    return failure;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, StartFailureTextTest,
    testing::Values(
        TextCase{"no_key",
                 Failure(kKeyNotPrepared, AdapterFailure::None, FrontEnd::CommandLine, false),
                 "no discovery key is set. Store one with 'quillscan-cli --store-key', or set "
                 "the environment variable QUILLSCAN_DISCOVERY_KEY."},
        TextCase{"key_not_prepared", Failure(kKeyNotPrepared),
                 "the discovery key could not be prepared for decryption."},
        TextCase{"key_unread", KeyUnread(FrontEnd::CommandLine),
                 "there was not enough memory to read the discovery key."},
        TextCase{"key_file_refused", KeyRefusedFailure(FrontEnd::CommandLine),
                 "the discovery key file '/etc/qs/key' holds no key."},
        TextCase{"not_permitted", Failure(kNoCaptureAdapter, AdapterFailure::NotPermitted),
                 "capturing is not permitted: the capture helper holds no capture right. Grant "
                 "it with 'sudo setcap cap_net_raw+p /usr/local/lib/quillscan/quillscan-capture' "
                 "(a file system mounted nosuid ignores it)."},
        TextCase{"helper_missing", Failure(kNoCaptureAdapter, AdapterFailure::HelperMissing),
                 "the capture helper '/usr/local/lib/quillscan/quillscan-capture' could not be "
                 "run. Install Quillscan again, or build it again: the helper belongs in "
                 "lib/quillscan/ beside the programs' bin/."},
        TextCase{"no_ethernet_device", Failure(kNoCaptureAdapter, AdapterFailure::NoEthernetDevice),
                 "no Ethernet adapter could be opened. Name one with --interface NAME or "
                 "QUILLSCAN_INTERFACE."},
        TextCase{"pinned_not_opened", Pinned(FrontEnd::CommandLine),
                 "the interface 'eth9' does not exist or could not be opened as an Ethernet "
                 "adapter. Name another with --interface NAME or QUILLSCAN_INTERFACE."},
        TextCase{"listing_failed", Failure(kNoCaptureAdapter, AdapterFailure::ListingFailed),
                 "the network adapters could not be listed. Name one with --interface NAME or "
                 "QUILLSCAN_INTERFACE."},
        TextCase{"worker_not_started", Failure(kWorkerNotStarted),
                 "the capture thread could not be started."},
        TextCase{"request_not_sent", Failure(kRequestNotSent),
                 "the discovery request could not be sent."},
        TextCase{"unknown_code", Failure(-9), "the scan could not start (code -9)."}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Window, StartFailureTextTest,
    testing::Values(
        TextCase{"no_key", Failure(kKeyNotPrepared, AdapterFailure::None, FrontEnd::Window, false),
                 "No discovery key is set. Enter one with \u201cDiscovery key\u2026\u201d in the "
                 "window's context menu, or set the environment variable "
                 "QUILLSCAN_DISCOVERY_KEY."},
        TextCase{"key_not_prepared",
                 Failure(kKeyNotPrepared, AdapterFailure::None, FrontEnd::Window),
                 "The discovery key could not be prepared for decryption."},
        TextCase{"key_unread", KeyUnread(FrontEnd::Window),
                 "There was not enough memory to read the discovery key."},
        TextCase{"key_file_refused", KeyRefusedFailure(FrontEnd::Window),
                 "The discovery key file '/etc/qs/key' holds no key."},
        TextCase{"no_ethernet_device",
                 Failure(kNoCaptureAdapter, AdapterFailure::NoEthernetDevice, FrontEnd::Window),
                 "No Ethernet adapter could be opened. Name one with the environment variable "
                 "QUILLSCAN_INTERFACE."},
        TextCase{"not_permitted",
                 Failure(kNoCaptureAdapter, AdapterFailure::NotPermitted, FrontEnd::Window),
                 "Capturing is not permitted: the capture helper holds no capture right. Grant "
                 "it with 'sudo setcap cap_net_raw+p /usr/local/lib/quillscan/quillscan-capture' "
                 "(a file system mounted nosuid ignores it)."},
        TextCase{"pinned_not_opened", Pinned(FrontEnd::Window),
                 "The interface 'eth9' does not exist or could not be opened as an Ethernet "
                 "adapter. Name another with the environment variable QUILLSCAN_INTERFACE."},
        TextCase{"unknown_code", Failure(-9, AdapterFailure::None, FrontEnd::Window),
                 "The scan could not start (code -9)."}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(StartFailureText, AnInterfaceNameIsTakenAsItIs) {
    StartFailure failure = Pinned(FrontEnd::CommandLine);
    failure.interfaceName = u"%2 %1"_s;
    EXPECT_TRUE(StartFailureText(failure).startsWith(u"the interface '%2 %1' does not exist"_s));
}

}  // namespace
}  // namespace quillscan::test
