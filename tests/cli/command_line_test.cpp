// The options of quillscan-cli as ParseCommandLine reads them.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support/temp_directory.h"

namespace quillscan::cli {
namespace {

using namespace std::chrono_literals;

// One row pairs a command line with the outcome the parser must give it. A row either sets
// `expected` and leaves `error` out, or sets `expected` to nullopt and gives `error` a fragment of
// the message; OptionTest picks its branch by `expected` alone.
struct OptionCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // ASCII letters, digits and underscores: GoogleTest rejects a parameter name that is empty,
    // repeated or contains, say, a hyphen.
    const char* name;
    // Test output names the case instead of dumping its bytes.
    friend void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }
    // What follows the program name; the test body puts quillscan-cli in front before it parses.
    QStringList arguments;
    // What a valid command line gives; nullopt for a usage error, whose text
    // must hold `error`.
    std::optional<CommandLine> expected;
    // Matched as a case-sensitive substring, so a row pins the part that matters, often the option
    // at fault, and leaves the rest of the sentence free to change. It is read on the usage-error
    // path alone.
    const char* error = "";
};

// Sets the period and the format and leaves the other fields at CommandLine's own defaults. Since
// the test compares those fields too, a scan row also fails if the parser touches, for example,
// `interval` or `maxDevices`.
CommandLine Scan(std::chrono::seconds period, OutputFormat format) {
    CommandLine command;
    command.period = period;
    command.format = format;
    return command;
}

// Leaves `period` at its default, unlike Scan: --seconds is refused together with --watch, so a
// parsed watch must come back with the period untouched.
CommandLine Watch(std::chrono::seconds interval, OutputFormat format) {
    CommandLine command;
    command.watch = true;
    command.interval = interval;
    command.format = format;
    return command;
}

// An empty list is a value of its own here: `--interface all` must give a present but empty
// QStringList, which compares unequal to nullopt. `watch` picks the base command, and with it the
// 60s interval or the 15s period expected when neither is given.
CommandLine Pinned(std::optional<QStringList> names, bool watch = false) {
    CommandLine command = watch ? Watch(60s, OutputFormat::Table) : Scan(15s, OutputFormat::Table);
    command.interfaceNames = std::move(names);
    return command;
}

// Built on the 15s scan because the parser is expected to leave the usual period in place for a
// listing, although --seconds itself is refused with it. Each of the four formats is accepted.
CommandLine ListInterfaces(OutputFormat format) {
    CommandLine command = Scan(15s, format);
    command.action = CommandLine::Action::ListInterfaces;
    return command;
}

// A JSON-lines watch with presence options on top of the defaults.
CommandLine Presence(bool events, std::optional<std::filesystem::path> textfile, int goneAfter = 3,
                     std::chrono::seconds forgetAfter = 24h) {
    // Starts from JSON lines because --events is refused with any other format. A row that wants
    // another format must overwrite it afterwards, as watch_compare_textfile does.
    CommandLine command = Watch(60s, OutputFormat::JsonLines);
    command.events = events;
    command.textfile = std::move(textfile);
    // The default arguments, 3 and 24h, are what the parser must fill in when --gone-after and
    // --forget-after are absent. Changing the parser's defaults means changing them here as well.
    command.goneAfter = goneAfter;
    command.forgetAfter = forgetAfter;
    return command;
}

// A watch with its table's limit set.
CommandLine WithMaxDevices(std::size_t maxDevices) {
    CommandLine command = Watch(60s, OutputFormat::Table);
    command.maxDevices = maxDevices;
    return command;
}

// A one-shot scan that also records its frames.
CommandLine Saving(std::filesystem::path file, OutputFormat format = OutputFormat::Table) {
    CommandLine command = Scan(15s, format);
    // The action stays that of a plain scan: recording is an addition to the scan, not a different
    // command.
    command.captureFile = std::move(file);
    return command;
}

// Goes through Saving because both options store their file name in `captureFile`. The action
// alone tells whether that file is to be written or read, so code that uses the field must look at
// the action first.
CommandLine Reading(std::filesystem::path file, OutputFormat format = OutputFormat::Table) {
    CommandLine command = Saving(std::move(file), format);
    command.action = CommandLine::Action::ReadCapture;
    return command;
}

