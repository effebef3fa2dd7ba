#include "helper_arguments.h"

namespace quillscan::capture_helper {

namespace {

HelperArguments UsageError(std::string error) {
    HelperArguments result;
    result.action = HelperArguments::Action::UsageError;
    result.error = std::move(error);
    return result;
}

}  // namespace

HelperArguments ParseHelperArguments(std::span<const std::string_view> arguments) {
    constexpr std::string_view kInterface = "--interface";
    constexpr std::string_view kInterfaceIs = "--interface=";

    if (arguments.empty()) {
        return UsageError("no interface given");
    }
    const std::string_view first = arguments[0];
    std::string_view name;
    std::size_t used = 1;
    if (first == "--help" || first == "--version") {
        if (arguments.size() != 1) {
            return UsageError("too many arguments");
        }
        HelperArguments result;
        result.action =
            first == "--help" ? HelperArguments::Action::Help : HelperArguments::Action::Version;
        return result;
    }
    if (first == kInterface) {
        if (arguments.size() < 2) {
            return UsageError("--interface needs a name");
        }
        name = arguments[1];
        used = 2;
    } else if (first.starts_with(kInterfaceIs)) {
        name = first.substr(kInterfaceIs.size());
    } else {
        return UsageError("unknown argument");
    }
    if (arguments.size() != used) {
        return UsageError("too many arguments");
    }
    if (!IsInterfaceName(name)) {
        return UsageError("not an interface name");
    }
    HelperArguments result;
    result.action = HelperArguments::Action::Capture;
    result.interfaceName = std::string(name);
    return result;
}

const char* HelperUsage() {
    return "usage: quillscan-capture --interface NAME\n"
           "       quillscan-capture --help | --version\n"
           "\n"
           "Opens a capture of discovery frames (EtherType 0x8888) on NAME for\n"
           "Quillscan's window and quillscan-cli, which start it with its pipes on\n"
           "descriptors 0, 1 and 3. It is not meant to be run by hand; see\n"
           "quillscan-capture(8).\n";
}

}  // namespace quillscan::capture_helper
