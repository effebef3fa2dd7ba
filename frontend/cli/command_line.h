// The command line of quillscan-cli:
//   quillscan-cli [--interface NAME]... [--seconds N] [--format table|csv|json|jsonl]
//       [--sort COLUMN[:desc]] [--compare FILE] [--save-capture FILE]
//   quillscan-cli --read-capture FILE [--format table|csv|json|jsonl]
//       [--sort COLUMN[:desc]] [--compare FILE]
//   quillscan-cli --watch [--interval N] [--interface NAME]... [--format table|csv|jsonl]
//       [--events] [--textfile FILE] [--gone-after N] [--forget-after DURATION]
//       [--max-devices N] [--compare FILE]
//   quillscan-cli --list-interfaces [--format table|csv|json|jsonl]
//   quillscan-cli --store-key | --help | --version
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "cli/output_format.h"
#include "cli/presence_book.h"
#include "cli/scan_run.h"
#include "common/device_order.h"

namespace quillscan::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the scan could not start, the key was not stored
inline constexpr int kExitUsage = 2;
// A scan heard replies, but could read none of them: the discovery key is
// most likely not the devices'.
inline constexpr int kExitUnreadable = 3;
// A scan compared with an inventory (--compare) found an inventory device
// missing or changed. Devices that are not in the inventory alone do not
// change the status.
inline constexpr int kExitInventoryDiffers = 4;
// A one-shot scan cut short by SIGINT, SIGTERM or SIGHUP, after printing
// what it found until then: 128 + SIGINT, as a shell reports an interrupt.
inline constexpr int kExitCutShort = 130;

// The longest listening period the command line accepts: one hour.
inline constexpr std::chrono::seconds kMaxScanPeriod{3600};

// The pause between two requests of a watch: at least five seconds, so that
// a watch cannot flood a segment, at most a day.
inline constexpr std::chrono::seconds kDefaultWatchInterval{60};
inline constexpr std::chrono::seconds kMinWatchInterval{5};
inline constexpr std::chrono::seconds kMaxWatchInterval{86400};

// How long a gone device stays in a watch's metrics file: a day by
// default, at most ten years.
inline constexpr std::chrono::seconds kDefaultForgetAfter{std::chrono::hours(24)};
inline constexpr std::chrono::seconds kMaxForgetAfter{std::chrono::days(3650)};

// The most devices a watch's table holds (--max-devices): far more than a
// segment has, and few enough that a flood of forged replies keeps the
// watch and its metrics file small. A single scan keeps the table's own
// limit (kDeviceTableLimit), as the highest a watch may ask for.
inline constexpr std::size_t kDefaultWatchMaxDevices = 10'000;

// "90s", "30m", "24h", "7d" or plain seconds ("3600"), from 1 s to
// kMaxForgetAfter; nullopt for anything else.
[[nodiscard]] std::optional<std::chrono::seconds> ParseDuration(const QString& text);

struct CommandLine {
    enum class Action { Scan, ReadCapture, ListInterfaces, StoreKey, Help, Version, UsageError };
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
    // A watch's presence: events in its JSON lines, a metrics file for
    // node_exporter, and when a device counts as gone and is forgotten.
    bool events = false;
    std::optional<std::filesystem::path> textfile;
    int goneAfter = kDefaultGoneAfter;
    std::chrono::seconds forgetAfter = kDefaultForgetAfter;
    std::size_t maxDevices = kDefaultWatchMaxDevices;
    OutputFormat format = OutputFormat::Table;
    // A one-shot scan also writes its discovery frames to this file
    // (--save-capture); --read-capture lists the devices of this one.
    std::optional<std::filesystem::path> captureFile;
    // The order of a one-shot list (--sort); nullopt keeps the order the
    // devices answered in.
    std::optional<SortOrder> sort;
    // The inventory file to compare the devices with (--compare).
    std::optional<QString> inventoryFile;
    QString text;  // the help text, the version line, or the usage error
};

// `arguments` includes the program name first, as QCoreApplication gives it.
[[nodiscard]] CommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace quillscan::cli
