// The explanations of a failed start, word for word: the command line's are
// what quillscan-cli has always printed after "quillscan-cli: ".
#include "common/start_failure.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/start_failure_remedies.h"
#include "gui/start_failure_remedies.h"
#include "scan_test_support.h"

namespace quillscan::test {
namespace {

using namespace Qt::StringLiterals;

// Reaches the texts through the context's helperPath. The expected texts repeat the path in full
// as literals, for example inside the setcap command, so a change here needs the same change in
// each of them.
const QString kHelper = u"/usr/local/lib/quillscan/quillscan-capture"_s;

// A start and the front end's context that explains it.
struct Explained {
    // Carries the result code, the adapter cause and the key's outcome. The pinned names and the
    // adapters left out sit in its outcome, but downInterfaces sits directly on the start.
    StartFailure start;
    // The same start reads differently with another context: the command line offers "--interface
    // NAME or QUILLSCAN_INTERFACE", the window "the environment variable QUILLSCAN_INTERFACE".
    StartFailureContext context;
};

// One row of the tables below. The two pointers refer to string literals, which live as long as
// the program, so GoogleTest may copy a case freely.
struct TextCase {
    // Becomes the last part of the test's name through the lambda that closes each suite.
    // GoogleTest accepts only letters, digits and underscores there, and a name must be unique
    // within its suite. "no_key" may stand in both CommandLine and Window because the prefix tells
    // them apart.
    const char* name;
    Explained failure;
    // Read as UTF-8, which matters for the curly quotes and the ellipsis in the window's "no_key"
    // text.
    const char* text;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case's name where
    // it would otherwise dump the bytes of the struct.
    friend void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }
};

// Adds nothing of its own; it lets the three suites CommandLine, Window and PerAdapter run through
// one test body.
class StartFailureTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(StartFailureTextTest, IsWordForWord) {
    const Explained& failure = GetParam().failure;
    // Compares the whole text, so a changed capital, space or full stop fails too.
    EXPECT_EQ(StartFailureText(failure.start, failure.context), QString::fromUtf8(GetParam().text));
}

// The front ends' wordings.
enum class FrontEnd { CommandLine, Window };

// The defaults describe a command-line start with a key and no adapter cause, so
// Failure(kWorkerNotStarted) says enough. keyFound comes last, so a caller that wants no key has
// to spell out the adapter cause and the front end as well.
Explained Failure(int result, AdapterFailure adapter = AdapterFailure::None,
                  FrontEnd frontEnd = FrontEnd::CommandLine, bool keyFound = true) {
    Explained failure;
    // Taken unchecked, so that a code without a text of its own can be tried: -9 has to end up as
    // "(code -9)".
    failure.start.outcome.code = result;
    // Both branches are converted to KeyOutcome because KeyFound and NoKey are different types and
    // the conditional operator needs a common one. With kKeyNotPrepared this choice decides the
    // text: NoKey gives "no discovery key is set", KeyFound gives "could not be prepared for
    // decryption".
    failure.start.key = keyFound ? KeyOutcome(KeyFound{}) : KeyOutcome(NoKey{});
    failure.start.outcome.noAdapter = adapter;
    failure.context.helperPath = kHelper;
    failure.context.remedies =
        frontEnd == FrontEnd::Window ? gui::WindowRemedies() : cli::CommandLineRemedies();
    return failure;
}

// Has the same result code as a missing key; only the key's outcome tells the two apart.
Explained KeyUnread(FrontEnd frontEnd) {
    Explained failure = Failure(kKeyNotPrepared, AdapterFailure::None, frontEnd, false);
    // Replaces the NoKey that Failure set, so the false passed above leaves no trace in the
    // result.
    failure.start.key = KeyUnreadable{};
    return failure;
}

Explained KeyRefusedFailure(FrontEnd frontEnd) {
    Explained failure = Failure(kKeyNotPrepared, AdapterFailure::None, frontEnd, false);
    // The refusal brings its own sentence, which the command line is expected to show unchanged.
    // The window's text differs only in its first letter: "the discovery key file" becomes "The
    // discovery key file".
    failure.start.key = KeyRefused{u"the discovery key file '/etc/qs/key' holds no key."_s};
    return failure;
}

Explained Pinned(FrontEnd frontEnd) {
    Explained failure = Failure(kNoCaptureAdapter, AdapterFailure::PinnedNotOpened, frontEnd);
    // The cause PinnedNotOpened holds no name; the 'eth9' in the expected texts comes from this
    // list.
    failure.start.outcome.pinned = {"eth9"};
    return failure;
}

// A pinned interface that exists but is down is told as down.
Explained PinnedDown(FrontEnd frontEnd) {
    Explained failure = Pinned(frontEnd);
    // The cause stays PinnedNotOpened. This entry alone turns "does not exist or could not be
    // opened" into "is down" and adds the remedy 'sudo ip link set eth9 up'.
    failure.start.downInterfaces = {"eth9"};
    return failure;
}

// The full name of a test is, for example, CommandLine/StartFailureTextTest.IsWordForWord/no_key,
// which can be used as a filter. The pieces of a text are joined without a separator, so the space
// at the end of a piece is part of the wording.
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
        TextCase{"pinned_down", PinnedDown(FrontEnd::CommandLine),
                 "the interface 'eth9' is down. Bring it up with 'sudo ip link set eth9 up', or "
                 "name another with --interface NAME or QUILLSCAN_INTERFACE."},
        TextCase{"listing_failed", Failure(kNoCaptureAdapter, AdapterFailure::ListingFailed),
                 "the network adapters could not be listed. Name one with --interface NAME or "
                 "QUILLSCAN_INTERFACE."},
        TextCase{"worker_not_started", Failure(kWorkerNotStarted),
                 "the capture thread could not be started."},
        TextCase{"request_not_sent", Failure(kRequestNotSent),
                 "the discovery request could not be sent."},
        TextCase{"unknown_code", Failure(-9), "the scan could not start (code -9)."}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Here each text starts with a capital, since it stands alone and follows no program name. The
// window's words for a missing helper are checked in PerAdapter, together with the list of
// adapters.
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

// Each adapter that was tried, with its cause, once several were, or one
// that the rule found and the cause does not name. A single pinned adapter
// keeps the texts above.
Explained Tried(Explained failure, std::vector<AdapterStartFailure> adapters) {
    // Replaces the whole list and leaves the cause, the pinned names and the key as the inner call
    // set them, so it can wrap Failure and Pinned alike.
    failure.start.outcome.leftOut = std::move(adapters);
    return failure;
}

// The list follows the remedy, in the order of leftOut, with each cause in brackets: eth0 and br0
// give "Tried: eth0 (...), br0 (...)." The cause for RequestNotSent has brackets of its own, hence
// the doubled closing bracket in "workers_and_requests".
INSTANTIATE_TEST_SUITE_P(
    PerAdapter, StartFailureTextTest,
    testing::Values(
        TextCase{"two_unpinned_not_opened",
                 Tried(Failure(kNoCaptureAdapter, AdapterFailure::NoEthernetDevice),
                       {{"eth0", AdapterProblem::NotOpened}, {"br0", AdapterProblem::NotEthernet}}),
                 "no Ethernet adapter could be opened. Name one with --interface NAME or "
                 "QUILLSCAN_INTERFACE. Tried: eth0 (it does not exist or could not be opened), "
                 "br0 (it is not an Ethernet adapter)."},
        TextCase{"one_unpinned_not_opened",
                 Tried(Failure(kNoCaptureAdapter, AdapterFailure::NoEthernetDevice),
                       {{"eth0", AdapterProblem::NotOpened}}),
                 "no Ethernet adapter could be opened. Name one with --interface NAME or "
                 "QUILLSCAN_INTERFACE. Tried: eth0 (it does not exist or could not be opened)."},
        TextCase{"one_not_permitted_is_the_cause_alone",
                 Tried(Failure(kNoCaptureAdapter, AdapterFailure::NotPermitted),
                       {{"eth0", AdapterProblem::NotPermitted}}),
                 "capturing is not permitted: the capture helper holds no capture right. Grant "
                 "it with 'sudo setcap cap_net_raw+p /usr/local/lib/quillscan/quillscan-capture' "
                 "(a file system mounted nosuid ignores it)."},
        TextCase{"one_pinned_is_the_cause_alone",
                 Tried(Pinned(FrontEnd::CommandLine), {{"eth9", AdapterProblem::NotOpened}}),
                 "the interface 'eth9' does not exist or could not be opened as an Ethernet "
                 "adapter. Name another with --interface NAME or QUILLSCAN_INTERFACE."},
        TextCase{"two_pinned",
                 Tried(Pinned(FrontEnd::CommandLine),
                       {{"eth9", AdapterProblem::NotOpened}, {"eth8", AdapterProblem::NotOpened}}),
                 "the interface 'eth9' does not exist or could not be opened as an Ethernet "
                 "adapter. Name another with --interface NAME or QUILLSCAN_INTERFACE. Tried: "
                 "eth9 (it does not exist or could not be opened), eth8 (it does not exist or "
                 "could not be opened)."},
        TextCase{"workers_and_requests",
                 Tried(Failure(kRequestNotSent), {{"eth0", AdapterProblem::WorkerNotStarted},
                                                  {"eth1", AdapterProblem::RequestNotSent}}),
                 "the discovery request could not be sent. Tried: eth0 (its capture thread could "
                 "not be started), eth1 (the request could not be sent on it (it still "
                 "listens))."},
        TextCase{"helper_missing_in_the_window",
                 Tried(Failure(kNoCaptureAdapter, AdapterFailure::HelperMissing, FrontEnd::Window),
                       {{"eth0", AdapterProblem::HelperMissing},
                        {"eth1", AdapterProblem::HelperMissing}}),
                 "The capture helper '/usr/local/lib/quillscan/quillscan-capture' could not be "
                 "run. Install Quillscan again, or build it again: the helper belongs in "
                 "lib/quillscan/ beside the programs' bin/. Tried: eth0 (the capture helper "
                 "could not be run), eth1 (the capture helper could not be run)."},
        // A key that is missing fails before any adapter is tried.
        TextCase{"key_first",
                 Tried(Failure(kKeyNotPrepared, AdapterFailure::None, FrontEnd::CommandLine, false),
                       {{"eth0", AdapterProblem::NotOpened}, {"eth1", AdapterProblem::NotOpened}}),
                 "no discovery key is set. Store one with 'quillscan-cli --store-key', or set "
                 "the environment variable QUILLSCAN_DISCOVERY_KEY."}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct LeftOutCase {
    AdapterStartFailure failure;
    const char* text;
};

// AdapterLeftOutText takes no context, so its wording is the same for both front ends.
// RequestNotSent is the one problem not told as "left out", because that adapter still listens.
TEST(AdapterLeftOutText, NamesTheAdapterAndItsCause) {
    const std::vector<LeftOutCase> cases{
        {{"eth1", AdapterProblem::NotOpened},
         "the adapter 'eth1' is left out: it does not exist or could not be opened."},
        {{"eth1", AdapterProblem::NotPermitted},
         "the adapter 'eth1' is left out: capturing is not permitted."},
        {{"eth1", AdapterProblem::HelperMissing},
         "the adapter 'eth1' is left out: the capture helper could not be run."},
        {{"tun0", AdapterProblem::NotEthernet},
         "the adapter 'tun0' is left out: it is not an Ethernet adapter."},
        {{"eth1", AdapterProblem::WorkerNotStarted},
         "the adapter 'eth1' is left out: its capture thread could not be started."},
        {{"eth1", AdapterProblem::RequestNotSent},
         "the discovery request could not be sent on the adapter 'eth1'; it still listens."},
        // Taken as it is, not as a format.
        {{"%1x", AdapterProblem::NotOpened},
         "the adapter '%1x' is left out: it does not exist or could not be opened."},
    };
    for (const LeftOutCase& c : cases) {
        // A failed expectation does not end the loop, so the remaining cases are still checked.
        // The adapter's name is added to the message to help find the case.
        EXPECT_EQ(AdapterLeftOutText(c.failure), QString::fromUtf8(c.text)) << c.failure.name;
    }
}

TEST(StartFailureText, AnInterfaceNameIsTakenAsItIs) {
    Explained failure = Pinned(FrontEnd::CommandLine);
    // With chained QString::arg calls, markers inside an inserted name would be filled by the next
    // call. A name that holds both %1 and %2 shows such a replacement whichever marker is filled
    // later.
    failure.start.outcome.pinned = {"%2 %1"};
    // Checks only the part around the name, as "pinned_not_opened" already covers the rest of the
    // sentence. On failure GoogleTest reports just a false condition, not the text.
    EXPECT_TRUE(StartFailureText(failure.start, failure.context)
                    .startsWith(u"the interface '%2 %1' does not exist"_s));
}

}  // namespace
}  // namespace quillscan::test
