/*
 * Turns the helper's command line into one value that says what to do, or what was wrong with it.
 * ParseHelperArguments keeps a cursor into the arguments, and OptionValue moves it past each
 * option it recognises, so the options are read in a fixed order: the interface first, then the
 * buffer size. Whatever the cursor has not passed at the end is an error. Nothing is printed or
 * opened here; the caller acts on the returned action.
 */
#include "helper_arguments.h"

namespace quillscan::capture_helper {

namespace {

HelperArguments UsageError(std::string error) {
    HelperArguments result;
    result.action = HelperArguments::Action::UsageError;
    result.error = std::move(error);
    return result;
}

// An option's value, as "--option VALUE" or "--option=VALUE", from
// arguments[at]; advances `at` past it. nullopt when arguments[at] is not
// the option; an empty optional value when its value is missing.
std::optional<std::optional<std::string_view>> OptionValue(
    std::span<const std::string_view> arguments, std::size_t& at, std::string_view option) {
    const std::string_view argument = arguments[at];
    if (argument == option) {
        // The cursor goes to the end, not two on, so that it never points beyond the span when the
        // option is the last argument.
        if (at + 1 >= arguments.size()) {
            at = arguments.size();
            return std::optional<std::string_view>();
        }
        at += 2;
        return std::optional<std::string_view>(arguments[at - 1]);
    }
    // The length test comes first, which keeps argument[option.size()] in range. "--interfaces=x"
    // fails on the '=', while "--interface=" gives an empty value, not a missing one.
    if (argument.size() > option.size() && argument.starts_with(option) &&
        argument[option.size()] == '=') {
        ++at;
        return std::optional<std::string_view>(argument.substr(option.size() + 1));
    }
    return std::nullopt;
}

std::optional<int> BufferBytes(std::string_view text) {
    // Eight digits at most make 99999999 the largest value the loop can build, so the int cannot
    // overflow. Leading zeros count: "00065536" passes, with one more zero it is refused.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    int value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        value = value * 10 + (digit - '0');
    }
    if (value < kMinHelperBufferBytes || value > kMaxHelperBufferBytes) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

HelperArguments ParseHelperArguments(std::span<const std::string_view> arguments) {
    if (arguments.empty()) {
        return UsageError("no interface given");
    }
    const std::string_view first = arguments[0];
    if (first == "--help" || first == "--version") {
        if (arguments.size() != 1) {
            return UsageError("too many arguments");
        }
        HelperArguments result;
        result.action =
            first == "--help" ? HelperArguments::Action::Help : HelperArguments::Action::Version;
        return result;
    }
    std::size_t at = 0;
    const auto name = OptionValue(arguments, at, "--interface");
    if (!name) {
        return UsageError("unknown argument");
    }
    if (!*name) {
        return UsageError("--interface needs a name");
    }
    if (!IsInterfaceName(**name)) {
        return UsageError("not an interface name");
    }
    HelperArguments result;
    result.action = HelperArguments::Action::Capture;
    result.interfaceName = std::string(**name);
    if (at < arguments.size()) {
        const auto size = OptionValue(arguments, at, "--buffer-size");
        if (!size) {
            return UsageError(arguments[at].starts_with("--") ? "unknown argument"
                                                              : "too many arguments");
        }
        // A missing value and an unusable one both leave the size empty, and so share the error
        // below.
        result.bufferBytes = *size ? BufferBytes(**size) : std::nullopt;
        if (!result.bufferBytes) {
            return UsageError("--buffer-size needs a number of bytes from 65536 to 8388608");
        }
    }
    if (at != arguments.size()) {
        return UsageError("too many arguments");
    }
    return result;
}

const char* HelperUsage() {
    return "usage: quillscan-capture --interface NAME [--buffer-size BYTES]\n"
           "       quillscan-capture --help | --version\n"
           "\n"
           "Opens a capture of discovery frames (EtherType 0x8888) on NAME for\n"
           "Quillscan's window and quillscan-cli, which start it with its pipes on\n"
           "descriptors 0, 1 and 3. It is not meant to be run by hand; see\n"
           "quillscan-capture(8).\n";
}

}  // namespace quillscan::capture_helper
