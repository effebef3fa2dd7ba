// quillscan-uzsim: answers discovery requests on one interface as a set of
// simulated UZ-family devices would.
#include <openssl/crypto.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "uzsim/device_list.h"
#include "uzsim/simulator.h"

namespace {

using quillscan::kFrameSize;

// kFooter and the help of --key spell this name out, so a rename has to reach them too.
constexpr const char* kKeyVariable = "QUILLSCAN_DISCOVERY_KEY";

constexpr const char* kDescription = R"(NAME
    quillscan-uzsim - simulated UZ-family devices for Quillscan

SYNOPSIS
    quillscan-uzsim --interface NAME [--devices N | --device-file FILE] [OPTIONS]

DESCRIPTION
    Captures discovery requests (EtherType 0x8888, "PBX" at bytes 14..16,
    message code 00 05 at bytes 18..19) on one Ethernet interface and answers
    each with one 256-byte reply frame per simulated device, sent to the
    request's source address. Frames of other kinds are ignored.

    Run it only on an interface of a network you may send raw frames to,
    for instance one end of a veth pair in a network namespace of your own.
)";

// Printed by --help after the options. It restates values that live elsewhere, such as the text
// offsets, the IP ranges from ExtraDevice and the exit statuses of main, so a change there needs
// the same change here.
constexpr const char* kFooter = R"(REPLY FRAMES
    Bytes 0..5 are the request's source, 6..11 the device's address (its
    mac text read as 12 hex digits, else the interface's address), 12..13
    88 88, 14..17 "PBX" and a zero byte, 18..19 the code pair. The five texts lie zero-padded at 20 (ip, 16
    bytes), 36 (mac, 16), 52 (deviceType, 32), 84 (osVersion, 32) and 116
    (serialNumber, 30). Bytes 20..195 are then encrypted with AES-128-ECB,
    block by block; bytes 196..255 are zero. (The receiver decrypts 196..205
    as a block padded with zeros and keeps ten bytes of it; no ciphertext
    of ten bytes can be chosen to decrypt to given bytes, and that range
    carries no text.)

    Per round (see --repeat) the frames go out in this order: the devices'
    replies, the wrong-key replies, the truncated replies, the non-replies.
    The extra frames carry generated devices with IP texts of their own:
    wrong-key 10.240.x.x, truncated 10.224.x.x, non-replies 10.208.x.x.

GENERATED DEVICES
    Device n (from 1) has the IP text 10.(n>>16).(n>>8&255).(n&255), the
    mac text 0251 followed by n in 8 hex digits, one of the types UZ-100,
    UZ-200, UZ-300 Pro, UZ-410, an OS version Va.b.c and the serial number
    UZ followed by n in 10 digits.

DEVICE FILE
    A JSON array of objects with the keys ip, mac, deviceType, osVersion
    and serialNumber. A value is a UTF-8 string, whose bytes are the text,
    or {"hex": "3130..."} for any bytes, zero bytes and bytes above 127
    included. A missing key gives an empty text; a text longer than its
    range is an error.
        [{"ip": "10.0.0.7", "mac": "025100000007",
          "deviceType": "UZ-200", "osVersion": "V2.1.0",
          "serialNumber": {"hex": "555aff00"}}]
    A mac text with separators ("02:51:00:00:00:07") is 17 bytes and does
    not fit the 16-byte range; write it as 12 hex digits, as above.

KEY
    The key text comes from --key or from the environment variable
    QUILLSCAN_DISCOVERY_KEY; its first 16 bytes, filled up with zero bytes,
    are the AES-128 key. There is no built-in key, and the key is never
    printed. Prefer the environment: a --key argument is visible to every
    user in the process list, and so is an "env NAME=VALUE" argument; under
    sudo, pass the variable with --preserve-env (see EXAMPLE).

OUTPUT
    "ready" once the capture runs (requests sent after it are answered),
    then "answered request N with F frames" after the F frames for the N-th
    request have been sent. Errors go to standard error.

EXIT STATUS
    0 after --exit-after-requests requests, or on SIGINT or SIGTERM;
    1 when the interface cannot be used or a frame cannot be sent;
    2 on a wrong command line or device file.
    --help and --version print their text and exit with 0.

EXAMPLE
    The key, read without echo into the shell's environment, reaches the
    simulator in a namespace through sudo's environment, never through a
    command line:
        read -rs QUILLSCAN_DISCOVERY_KEY && export QUILLSCAN_DISCOVERY_KEY
        sudo --preserve-env=QUILLSCAN_DISCOVERY_KEY ip netns exec qs-b \
            quillscan-uzsim --interface veth-b --devices 3 --exit-after-requests 1)";

