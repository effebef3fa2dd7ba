/*
 * Turns the argument list into one CommandLine value, or into one whose action is UsageError with
 * the message in its text; nothing is printed or run here. ParseCommandLine declares the options,
 * lets Qt split the arguments and then checks them in a fixed order: help and version, stray and
 * repeated arguments, the separate modes, the options that modes share, and last those of a watch.
 * It returns at the first error, so later steps build on the earlier ones. The file system is
 * asked only about the folders of --save-capture and --textfile.
 */
#include "cli/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "cli/key_input.h"
#include "cli/watch_run.h"
#include "common/live_discovery.h"

namespace quillscan::cli {

namespace {

// Starts from a fresh CommandLine, so whatever was gathered before the error is dropped and the
// other fields hold their defaults. Callers have to look at the action before they use any other
// field.
CommandLine UsageError(const QString& text) {
    CommandLine command;
    command.action = CommandLine::Action::UsageError;
    command.text = text;
    return command;
}

// A whole decimal number of seconds within the bounds, nothing else: no
// sign, no blanks, no fraction.
std::optional<std::chrono::seconds> ParseSeconds(const QString& text, std::chrono::seconds least,
                                                 std::chrono::seconds most) {
    // Nine digits at most keep the value within 999,999,999, which toLongLong holds, so its
    // failure result needs no check. Leading zeros pass: "007" is 7.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    const std::chrono::seconds seconds{text.toLongLong()};
    // Both bounds are allowed values: with 5 and 86400, "5" is taken and "4" gives nullopt.
    if (seconds < least || seconds > most) {
        return std::nullopt;
    }
    return seconds;
}

// Goes through the locale's 8-bit encoding because file names are plain bytes to the system.
// Messages that show a folder turn it back with fromLocal8Bit.
std::filesystem::path LocalPath(const QString& path) {
    return std::filesystem::path(path.toLocal8Bit().toStdString());
}

// The name messages use: the long one, where an option has a short one too.
QString LongName(const QCommandLineOption& option) {
    // Relies on the declarations in ParseCommandLine putting the long name last, as in "I",
    // "interface". An option declared the other way round would appear in messages by its letter.
    return option.names().constLast();
}

}  // namespace

std::optional<std::chrono::seconds> ParseDuration(const QString& text) {
    // The first capture is the number, the second the unit, which is empty for plain seconds. The
    // units are lower case only, so "7D" does not match.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})([smhd]?)$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const long long count = match.captured(1).toLongLong();
    const QString unit = match.captured(2);
    // Both "s" and a missing unit keep the factor 1. The pattern lets no other letter through, so
    // the chain below needs no final else.
    long long perUnit = 1;
    if (unit == u"m") {
        perUnit = 60;
    } else if (unit == u"h") {
        perUnit = 3600;
    } else if (unit == u"d") {
        perUnit = 86400;
    }
    // At most 999,999,999 days: no overflow in 64 bits.
    const std::chrono::seconds duration{count * perUnit};
    // The bounds apply to the product, not to the number typed, so every unit has the same limits:
    // "3650d" is 315,360,000 s and passes, "3651d" is 315,446,400 s and gives nullopt, as does
    // "0h".
    if (duration < std::chrono::seconds{1} || duration > kMaxForgetAfter) {
        return std::nullopt;
    }
    return duration;
}

// The blocks depend on their order: some read fields that earlier ones filled, and the early
// returns keep the later ones for a scan or a watch. A new option has to be declared, added to the
// parser, and entered in the list of each mode that refuses it, because those lists name the
// options one by one.
CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // The %1 in the text is filled with kMaxKeyBytes at the end, so the help follows the constant.
    // Another percent sign followed by a digit would be taken as a placeholder too.
    parser.setApplicationDescription(
        QStringLiteral(
            "Finds UZ-family devices on the local Ethernet segment: broadcasts one discovery\n"
            "request, listens for replies and prints each device once.\n"
            "\n"
            "With --watch it sends the request again every --interval seconds and prints\n"
            "each device once, as it first answers, until SIGINT (Ctrl+C), SIGTERM or SIGHUP.\n"
            "\n"
            "It scans every usable adapter at once (up and running, Ethernet, not loopback,\n"
            "not a bridge or bond port, backed by hardware or holding an IPv4 address) and\n"
            "notes for each device the adapter it answered on, and \"(other subnet)\" when its\n"
            "address lies outside that adapter's IPv4 networks.\n"
            "\n"
            "The discovery key comes from QUILLSCAN_DISCOVERY_KEY, or else from the file that\n"
            "QUILLSCAN_DISCOVERY_KEY_FILE names (its owner's alone, as --store-key writes\n"
            "one), or else from systemd's credential $CREDENTIALS_DIRECTORY/discovery-key, or\n"
            "else from the settings file that --store-key writes. QUILLSCAN_INTERFACE pins\n"
            "the adapters it names, separated by blanks, as --interface does (\"all\": every\n"
            "usable adapter).\n"
            "\n"
            "A key's first 16 bytes count; a shorter key is padded with zero bytes. A reply\n"
            "that does not read as a device's texts is listed with \"(unreadable: wrong\n"
            "discovery key?)\" in NOTE (\"readable\": false in JSON), and counted on standard\n"
            "error: check QUILLSCAN_DISCOVERY_KEY, QUILLSCAN_DISCOVERY_KEY_FILE or the\n"
            "stored key.\n"
            "\n"
            "Exit status:\n"
            "  0  a scan that started (also with no device found), a watch ended by a\n"
            "     signal, a key stored, --help, --version, --list-interfaces\n"
            "  1  the scan could not start, a watch's capture ended, the output could not\n"
            "     be written, the --save-capture file could not be saved, the\n"
            "     --read-capture file could not be read whole (or there is no key), or\n"
            "     --store-key was cancelled or could not read or store the key\n"
            "  2  a usage error: an unknown or misused option, an --interface that names\n"
            "     no network interface, a --textfile or --save-capture in a missing\n"
            "     directory (or a --save-capture one not writable), a --compare file that cannot "
            "be read or is not an\n"
            "     inventory (said with its line), or a key that is empty, longer than\n"
            "     %1 bytes or not repeated alike\n"
            "  3  a scan (or a recording) in which devices answered but none of their\n"
            "     replies could be read\n"
            "  4  with --compare: an inventory device is missing or changed (devices that\n"
            "     are not in the inventory alone do not count); 1, 130 and 3 come first\n"
            "  130  a scan cut short by SIGINT (Ctrl+C), SIGTERM or SIGHUP, after printing\n"
            "     what it found until then.")
            .arg(kMaxKeyBytes));
    const QCommandLineOption interfaceOption(
        QStringList{QStringLiteral("I"), QStringLiteral("interface")},
        QStringLiteral("Capture on this interface only; repeat it for several. \"all\": every "
                       "usable adapter, as without it."),
        QStringLiteral("NAME"));
    // Without a value name Qt treats an option as a flag that takes no argument, so the code below
    // asks only whether it is set.
    const QCommandLineOption listInterfacesOption(
        QStringList{QStringLiteral("l"), QStringLiteral("list-interfaces")},
        QStringLiteral("Print the network adapters with their state, IPv4 networks and whether "
                       "a scan uses them, in the --format given, and exit."));
    // The bounds shown in the help come from the constants that the check further down uses, so
    // changing a constant changes both.
    const QCommandLineOption secondsOption(
        QStringLiteral("seconds"),
        QStringLiteral("Listen for N seconds, 1 to %1 (default %2).")
            .arg(kMaxScanPeriod.count())
            .arg(kDefaultScanPeriod.count()),
        QStringLiteral("N"));
    const QCommandLineOption formatOption(
        QStringList{QStringLiteral("f"), QStringLiteral("format")},
        QStringLiteral("Print as table (default), csv, json, or jsonl: one JSON object a line, "
                       "each device as it first answers, with the time it was first seen."),
        QStringLiteral("table|csv|json|jsonl"));
    const QCommandLineOption watchOption(
        QStringLiteral("watch"),
        QStringLiteral(
            "Keep listening, with a request every --interval seconds, and print each "
            "new device at once, until SIGINT, SIGTERM or SIGHUP. Not with json or --seconds."));
    const QCommandLineOption intervalOption(
        QStringLiteral("interval"),
        QStringLiteral("With --watch: send the request every N seconds, %1 to %2 (default %3).")
            .arg(kMinWatchInterval.count())
            .arg(kMaxWatchInterval.count())
            .arg(kDefaultWatchInterval.count()),
        QStringLiteral("N"));
    const QCommandLineOption eventsOption(
        QStringLiteral("events"),
        QStringLiteral("With --watch and --format jsonl: each line also has \"event\" (new, gone, "
                       "back or changed) and \"lastSeen\"; after each request round the watch "
                       "prints the devices that went, came back or changed."));
    const QCommandLineOption textfileOption(
        QStringLiteral("textfile"),
        QStringLiteral("With --watch: after each request, and at the stop, replace FILE with "
                       "metrics for node_exporter's textfile collector (name it *.prom)."),
        QStringLiteral("FILE"));
    const QCommandLineOption goneAfterOption(
        QStringLiteral("gone-after"),
        QStringLiteral("With --watch: a device that has not answered N requests in a row is "
                       "gone, 1 to %1 (default %2).")
            .arg(kMaxGoneAfter)
            .arg(kDefaultGoneAfter),
        QStringLiteral("N"));
    const QCommandLineOption forgetAfterOption(
        QStringLiteral("forget-after"),
        QStringLiteral("With --textfile: a gone device leaves the file once this has passed "
                       "since it was last seen: seconds, or a number with s, m, h or d "
                       "(default 24h)."),
        QStringLiteral("DURATION"));
    const QCommandLineOption maxDevicesOption(
        QStringLiteral("max-devices"),
        QStringLiteral("With --watch: keep at most N devices, 1 to %1 (default %2); once full, "
                       "new devices are left out until forgotten ones make room.")
            .arg(kDeviceTableLimit)
            .arg(kDefaultWatchMaxDevices),
        QStringLiteral("N"));
    const QCommandLineOption saveCaptureOption(
        QStringLiteral("save-capture"),
        QStringLiteral("Also write the scan's discovery frames to FILE (pcapng): each request "
                       "sent and each reply heard, with its time and adapter. The file holds "
                       "MAC addresses and the replies' bodies as they came, still encrypted; "
                       "never the key. With --watch it keeps the first %1 frames and "
                       "counts the rest; the file is replaced after request rounds as frames "
                       "come (at most %2 minutes behind) and at the stop.")
            .arg(kWatchRecordingLimits.maxFrames)
            .arg(kCaptureFileAge.count()),
        QStringLiteral("FILE"));
    const QCommandLineOption readCaptureOption(
        QStringLiteral("read-capture"),
        QStringLiteral("List the devices of a recording (pcap or pcapng, from --save-capture, "
                       "tcpdump or Wireshark) as a scan would have, in the --format given, "
                       "with the stored key; sends nothing and needs no right. Of the other "
                       "options only --format, --sort and --compare."),
        QStringLiteral("FILE"));
    const QCommandLineOption sortOption(
        QStringLiteral("sort"),
        QStringLiteral("List the devices of a scan or a recording by COLUMN: ip, mac, type, os, "
                       "sn, note or arrival; \":desc\" after it reverses. IP and MAC addresses "
                       "by value, other texts in the locale's order with numbers as numbers; "
                       "devices alike keep the order they answered in (the default). Not with "
                       "--watch."),
        QStringLiteral("COLUMN[:desc]"));
    const QCommandLineOption compareOption(
        QStringLiteral("compare"),
        QStringLiteral("Compare the devices with the inventory in FILE (CSV with a header row "
                       "naming IP, MAC or SN, and LABEL; or a list that --format csv or json "
                       "wrote): each device is present, changed or new, and each inventory "
                       "device that did not answer is listed as missing. The state is the last "
                       "column, INVENTORY, in table and CSV, \"inventory\" in JSON; exit status "
                       "4 when one is missing or changed. With --watch (and --events or "
                       "--textfile): \"missing\" events and inventory metrics."),
        QStringLiteral("FILE"));
    const QCommandLineOption storeKeyOption(
        QStringLiteral("store-key"),
        QStringLiteral("Read the discovery key from the terminal (without echo) or from "
                       "standard input, store it in the settings file, and exit."));
    // The help lists the options in the order they are added, and parse() reports a name that was
    // not added as unknown.
    parser.addOption(interfaceOption);
    parser.addOption(listInterfacesOption);
    parser.addOption(secondsOption);
    parser.addOption(formatOption);
    parser.addOption(watchOption);
    parser.addOption(intervalOption);
    parser.addOption(eventsOption);
    parser.addOption(textfileOption);
    parser.addOption(goneAfterOption);
    parser.addOption(forgetAfterOption);
    parser.addOption(maxDevicesOption);
    parser.addOption(saveCaptureOption);
    parser.addOption(readCaptureOption);
    parser.addOption(sortOption);
    parser.addOption(compareOption);
    parser.addOption(storeKeyOption);
    // Besides -h and --help this also adds --help-all, but it returns only the first option. That
    // is why --help-all is looked up by its name below.
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();