// A SortOrder holds a column and a flag that is true for descending: `sn:desc` gives
// {kSerialNumber, true}, while `ip` and `OS:asc` both give false. The second of these also shows
// that upper case is accepted in a column name.
CommandLine Sorted(SortOrder order, OutputFormat format = OutputFormat::Table) {
    CommandLine command = Scan(15s, format);
    command.sort = order;
    return command;
}

// The inventory's name is kept as a QString, whereas the capture and metrics files are given as
// filesystem paths. Latin-1 is enough for the ASCII names used in the table.
CommandLine Comparing(const char* file, OutputFormat format = OutputFormat::Table) {
    CommandLine command = Scan(15s, format);
    command.inventoryFile = QString::fromLatin1(file);
    return command;
}

// Each row runs as a test of its own. Numeric options are pinned on both sides of their limits:
// --interval accepts 5 and 86400 and refuses 4 and 86401. When an option lacks a companion, the
// expected fragment names the companion, so `--interval 10` alone must mention --watch. Some
// accepted rows name files under /tmp, which has to exist and be writable, because the parser
// checks the folder of a file it would write.
const std::vector<OptionCase> kOptionCases = {
    {"no_options", {}, Scan(15s, OutputFormat::Table)},
    {"jsonl_without_watch", {"--format", "jsonl"}, Scan(15s, OutputFormat::JsonLines)},
    {"seconds_and_json", {"--seconds", "3", "--format", "json"}, Scan(3s, OutputFormat::Json)},
    {"watch", {"--watch"}, Watch(60s, OutputFormat::Table)},
    {"watch_jsonl", {"--watch", "--format", "jsonl"}, Watch(60s, OutputFormat::JsonLines)},
    {"watch_csv_interval",
     {"--format", "csv", "--interval", "30", "--watch"},
     Watch(30s, OutputFormat::Csv)},
    {"interval_least", {"--watch", "--interval", "5"}, Watch(5s, OutputFormat::Table)},
    {"interval_most", {"--watch", "--interval=86400"}, Watch(86400s, OutputFormat::Table)},
    {"interval_below_least", {"--watch", "--interval", "4"}, std::nullopt, "--interval"},
    {"interval_above_most", {"--watch", "--interval", "86401"}, std::nullopt, "--interval"},
    {"interval_zero", {"--watch", "--interval", "0"}, std::nullopt, "--interval"},
    {"interval_fraction", {"--watch", "--interval", "5.5"}, std::nullopt, "--interval"},
    {"interval_signed", {"--watch", "--interval", "+10"}, std::nullopt, "--interval"},
    {"interval_word", {"--watch", "--interval", "ten"}, std::nullopt, "--interval"},
    {"interval_twice",
     {"--watch", "--interval", "5", "--interval", "6"},
     std::nullopt,
     "more than once"},
    {"interval_without_watch", {"--interval", "10"}, std::nullopt, "--watch"},
    {"watch_with_json", {"--watch", "--format", "json"}, std::nullopt, "jsonl"},
    {"watch_with_seconds", {"--watch", "--seconds", "5"}, std::nullopt, "--seconds"},
    {"watch_with_store_key", {"--store-key", "--watch"}, std::nullopt, "--store-key"},
    {"interval_with_store_key", {"--store-key", "--interval", "5"}, std::nullopt, "--store-key"},
    {"format_unknown", {"--format", "ndjson"}, std::nullopt, "jsonl"},
    // The adapters: none named is every usable one, as "all" is; names are
    // kept in their order, each once.
    {"interface_one", {"--interface", "eth1"}, Pinned(QStringList{"eth1"})},
    {"interface_repeated",
     {"--interface", "eth1", "--interface=br0", "--interface", "eth1"},
     Pinned(QStringList{"eth1", "br0"})},
    {"interface_all", {"--interface", "all"}, Pinned(QStringList{})},
    {"interface_all_twice", {"--interface", "all", "--interface", "all"}, Pinned(QStringList{})},
    {"interface_all_and_a_name",
     {"--interface", "eth1", "--interface", "all"},
     std::nullopt,
     "--interface all"},
    {"interface_empty", {"--interface", ""}, std::nullopt, "interface name"},
    {"interface_with_watch",
     {"--watch", "--interface", "eth1", "--interface", "eth2"},
     Pinned(QStringList{"eth1", "eth2"}, true)},
    {"interface_with_store_key",
     {"--store-key", "--interface", "eth1"},
     std::nullopt,
     "--store-key"},
    {"list_interfaces", {"--list-interfaces"}, ListInterfaces(OutputFormat::Table)},
    {"list_interfaces_csv",
     {"--list-interfaces", "--format", "csv"},
     ListInterfaces(OutputFormat::Csv)},
    {"list_interfaces_json",
     {"--format=json", "--list-interfaces"},
     ListInterfaces(OutputFormat::Json)},
    {"list_interfaces_jsonl",
     {"--list-interfaces", "--format", "jsonl"},
     ListInterfaces(OutputFormat::JsonLines)},
    {"list_interfaces_with_watch",
     {"--list-interfaces", "--watch"},
     std::nullopt,
     "--list-interfaces"},
    {"list_interfaces_with_seconds",
     {"--list-interfaces", "--seconds", "3"},
     std::nullopt,
     "--list-interfaces"},
    {"list_interfaces_with_interval",
     {"--list-interfaces", "--interval", "5"},
     std::nullopt,
     "--list-interfaces"},
    {"list_interfaces_with_interface",
     {"--list-interfaces", "--interface", "eth1"},
     std::nullopt,
     "--list-interfaces"},
    {"list_interfaces_with_store_key",
     {"--list-interfaces", "--store-key"},
     std::nullopt,
     "--store-key"},
    {"list_interfaces_with_textfile",
     {"--list-interfaces", "--textfile", "a.prom"},
     std::nullopt,
     "--list-interfaces takes no --textfile"},
    {"list_interfaces_with_events",
     {"--list-interfaces", "--events"},
     std::nullopt,
     "--list-interfaces takes no --events"},
    {"list_interfaces_with_gone_after",
     {"--list-interfaces", "--gone-after", "3"},
     std::nullopt,
     "--list-interfaces takes no --gone-after"},
    {"list_interfaces_with_forget_after",
     {"-l", "--forget-after", "1h"},
     std::nullopt,
     "--list-interfaces takes no --forget-after"},
    // The short names that arp-scan and nmap users reach for.
    {"short_interface", {"-I", "eth1", "-I", "br0"}, Pinned(QStringList{"eth1", "br0"})},
    {"short_interface_joined", {"-Ieth1"}, Pinned(QStringList{"eth1"})},
    {"short_list_interfaces", {"-l", "-f", "csv"}, ListInterfaces(OutputFormat::Csv)},
    {"short_format_twice", {"-f", "csv", "--format", "json"}, std::nullopt, "--format is given"},
    {"list_interfaces_bad_format", {"--list-interfaces", "--format", "xml"}, std::nullopt, "jsonl"},
    // Presence.
    {"events", {"--watch", "--format", "jsonl", "--events"}, Presence(true, std::nullopt)},
    {"events_need_jsonl", {"--watch", "--events"}, std::nullopt, "--format jsonl"},
    {"events_need_jsonl_not_csv",
     {"--watch", "--format", "csv", "--events"},
     std::nullopt,
     "--format jsonl"},
    {"events_without_watch", {"--format", "jsonl", "--events"}, std::nullopt, "--watch"},
    {"textfile",
     {"--watch", "--format", "jsonl", "--textfile", "/tmp/quillscan.prom"},
     Presence(false, "/tmp/quillscan.prom")},
    // A watch that could write no file at all is refused before it starts.
    {"textfile_in_a_missing_directory",
     {"--watch", "--textfile", "/nonexistent-quillscan-dir/quillscan.prom"},
     std::nullopt,
     "/nonexistent-quillscan-dir does not exist"},
    {"textfile_under_a_file",
     {"--watch", "--textfile", "/dev/null/quillscan.prom"},
     std::nullopt,
     "does not exist"},
    {"textfile_empty", {"--watch", "--textfile", ""}, std::nullopt, "file name"},
    {"textfile_twice",
     {"--watch", "--textfile", "a.prom", "--textfile", "b.prom"},
     std::nullopt,
     "more than once"},
    {"textfile_without_watch", {"--textfile", "a.prom"}, std::nullopt, "--watch"},
    {"textfile_with_store_key",
     {"--store-key", "--textfile", "a.prom"},
     std::nullopt,
     "--store-key"},
    {"gone_after",
     {"--watch", "--format", "jsonl", "--events", "--gone-after", "1"},
     Presence(true, std::nullopt, 1)},
    {"gone_after_most",
     {"--watch", "--format", "jsonl", "--gone-after", "1000"},
     Presence(false, std::nullopt, 1000)},
    {"gone_after_zero", {"--watch", "--gone-after", "0"}, std::nullopt, "--gone-after"},
    {"gone_after_above_most", {"--watch", "--gone-after", "1001"}, std::nullopt, "--gone-after"},
    {"gone_after_word", {"--watch", "--gone-after", "three"}, std::nullopt, "--gone-after"},
    {"gone_after_without_watch", {"--gone-after", "3"}, std::nullopt, "--watch"},
    {"forget_after_seconds",
     {"--watch", "--format", "jsonl", "--textfile", "m.prom", "--forget-after", "3600"},
     Presence(false, "m.prom", 3, 3600s)},
    {"forget_after_s",
     {"--watch", "--format", "jsonl", "--textfile", "m.prom", "--forget-after", "90s"},
     Presence(false, "m.prom", 3, 90s)},
    {"forget_after_m",
     {"--watch", "--format", "jsonl", "--textfile", "m.prom", "--forget-after", "30m"},
     Presence(false, "m.prom", 3, 1800s)},
    {"forget_after_h",
     {"--watch", "--format", "jsonl", "--textfile", "m.prom", "--forget-after=24h"},
     Presence(false, "m.prom", 3, 86400s)},
    {"forget_after_d",
     {"--watch", "--format", "jsonl", "--textfile", "m.prom", "--forget-after", "7d"},
     Presence(false, "m.prom", 3, 604800s)},
    {"forget_after_most",
     {"--watch", "--format", "jsonl", "--textfile", "m.prom", "--forget-after", "3650d"},
     Presence(false, "m.prom", 3, 315360000s)},
    {"forget_after_above_most",
     {"--watch", "--textfile", "m.prom", "--forget-after", "3651d"},
     std::nullopt,
     "--forget-after"},
    {"forget_after_zero",
     {"--watch", "--textfile", "m.prom", "--forget-after", "0h"},
     std::nullopt,
     "--forget-after"},
    {"forget_after_unit_first",
     {"--watch", "--textfile", "m.prom", "--forget-after", "h24"},
     std::nullopt,
     "--forget-after"},
    {"forget_after_two_units",
     {"--watch", "--textfile", "m.prom", "--forget-after", "1h30m"},
     std::nullopt,
     "--forget-after"},
    {"forget_after_upper_case",
     {"--watch", "--textfile", "m.prom", "--forget-after", "24H"},
     std::nullopt,
     "--forget-after"},
    {"forget_after_without_textfile",
     {"--watch", "--forget-after", "1h"},
     std::nullopt,
     "--textfile"},
    {"max_devices", {"--watch", "--max-devices", "250"}, WithMaxDevices(250)},
    {"max_devices_most", {"--watch", "--max-devices", "1000000"}, WithMaxDevices(1'000'000)},
    {"max_devices_one", {"--watch", "--max-devices=1"}, WithMaxDevices(1)},
    {"max_devices_zero", {"--watch", "--max-devices", "0"}, std::nullopt, "--max-devices"},
    {"max_devices_above_most",
     {"--watch", "--max-devices", "1000001"},
     std::nullopt,
     "--max-devices"},
    {"max_devices_signed", {"--watch", "--max-devices", "+5"}, std::nullopt, "--max-devices"},
    {"max_devices_twice",
     {"--watch", "--max-devices", "5", "--max-devices", "6"},
     std::nullopt,
     "more than once"},
    {"max_devices_without_watch", {"--max-devices", "5"}, std::nullopt, "--watch"},
    {"max_devices_with_store_key",
     {"--store-key", "--max-devices", "5"},
     std::nullopt,
     "--store-key"},
    // A recording of one scan, and a recording's devices.
    {"save_capture", {"--save-capture", "scan.pcapng"}, Saving("scan.pcapng")},
    {"save_capture_with_scan_options",
     {"--seconds", "3", "--save-capture=/tmp/scan.pcapng", "--format", "json", "-I", "eth1"},
     [] {
         // A lambda called on the spot builds an expected command that no single helper covers.
         // This one shows that the period, the format and the adapters can still be chosen while a
         // scan is recorded.
         CommandLine command = Saving("/tmp/scan.pcapng", OutputFormat::Json);
         command.period = 3s;
         command.interfaceNames = QStringList{"eth1"};
         return command;
     }()},
    {"save_capture_empty", {"--save-capture", ""}, std::nullopt, "file name"},
    {"save_capture_missing_directory",
     {"--save-capture", "/nonexistent-quillscan/scan.pcapng"},
     std::nullopt,
     "does not exist"},
    {"save_capture_twice",
     {"--save-capture", "a.pcapng", "--save-capture", "b.pcapng"},
     std::nullopt,
     "more than once"},
    {"save_capture_with_watch",
     {"--watch", "--save-capture", "scan.pcapng"},
     [] {
         // A recording may accompany a watch as well as a one-shot scan; the 60s interval and the
         // table format stay as they are without it.
         CommandLine command = Watch(60s, OutputFormat::Table);
         command.captureFile = "scan.pcapng";
         return command;
     }()},
    {"save_capture_with_watch_and_metrics",
     {"--watch", "-f", "jsonl", "--textfile", "/tmp/q.prom", "--save-capture", "/tmp/w.pcapng"},
     [] {
         // Two output files in one watch, each kept in its own field. No presence option is given
         // besides the metrics file, so the 3 and 24h defaults are expected here too.
         CommandLine command = Presence(false, "/tmp/q.prom");
         command.captureFile = "/tmp/w.pcapng";
         return command;
     }()},
    {"save_capture_with_watch_in_a_missing_directory",
     {"--watch", "--save-capture", "/nonexistent-quillscan/scan.pcapng"},
     std::nullopt,
     "does not exist"},
    {"save_capture_with_list_interfaces",
     {"--list-interfaces", "--save-capture", "scan.pcapng"},
     std::nullopt,
     "--save-capture"},
    {"save_capture_with_store_key",
     {"--store-key", "--save-capture", "scan.pcapng"},
     std::nullopt,
     "--store-key"},
    {"read_capture", {"--read-capture", "scan.pcapng"}, Reading("scan.pcapng")},
    {"read_capture_json",
     {"--format", "json", "--read-capture", "x.pcap"},
     Reading("x.pcap", OutputFormat::Json)},
    {"read_capture_jsonl",
     {"--read-capture", "x.pcap", "-f", "jsonl"},
     Reading("x.pcap", OutputFormat::JsonLines)},
    {"read_capture_csv",
     {"--read-capture", "x.pcap", "-f", "csv"},
     Reading("x.pcap", OutputFormat::Csv)},
    // The file need not be checked here: reading it tells what is wrong.
    {"read_capture_missing_directory",
     {"--read-capture", "/nonexistent-quillscan/x.pcap"},
     Reading("/nonexistent-quillscan/x.pcap")},
    {"read_capture_empty", {"--read-capture", ""}, std::nullopt, "file name"},
    {"read_capture_twice",
     {"--read-capture", "a", "--read-capture", "b"},
     std::nullopt,
     "more than once"},
    {"read_capture_bad_format", {"--read-capture", "a", "-f", "xml"}, std::nullopt, "jsonl"},
    {"read_capture_with_watch", {"--read-capture", "a", "--watch"}, std::nullopt, "--watch"},
    {"read_capture_with_interface",
     {"--read-capture", "a", "--interface", "eth1"},
     std::nullopt,
     "--interface"},
    {"read_capture_with_interface_all",
     {"--read-capture", "a", "-I", "all"},
     std::nullopt,
     "--interface"},
    {"read_capture_with_seconds",
     {"--read-capture", "a", "--seconds", "5"},
     std::nullopt,
     "--seconds"},
    {"read_capture_with_save_capture",
     {"--read-capture", "a", "--save-capture", "b"},
     std::nullopt,
     "--save-capture"},
    {"read_capture_with_list_interfaces",
     {"--read-capture", "a", "--list-interfaces"},
     std::nullopt,
     "--list-interfaces"},
    {"read_capture_with_interval",
     {"--read-capture", "a", "--interval", "5"},
     std::nullopt,
     "--interval"},
    {"read_capture_with_events", {"--read-capture", "a", "--events"}, std::nullopt, "--events"},
    {"read_capture_with_textfile",
     {"--read-capture", "a", "--textfile", "m.prom"},
     std::nullopt,
     "--textfile"},
    {"read_capture_with_gone_after",
     {"--read-capture", "a", "--gone-after", "2"},
     std::nullopt,
     "--gone-after"},
    {"read_capture_with_forget_after",
     {"--read-capture", "a", "--forget-after", "1h"},
     std::nullopt,
     "--forget-after"},
    {"read_capture_with_max_devices",
     {"--read-capture", "a", "--max-devices", "5"},
     std::nullopt,
     "--max-devices"},
    {"read_capture_with_store_key",
     {"--store-key", "--read-capture", "a"},
     std::nullopt,
     "--store-key"},
    // The order of a one-shot list.
    {"sort_ip", {"--sort", "ip"}, Sorted({SortColumn::kIp, false})},
    {"sort_descending", {"--sort=sn:desc"}, Sorted({SortColumn::kSerialNumber, true})},
    {"sort_ascending_said", {"--sort", "OS:asc"}, Sorted({SortColumn::kOsVersion, false})},
    {"sort_arrival_descending",
     {"--sort", "arrival:desc", "--format", "jsonl"},
     Sorted({SortColumn::kArrival, true}, OutputFormat::JsonLines)},
    {"sort_unknown_column", {"--sort", "name"}, std::nullopt, "ip, mac, type, os, sn, note and arrival"},
    {"sort_unknown_direction", {"--sort", "ip:down"}, std::nullopt, "\":desc\""},
    {"sort_empty", {"--sort", ""}, std::nullopt, "ip, mac, type"},
    {"sort_twice", {"--sort", "ip", "--sort", "mac"}, std::nullopt, "more than once"},
    {"sort_with_watch", {"--watch", "--sort", "ip"}, std::nullopt, "a watch prints each device"},
    {"sort_with_list_interfaces",
     {"--list-interfaces", "--sort", "ip"},
     std::nullopt,
     "--list-interfaces takes no --sort"},
    {"sort_with_store_key", {"--store-key", "--sort", "ip"}, std::nullopt, "--store-key"},
    {"read_capture_sorted",
     {"--read-capture", "x.pcap", "--sort", "mac:desc"},
     [] {
         // Sorting applies to the devices of a recording as it does to those of a live scan, and
         // the action must remain ReadCapture.
         CommandLine command = Reading("x.pcap");
         command.sort = SortOrder{SortColumn::kMac, true};
         return command;
     }()},
    // A comparison with an inventory; the file is read by the program,
    // before it scans.
    {"compare", {"--compare", "site.csv"}, Comparing("site.csv")},
    {"compare_sorted_json",
     {"--compare", "site.csv", "--format", "json", "--sort", "ip"},
     [] {
         // A column without a direction means ascending, hence false, exactly as if `:asc` had
         // been written.
         CommandLine command = Comparing("site.csv", OutputFormat::Json);
         command.sort = SortOrder{SortColumn::kIp, false};
         return command;
     }()},
    {"compare_empty", {"--compare", ""}, std::nullopt, "file name"},
    {"compare_twice", {"--compare", "a.csv", "--compare", "b.csv"}, std::nullopt, "more than once"},
    {"compare_with_list_interfaces",
     {"-l", "--compare", "a.csv"},
     std::nullopt,
     "--list-interfaces takes no --compare"},
    {"compare_with_store_key", {"--store-key", "--compare", "a.csv"}, std::nullopt, "--store-key"},
    {"read_capture_compared",
     {"--read-capture", "x.pcap", "--compare", "site.csv"},
     [] {
         // Here `captureFile` and `inventoryFile` are both set: the devices come from the
         // recording and are compared with the inventory, with no live scan asked for.
         CommandLine command = Reading("x.pcap");
         command.inventoryFile = QStringLiteral("site.csv");
         return command;
     }()},
    {"watch_compare_events",
     {"--watch", "--format", "jsonl", "--events", "--compare", "site.csv"},
     [] {
         // A watch takes --compare when it has somewhere to report the result: --events in this
         // row, --textfile in the next. With neither, as in watch_compare_alone, the command line
         // is refused and the message names --events.
         CommandLine command = Presence(true, std::nullopt);
         command.inventoryFile = QStringLiteral("site.csv");
         return command;
     }()},
    {"watch_compare_textfile",
     {"--watch", "--textfile", "m.prom", "--compare", "site.csv"},
     [] {
         CommandLine command = Presence(false, "m.prom");
         // Presence starts from JSON lines, but this command line gives no --format, so the parser
         // must answer Table. Without this line the row would fail on the format.
         command.format = OutputFormat::Table;
         command.inventoryFile = QStringLiteral("site.csv");
         return command;
     }()},
    {"watch_compare_alone", {"--watch", "--compare", "site.csv"}, std::nullopt, "--events"},
};

