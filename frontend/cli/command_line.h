// The command line of quillscan-cli:
//   quillscan-cli [--interface NAME]... [--seconds N] [--format table|csv|json|jsonl]
//   quillscan-cli --watch [--interval N] [--interface NAME]... [--format table|csv|jsonl]
//   quillscan-cli --list-interfaces [--format table|csv|json|jsonl]
//   quillscan-cli --store-key | --help | --version
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include "cli/output_format.h"
#include "cli/scan_run.h"

namespace quillscan::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the scan could not start, the key was not stored
inline constexpr int kExitUsage = 2;

// The longest listening period the command line accepts: one hour.
inline constexpr std::chrono::seconds kMaxScanPeriod{3600};

// The pause between two requests of a watch: at least five seconds, so that
// a watch cannot flood a segment, at most a day.
inline constexpr std::chrono::seconds kDefaultWatchInterval{60};
inline constexpr std::chrono::seconds kMinWatchInterval{5};
inline constexpr std::chrono::seconds kMaxWatchInterval{86400};

struct CommandLine {
    enum class Action { Scan, ListInterfaces, StoreKey, Help, Version, UsageError };
    Action action = Action::Scan;
    // The interfaces named with --interface, each once, in the order given;
    // nullopt without the option (QUILLSCAN_INTERFACE, or every usable
    // adapter), empty for "--interface all" (every usable adapter).
    std::optional<QStringList> interfaceNames;
    std::chrono::seconds period = kDefaultScanPeriod;
    // A watch instead of one scan: a request every `interval` until SIGINT
    // or SIGTERM.
    bool watch = false;
    std::chrono::seconds interval = kDefaultWatchInterval;
    OutputFormat format = OutputFormat::Table;
    QString text;  // the help text, the version line, or the usage error
};

// `arguments` includes the program name first, as QCoreApplication gives it.
[[nodiscard]] CommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace quillscan::cli