    // parse() is used and not process(), which would print the error and end the program by
    // itself. Here an unknown option or a missing value comes back to the caller as a usage error.
    if (!parser.parse(arguments)) {
        return UsageError(parser.errorText());
    }
    // Asked before the checks on combinations, so --help is answered even beside options that
    // exclude each other. An unknown option has already failed in parse() and still wins over it.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        CommandLine command;
        command.action = CommandLine::Action::Help;
        command.text = parser.helpText();
        // The usage line names the program as it was called, often by a
        // whole build path; the man page and scripts know it by its name.
        const QString usage = QStringLiteral("Usage: ");
        // The search starts after "Usage: ", at position 7. In "Usage: build/cli [options]" the
        // blank is found at 16, so the 9 characters of "build/cli" are replaced. Without a blank
        // indexOf gives -1, the condition fails and the text stays as it is, as it does when a
        // translation begins with another word.
        const qsizetype nameEnd = command.text.indexOf(u' ', usage.size());
        if (command.text.startsWith(usage) && nameEnd > usage.size()) {
            command.text.replace(usage.size(), nameEnd - usage.size(),
                                 QStringLiteral("quillscan-cli"));
        }
        return command;
    }
    // Comes after the help, so when both are given the help is shown.
    if (parser.isSet(versionOption)) {
        CommandLine command;
        command.action = CommandLine::Action::Version;
        command.text = QStringLiteral("quillscan-cli %1\n").arg(QStringLiteral(QUILLSCAN_VERSION));
        return command;
    }
    // No mode takes a plain argument. Refusing one catches a forgotten pair of dashes: "watch" for
    // "--watch" would otherwise start a single scan. Only the first such argument is named.
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        return UsageError(QStringLiteral("unexpected argument '%1'.").arg(extra.first()));
    }
    // Each option once: a second value would silently win or lose.
    for (const QCommandLineOption* option :
         {&secondsOption, &formatOption, &intervalOption, &textfileOption, &goneAfterOption,
          &forgetAfterOption, &maxDevicesOption, &saveCaptureOption, &readCaptureOption,
          &sortOption, &compareOption}) {
        // Qt collects the values under the option, whichever of its names was used, so "-f csv
        // --format json" counts as two. --interface is not in the list because it may be repeated,
        // and flags have no value that could conflict.
        if (parser.values(*option).size() > 1) {
            return UsageError(
                QStringLiteral("--%1 is given more than once.").arg(LongName(*option)));
        }
    }

    // From here one value is filled step by step. Its action starts as Scan, and an option that is
    // not given leaves the default of its field.
    CommandLine command;
    // Tested before the other modes, so a mix of modes is reported as a misuse of --store-key. The
    // block returns before any value is parsed, since storing a key uses none of them.
    if (parser.isSet(storeKeyOption)) {
        if (parser.isSet(interfaceOption) || parser.isSet(secondsOption) ||
            parser.isSet(formatOption) || parser.isSet(watchOption) ||
            parser.isSet(intervalOption) || parser.isSet(listInterfacesOption) ||
            parser.isSet(eventsOption) || parser.isSet(textfileOption) ||
            parser.isSet(goneAfterOption) || parser.isSet(forgetAfterOption) ||
            parser.isSet(maxDevicesOption) || parser.isSet(saveCaptureOption) ||
            parser.isSet(readCaptureOption) || parser.isSet(sortOption) ||
            parser.isSet(compareOption)) {
            return UsageError(QStringLiteral("--store-key takes no scan options."));
        }
        command.action = CommandLine::Action::StoreKey;
        return command;
    }
    // Unlike --store-key this mode does not return here: --format, --sort and --compare are still
    // read by the shared blocks below, and the return after them ends it.
    if (parser.isSet(readCaptureOption)) {
        // A recording is read, not scanned: nothing to capture on, no
        // period, no rounds, and no frames of its own to save.
        for (const QCommandLineOption* option :
             {&interfaceOption, &listInterfacesOption, &secondsOption, &watchOption,
              &intervalOption, &eventsOption, &textfileOption, &goneAfterOption, &forgetAfterOption,
              &maxDevicesOption, &saveCaptureOption}) {
            // --list-interfaces is among the refused options, so the next block cannot replace the
            // action set here.
            if (parser.isSet(*option)) {
                return UsageError(QStringLiteral("--read-capture takes no --%1; of the "
                                                 "other options only --format, --sort and "
                                                 "--compare.")
                                      .arg(LongName(*option)));
            }
        }
        const QString path = parser.value(readCaptureOption);
        // Qt counts "--read-capture=" or an empty quoted argument as set, with an empty value, so
        // that case has to be caught here. The other file options are checked the same way.
        if (path.isEmpty()) {
            return UsageError(QStringLiteral("--read-capture needs a file name."));
        }
        command.action = CommandLine::Action::ReadCapture;
        // This field also holds the output file of --save-capture. The two cannot mix, because
        // that option was refused above and this mode returns before its block.
        command.captureFile = LocalPath(path);
    }
    // --read-capture needs no entry in the list below, since the block above has already refused
    // the pair.
    if (parser.isSet(listInterfacesOption)) {
        for (const QCommandLineOption* option :
             {&interfaceOption, &secondsOption, &watchOption, &intervalOption, &eventsOption,
              &textfileOption, &goneAfterOption, &forgetAfterOption, &saveCaptureOption,
              &sortOption, &compareOption}) {
            if (parser.isSet(*option)) {
                return UsageError(QStringLiteral("--list-interfaces takes no --%1; of the "
                                                 "other options only --format.")
                                      .arg(LongName(*option)));
            }
        }
        command.action = CommandLine::Action::ListInterfaces;
    }
    if (parser.isSet(interfaceOption)) {
        QStringList names;
        bool all = false;
        // Repeated names are dropped and the first order is kept: eth1, eth0, eth1 gives eth1,
        // eth0. The word for all adapters only sets a flag, so giving it twice does no harm.
        for (const QString& name : parser.values(interfaceOption)) {
            if (name.isEmpty()) {
                return UsageError(QStringLiteral("--interface needs an interface name."));
            }
            if (name == QLatin1String(kAllInterfaces)) {
                all = true;
            } else if (!names.contains(name)) {
                names.push_back(name);
            }
        }
        // Decided after the loop, so the order on the command line does not matter: "all" before
        // or after "eth0" is refused alike.
        if (all && !names.isEmpty()) {
            return UsageError(
                QStringLiteral("--interface all means every usable adapter; name no other."));
        }
        // With "all" the list is set but empty, which is not the same as the nullopt of an option
        // not given. Code that uses this field has to keep the two apart.
        command.interfaceNames = names;
    }
    // The number is checked before it is known whether a watch was asked for, so "--watch
    // --seconds 0" is told about the range, and "--watch --seconds 5" is refused further down.
    if (parser.isSet(secondsOption)) {
        const std::optional<std::chrono::seconds> period =
            ParseSeconds(parser.value(secondsOption), std::chrono::seconds{1}, kMaxScanPeriod);
        if (!period) {
            return UsageError(QStringLiteral("--seconds needs a whole number from 1 to %1.")
                                  .arg(kMaxScanPeriod.count()));
        }
        command.period = *period;
    }
    if (parser.isSet(formatOption)) {
        const std::optional<OutputFormat> format = ParseOutputFormat(parser.value(formatOption));
        if (!format) {
            return UsageError(QStringLiteral("--format is one of table, csv, json and jsonl."));
        }
        // Every format is accepted at this point, for the modes that return early too. The limits
        // of a watch on json and on --events are applied later.
        command.format = *format;
    }
    if (parser.isSet(sortOption)) {
        const std::optional<SortOrder> order =
            ParseSortOrder(parser.value(sortOption).toStdString());
        if (!order) {
            return UsageError(
                QStringLiteral("--sort is one of ip, mac, type, os, sn, note and arrival, "
                               "with \":desc\" after it for the reverse order (e.g. ip:desc)."));
        }
        // Even "arrival", the default order, sets the field, so a watch refuses it like any other
        // column.
        command.sort = *order;
    }
    if (parser.isSet(compareOption)) {
        const QString path = parser.value(compareOption);
        if (path.isEmpty()) {
            return UsageError(QStringLiteral("--compare needs a file name."));
        }
        // Only the name is kept. Whether the file can be read, or is an inventory, is not tested
        // here.
        command.inventoryFile = path;
    }
    // Both modes are complete here, with watch still false. What follows concerns a scan or a
    // watch.
    if (command.action == CommandLine::Action::ListInterfaces ||
        command.action == CommandLine::Action::ReadCapture) {
        return command;
    }
    command.watch = parser.isSet(watchOption);
    if (parser.isSet(saveCaptureOption)) {
        const QString path = parser.value(saveCaptureOption);
        if (path.isEmpty()) {
            return UsageError(QStringLiteral("--save-capture needs a file name."));
        }
        // A bare name such as "scan.pcapng" has no parent path, so the current directory "." is
        // tested instead; "out/scan.pcapng" gives "out".
        command.captureFile = LocalPath(path);
        // Told now rather than after a scan whose frames would be lost.
        const std::filesystem::path folder = command.captureFile->has_parent_path()
                                                 ? command.captureFile->parent_path()
                                                 : std::filesystem::path(".");
        // With an error_code the test returns false instead of throwing when the folder cannot be
        // examined, so that case ends in the same usage error as a missing folder.
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) {
            return UsageError(QStringLiteral("--save-capture %1: the directory %2 does not exist.")
                                  .arg(path, QString::fromLocal8Bit(folder.c_str())));
        }
        // The file is made beside its name and renamed into place: the
        // folder must take a new file.
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            // Making an entry in a directory takes search permission besides write permission,
            // hence both bits in the test. The folder can still change before the file is written,
            // so this early answer does not replace the error handling of the write.
            return UsageError(
                QStringLiteral("--save-capture %1: the directory %2 is not writable (%3).")
                    .arg(path, QString::fromLocal8Bit(folder.c_str()),
                         QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
    // Options that mean something only to a watch are refused rather than ignored, so a forgotten
    // --watch is noticed. --save-capture is not among them, as a scan and a watch both take it.
    if (!command.watch) {
        for (const QCommandLineOption* option :
             {&intervalOption, &eventsOption, &textfileOption, &goneAfterOption, &forgetAfterOption,
              &maxDevicesOption}) {
            if (parser.isSet(*option)) {
                return UsageError(QStringLiteral("--%1 goes with --watch.").arg(LongName(*option)));
            }
        }
        // A single scan is complete here; the code below can take it that a watch was asked for.
        return command;
    }
    // A watch prints each device as it first answers: there is no list to
    // order.
    if (command.sort) {
        return UsageError(QStringLiteral(
            "--sort orders the list of one scan; a watch prints each device as it answers."));
    }
    // A watch has no end of its own, and a JSON array must end to be read.
    if (parser.isSet(secondsOption)) {
        return UsageError(
            QStringLiteral("--watch runs until it is stopped; it takes no --seconds."));
    }
    // Table, csv and jsonl stay possible, so --watch works with the default format.
    if (command.format == OutputFormat::Json) {
        return UsageError(QStringLiteral(
            "--watch cannot print json, a list that never ends; use --format jsonl."));
    }
    // Takes plain seconds only: "300" is five minutes, while "5m" is refused, although
    // --forget-after would accept it. Without the option the default interval stays.
    if (parser.isSet(intervalOption)) {
        const std::optional<std::chrono::seconds> interval =
            ParseSeconds(parser.value(intervalOption), kMinWatchInterval, kMaxWatchInterval);
        if (!interval) {
            return UsageError(QStringLiteral("--interval needs a whole number from %1 to %2.")
                                  .arg(kMinWatchInterval.count())
                                  .arg(kMaxWatchInterval.count()));
        }
        command.interval = *interval;
    }
    command.events = parser.isSet(eventsOption);
    // The default format is table, so --events needs --format jsonl written out; it does not
    // choose the format by itself.
    if (command.events && command.format != OutputFormat::JsonLines) {
        return UsageError(QStringLiteral("--events goes with --format jsonl."));
    }
    if (parser.isSet(textfileOption)) {
        const QString path = parser.value(textfileOption);
        if (path.isEmpty()) {
            return UsageError(QStringLiteral("--textfile needs a file name."));
        }
        command.textfile = LocalPath(path);
        // Told now rather than at each write of a watch that would go on
        // writing nothing.
        const std::filesystem::path folder = command.textfile->has_parent_path()
                                                 ? command.textfile->parent_path()
                                                 : std::filesystem::path(".");
        std::error_code error;
        // Tests only that the folder exists. Unlike --save-capture, it does not ask for write
        // permission.
        if (!std::filesystem::is_directory(folder, error)) {
            return UsageError(QStringLiteral("--textfile %1: the directory %2 does not exist.")
                                  .arg(path, QString::fromLocal8Bit(folder.c_str())));
        }
    }
    // The value counts requests, not seconds. ParseSeconds serves for its check of digits and
    // range, and count() takes the bare number out again.
    if (parser.isSet(goneAfterOption)) {
        const std::optional<std::chrono::seconds> count =
            ParseSeconds(parser.value(goneAfterOption), std::chrono::seconds{1},
                         std::chrono::seconds{kMaxGoneAfter});
        if (!count) {
            return UsageError(QStringLiteral("--gone-after needs a whole number from 1 to %1.")
                                  .arg(kMaxGoneAfter));
        }
        // The cast loses nothing: the parser lets at most nine digits through, and 999,999,999
        // fits a 32-bit int.
        command.goneAfter = static_cast<int>(count->count());
    }
    if (parser.isSet(maxDevicesOption)) {
        // A whole number as the other counts are read.
        const std::optional<std::chrono::seconds> count =
            ParseSeconds(parser.value(maxDevicesOption), std::chrono::seconds{1},
                         std::chrono::seconds{static_cast<long long>(kDeviceTableLimit)});
        if (!count) {
            return UsageError(QStringLiteral("--max-devices needs a whole number from 1 to %1.")
                                  .arg(kDeviceTableLimit));
        }
        // The lower bound of 1 rules out zero and negative numbers, so the change to an unsigned
        // type keeps the value.
        command.maxDevices = static_cast<std::size_t>(count->count());
    }
    // A watch tells the inventory through its events and its metrics.
    if (command.inventoryFile && !command.events && !command.textfile) {
        // This check has to stay after the blocks of --events and --textfile, whose fields it
        // reads. A single scan with --compare has returned before it and needs neither option.
        return UsageError(QStringLiteral(
            "--watch --compare tells missing devices in --events or in the --textfile; "
            "give at least one."));
    }
    if (parser.isSet(forgetAfterOption)) {
        // Tests the field and not the option, so it relies on --textfile having been read above.
        // --gone-after has no such condition and goes with any watch.
        if (!command.textfile) {
            return UsageError(QStringLiteral("--forget-after goes with --textfile."));
        }
        // Here units are allowed: "36h" becomes 129,600 s.
        const std::optional<std::chrono::seconds> forgetAfter =
            ParseDuration(parser.value(forgetAfterOption));
        if (!forgetAfter) {
            // The limit is held in seconds and turned back into days for the message, so
            // 315,360,000 s is shown as 3650d.
            return UsageError(
                QStringLiteral("--forget-after needs a duration from 1s to %1d: "
                               "seconds, or a number with s, m, h or d.")
                    .arg(std::chrono::duration_cast<std::chrono::days>(kMaxForgetAfter).count()));
        }
        command.forgetAfter = *forgetAfter;
    }
    // Reached only by a watch that passed every check above.
    return command;
}

}  // namespace quillscan::cli