// Needs no shared state: the parser is called afresh for each row, so rows can run in any order
// and one that fails does not stop the others.
class OptionTest : public testing::TestWithParam<OptionCase> {};

// Parses one row and then takes one of two paths: a refused row is checked for its action and
// message, an accepted one field by field, so that a failure names the field that differs. A field
// added to CommandLine is checked by no row until it gets a line here.
TEST_P(OptionTest, GivesTheCommandOrAUsageError) {
    const OptionCase& c = GetParam();
    // A copy, because GetParam returns a const reference and the program name has to be put in
    // front.
    QStringList arguments = c.arguments;
    arguments.prepend(QStringLiteral("quillscan-cli"));
    const CommandLine command = ParseCommandLine(arguments);
    // For a refusal nothing but the action and the text is compared; the other fields of a refused
    // command are left open.
    if (!c.expected) {
        EXPECT_EQ(command.action, CommandLine::Action::UsageError);
        EXPECT_TRUE(command.text.contains(QString::fromLatin1(c.error)))
            << command.text.toStdString();
        // Must leave here, since the lines below dereference `expected`, which is empty on this
        // path.
        return;
    }
    // Stops at a wrong action, because the field comparisons would then only add noise. The
    // printed text holds the parser's complaint when a row meant to be valid was refused.
    ASSERT_EQ(command.action, c.expected->action) << command.text.toStdString();
    // Order counts in this comparison. For eth1, br0, eth1 the parser must give eth1, br0: the
    // repeat is dropped and the first mention keeps its place.
    EXPECT_EQ(command.interfaceNames, c.expected->interfaceNames);
    EXPECT_EQ(command.watch, c.expected->watch);
    EXPECT_EQ(command.period, c.expected->period);
    EXPECT_EQ(command.interval, c.expected->interval);
    EXPECT_EQ(command.format, c.expected->format);
    EXPECT_EQ(command.events, c.expected->events);
    // The path must come back as it was typed: m.prom stays relative, and an absolute form of the
    // same file would not compare equal.
    EXPECT_EQ(command.textfile, c.expected->textfile);
    EXPECT_EQ(command.goneAfter, c.expected->goneAfter);
    // Durations compare by length whatever the unit, so 30m must equal 1800s and 7d must equal 7 ×
    // 86400 = 604800s. The longest accepted value, 3650d, is 315360000s.
    EXPECT_EQ(command.forgetAfter, c.expected->forgetAfter);
    EXPECT_EQ(command.maxDevices, c.expected->maxDevices);
    EXPECT_EQ(command.captureFile, c.expected->captureFile);
    EXPECT_EQ(command.sort, c.expected->sort);
    EXPECT_EQ(command.inventoryFile, c.expected->inventoryFile);
}