// A variable that is set but empty counts as unset. The value is returned as a copy, which main
// can overwrite without touching the environment.
std::optional<std::string> KeyFromEnvironment() {
    const char* value = std::getenv(kKeyVariable);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

// Fills SimulatorOptions in steps, each of which can end the program with status 2 before the
// interface is touched: parse the command line, find the key, build the device list. CLI11 writes
// some values straight into the options; the others go through locals and are converted after
// parsing. From RunSimulator on, the status is the one it returns, 0 or 1.
int main(int argc, char** argv) {
    namespace uzsim = quillscan::uzsim;

    CLI::App app(kDescription, "quillscan-uzsim");
    app.footer(kFooter);
    app.get_formatter()->column_width(34);
    app.set_version_flag("--version", std::string("quillscan-uzsim ") + QUILLSCAN_VERSION,
                         "Print the version and exit");
    // As --help does: before the check for a missing --interface.
    app.get_version_ptr()->trigger_on_parse();

    // CLI11 keeps references to the option variables declared here and writes to them in parse(),
    // so they must live at least that long.
    uzsim::SimulatorOptions options;
    std::string keyText;
    std::size_t deviceCount = 1;
    std::string deviceFile;
    std::string codePair = "00,06";
    unsigned delayMs = 0;
    bool burst = false;
    std::size_t truncateTo = 0;
    std::size_t exitAfter = 0;
    std::string recordPath;

    app.add_option("-i,--interface", options.interfaceName,
                   "The Ethernet interface to capture on and send from")
        ->type_name("NAME")
        ->required();
    // The pointer is kept because count() tells whether --key was given; truncateOption serves the
    // same purpose below.
    CLI::Option* keyOption =
        app.add_option("--key", keyText, "The key text (default: $QUILLSCAN_DISCOVERY_KEY)")
            ->type_name("TEXT");
    // Zero is allowed and gives an empty list. The upper bound is the one GenerateDevices
    // enforces, so a larger N is already refused here as a usage error.
    CLI::Option* devicesOption =
        app.add_option("-n,--devices", deviceCount, "Answer as N generated devices (default 1)")
            ->type_name("N")
            ->check(CLI::Range(std::size_t{0}, uzsim::kMaxGeneratedDevices));
    // Since excludes() lets just one source of devices through, deviceFile alone decides between
    // them below.
    app.add_option("--device-file", deviceFile, "Answer as the devices of a JSON file")
        ->type_name("FILE")
        ->check(CLI::ExistingFile)
        ->excludes(devicesOption);
    // Any two bytes pass, whether or not they add up to the 6 of a reply: 00,06 and 01,05 do,
    // 00,07 does not.
    app.add_option("--code-pair", codePair,
                   "Message code bytes 18,19 of the replies, in hex (default 00,06)")
        ->type_name("AA,BB")
        ->check([](const std::string& text) {
            // For CLI11 an empty result means the value is valid; any other text is the error
            // message.
            return uzsim::ParseCodePair(text) ? std::string()
                                              : "expected two hex bytes, e.g. 01,05";
        });
    app.add_option("--repeat", options.plan.repeat, "Send the whole answer K times (default 1)")
        ->type_name("K")
        ->check(CLI::Range(1u, 1000u));
    app.add_option("--wrong-key-replies", options.plan.wrongKeyReplies,
                   "Add N replies encrypted under another key")
        ->type_name("N");
    // The lower bound is the 14-byte Ethernet header, the upper one the whole frame of 256 bytes.
    CLI::Option* truncateOption =
        app.add_option("--truncate-to", truncateTo,
                       "Cut every frame to BYTES bytes, or only the --truncated-replies")
            ->type_name("BYTES")
            ->check(CLI::Range(uzsim::kEthernetHeaderSize, kFrameSize));
    // needs() refuses this option alone, since a number of replies does not say where to cut them.
    app.add_option("--truncated-replies", options.plan.truncatedReplies,
                   "Add N replies cut to --truncate-to bytes; the others stay whole")
        ->type_name("N")
        ->needs(truncateOption);
    app.add_option("--non-replies", options.plan.nonReplies,
                   "Add N frames whose message code does not add up to 6")
        ->type_name("N");
    CLI::Option* delayOption =
        app.add_option("--delay-ms", delayMs,
                       "Wait D ms before each frame (default 0: back to back)")
            ->type_name("D");
    // Gives the same zero delay as leaving --delay-ms out, and is refused together with it.
    app.add_flag("--burst", burst, "Send every frame back to back, with no pause")
        ->excludes(delayOption);
    // Zero is refused, which leaves the value 0 free to mean that the option was not given.
    app.add_option("--exit-after-requests,--count-requests", exitAfter,
                   "Exit after answering N requests (default: run until a signal)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_option("--record-request", recordPath,
                   "Write the first request's captured bytes to FILE")
        ->type_name("FILE");
    app.add_flag("--source-from-interface", options.plan.sourceFromInterface,
                 "Send every frame from the interface's address");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version also leave parse() by exception; exit() prints their text and
        // returns 0. CLI11's nonzero codes differ by kind of error and are folded into 2.
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }

    // A key on the command line wins over the environment. The optional holds a copy of keyText,
    // which is why two strings are wiped below.
    std::optional<std::string> key =
        keyOption->count() > 0 ? std::optional(keyText) : KeyFromEnvironment();
    if (!key) {
        std::cerr << "quillscan-uzsim: no key: set " << kKeyVariable << " or give --key\n";
        return 2;
    }
    // The material has to be derived before the text is overwritten; the run then works from
    // options.key.
    options.key = uzsim::KeyMaterialFromText(*key);
    // Not a plain memset, which the compiler may drop when the buffer is not read again.
    OPENSSL_cleanse(key->data(), key->size());
    OPENSSL_cleanse(keyText.data(), keyText.size());

    try {
        // Both sources report bad input by exception, so an unusable device file ends with status
        // 2 just as a wrong option does.
        options.devices = deviceFile.empty() ? uzsim::GenerateDevices(deviceCount)
                                             : uzsim::LoadDeviceFile(deviceFile);
    } catch (const std::exception& error) {
        std::cerr << "quillscan-uzsim: " << error.what() << '\n';
        return 2;
    }
    // The optional cannot be empty here: the option's check has passed any text given, and the
    // default 00,06 parses.
    options.plan.codePair = *uzsim::ParseCodePair(codePair);
    // Copied only when the option was given, so that the plan otherwise keeps its initial value
    // and nobody mistakes the local 0 for a length.
    if (truncateOption->count() > 0) {
        options.plan.truncateTo = truncateTo;
    }
    // Simulator::Answer waits this long before each frame and skips the wait at zero.
    options.delay = std::chrono::milliseconds(burst ? 0 : delayMs);
    // Left unset, the limit is absent and Simulator::Run loops until a signal.
    if (exitAfter > 0) {
        options.exitAfterRequests = exitAfter;
    }
    if (!recordPath.empty()) {
        options.recordRequest = recordPath;
    }

    const int status = uzsim::RunSimulator(options, std::cout, std::cerr);
    OPENSSL_cleanse(options.key.data(), options.key.size());
    return status;
}