// Makes one test per row, named for instance
// Options/OptionTest.GivesTheCommandOrAUsageError/watch_jsonl, so a single row can be chosen with
// --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Options, OptionTest, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase>& info) {
                             // Without this the tests would be numbered by position, and a row
                             // inserted in the middle would rename those after it.
                             return std::string(info.param.name);
                         });

// The file is made beside its name: a folder that takes no new file is
// refused before a scan or a watch starts, whose frames would be lost. Root
// writes into any folder, so as root the options are read in a child that
// runs as nobody.
TEST(OptionSaveCapture, AFolderThatIsNotWritableIsRefusedAtOnce) {
    using std::filesystem::perms;
    const test::TempDirectory directory;
    const std::filesystem::path folder = directory.path() / "closed";
    std::filesystem::create_directory(folder);
    // Group and others need the execute bit here so that the child running as nobody can pass
    // through to `closed`. Without it the child could not reach the folder, and the refusal would
    // not be about the folder's own write permission.
    std::filesystem::permissions(directory.path(),
                                 perms::owner_all | perms::group_exec | perms::others_exec);
    // Everyone may list and enter the folder and nobody may write to it, mode 0555. Write
    // permission is thus the one thing missing, which separates this case from the rows about a
    // missing directory.
    std::filesystem::permissions(folder, perms::owner_read | perms::owner_exec | perms::group_read |
                                             perms::group_exec | perms::others_read |
                                             perms::others_exec);
    // A bit for each of a scan and a watch whose option is refused so.
    const auto refusals = [&folder] {
        // The scan sets bit 0 and the watch bit 1, so 3 means both were refused, and 1 or 2 tells
        // which one was. The small number also fits into a process's exit status, which is how the
        // child hands it back.
        int refused = 0;
        for (const int watch : {0, 1}) {
            QStringList arguments{QStringLiteral("quillscan-cli"), QStringLiteral("--save-capture"),
                                  QString::fromStdString((folder / "scan.pcapng").string())};
            if (watch == 1) {
                arguments << QStringLiteral("--watch");
            }
            const CommandLine command = ParseCommandLine(arguments);
            // The action alone would not do: a missing directory is a usage error too, so the text
            // must give the reason as well.
            if (command.action == CommandLine::Action::UsageError &&
                command.text.contains(QStringLiteral("is not writable"))) {
                refused |= 1 << watch;
            }
        }
        return refused;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(refusals(), 3);
        return;
    }
    // Used as a number for both the user and the group, so no lookup in the user database is
    // needed.
    constexpr uid_t kNobody = 65534;
    // Giving up root with setuid cannot be undone within a process, so it happens in a child and
    // the test program keeps its rights for the tests that follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child makes no GoogleTest assertions, since a failure recorded in its copy of memory
    // would never reach the parent. It ends with _exit, which runs no destructors or exit
    // handlers, so the temporary directory object is destroyed in the parent alone.
    if (child == 0) {
        // The group goes first: once setuid has given up root, the process may no longer change to
        // that group. A failed change exits with 100, which lies outside the 0 to 3 that
        // `refusals` can return and so cannot pass for a result.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(100);
        }
        ::_exit(refusals());
    }
    int status = 0;
    // Waits until the child is done with the folder before `directory` goes out of scope, and
    // collects its exit status.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit; a child killed by a signal fails here
    // instead of giving a misleading number.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// Looks for fragments, not the whole help text, so the wording around them can change. An option
// that is renamed, or loses its argument's placeholder, fails the test.
TEST(OptionHelp, NamesTheWatchAndItsFormats) {
    const CommandLine command =
        ParseCommandLine({QStringLiteral("quillscan-cli"), QStringLiteral("--help")});
    ASSERT_EQ(command.action, CommandLine::Action::Help);
    // The fragments must match to the character, spacing included: "4  with --compare" has two
    // spaces, so realigning that part of the help means editing it here. The loop goes on after a
    // miss and prints each fragment not found.
    for (const char* text :
         {"--watch", "--interval <N>", "table|csv|json|jsonl", "SIGTERM", "--list-interfaces",
          "--interface <NAME>", "other subnet", "--events", "--textfile <FILE>", "--gone-after <N>",
          "--forget-after <DURATION>", "--save-capture <FILE>", "--read-capture <FILE>",
          "never the key", "--sort <COLUMN[:desc]>", "--compare <FILE>", "INVENTORY",
          "4  with --compare"}) {
        EXPECT_TRUE(command.text.contains(QString::fromLatin1(text))) << text;
    }
}

}  // namespace
}  // namespace quillscan::cli
