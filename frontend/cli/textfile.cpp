/*
 * Turns a watch's figures into Prometheus text and puts that text on disk in place of an earlier
 * file. The formatter appends samples to one buffer and hands it to a sink in pieces; one caller's
 * sink writes to a temporary file, the other's collects a string. Label texts pass two layers in a
 * fixed order: first they are made showable, then the format's own escapes are added. The
 * replacement depends on its order too: write, flush, set the mode, rename, then sync the
 * directory. The clean-up of leftovers recognises temporaries by the name pattern that the
 * replacement gives them, so the two must change together.
 */
#include "cli/textfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "cli/output_format.h"
#include "common/device_texts.h"
#include "quillscan/temporary_file.h"
#include "quillscan/unique_fd.h"

namespace quillscan::cli {

namespace {

using Wall = std::chrono::system_clock;

// Runs last, on text already made showable, so a backslash that the display step added is doubled
// here. Going byte by byte does not harm UTF-8: the bytes of a multi-byte character are all 0x80
// or above and match none of the cases.
void AppendEscaped(std::string& out, std::string_view utf8) {
    for (const char c : utf8) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
}

// A decoded run of text as a label shows it: through TerminalSafe, and a C1
// control as \u00NN, so that it never reads as an undecodable byte's \xNN.
void AppendShown(QString& shown, const QString& run) {
    qsizetype from = 0;
    for (qsizetype at = 0; at <= run.size(); ++at) {
        const bool c1 = at < run.size() && run[at].unicode() >= 0x80 && run[at].unicode() <= 0x9f;
        if (at == run.size() || c1) {
            shown += TerminalSafe(run.mid(from, at - from));
            if (c1) {
                shown += QStringLiteral("\\u%1").arg(run[at].unicode(), 4, 16, QLatin1Char('0'));
            }
            from = at + 1;
        }
    }
}

// Texts of printable ASCII without a backslash read the same in every
// locale the program supports and need no terminal escape.
bool IsPlain(std::string_view text) {
    // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they exceed
    // 0x7f). An empty text counts as plain, and so does one with a double quote, which is why the
    // plain path still escapes.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
}

// name="text", escaped. A text that is not plain goes through `show`,
// which appends it to a QString as it is to be shown.
template <typename Show>
void AppendShownLabel(std::string& out, std::string_view name, std::string_view text, Show show) {
    // The name goes out as it is, so it must be a valid label name already; only the value is
    // escaped.
    out += name;
    out += "=\"";
    if (IsPlain(text)) {
        AppendEscaped(out, text);
    } else {
        QString shown;
        show(shown, text);
        AppendEscaped(out, shown.toUtf8().toStdString());
    }
    out += '"';
}

// A label whose value is a text of the user's own (UTF-8, as an inventory
// holds it, whatever the locale), shown as the device texts are.
void AppendUtf8Label(std::string& out, std::string_view name, std::string_view utf8) {
    AppendShownLabel(out, name, utf8, [](QString& shown, std::string_view text) {
        // The length is passed along, so a zero byte does not cut the text short. Bytes that are
        // not valid UTF-8 become U+FFFD here, whereas a device's text keeps each undecodable byte
        // visible as \xNN.
        AppendShown(shown, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    });
}

// A label whose value is a device's text, through the locale's decoder.
void AppendLabel(std::string& out, std::string_view name, std::string_view text) {
    AppendShownLabel(out, name, text, [](QString& shown, std::string_view device) {
        const auto decoded = [&shown](const QString& run) { AppendShown(shown, run); };
        DecodeDeviceText(device, decoded, [&shown](unsigned char byte) {
            // This backslash skips TerminalSafe and is doubled just once, by the format's
            // escaping: byte 0xe9 ends up as \\xe9 in the output. A device that literally sends
            // \xe9 has its backslash doubled twice and ends up as \\\\xe9, so the two stay
            // distinct.
            shown += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        });
    });
}

// Seconds since the epoch with milliseconds, rounded down: "1797403200.123".
void AppendTimestamp(std::string& out, Wall::time_point time) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const auto seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const auto fraction = ms - seconds * 1000;
    out += std::to_string(seconds);
    out += '.';
    const std::string digits = std::to_string(fraction);
    // Pads to three digits: 7 ms gives ".007", not ".7". The fraction lies between 0 and 999, so
    // it has at most three digits and the subtraction cannot wrap.
    out.append(3 - digits.size(), '0');
    out += digits;
}

// Goes once before a family's samples, even when none follow. The help text is not escaped, so it
// must hold no line feed or backslash.
void AppendFamily(std::string& out, std::string_view name, std::string_view help,
                  std::string_view type = "gauge") {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// What three separate lists say about one interface name. `scanned` points into the caller's
// Metrics and stays null for a name that only devices or unreadable replies mention; such an
// interface gets counts but no scan samples.
struct InterfaceFacts {
    const MetricsInterface* scanned = nullptr;
    std::size_t present = 0;
    std::uint64_t unreadable = 0;
};

// Writes through `sink` in pieces of about this many bytes.
constexpr std::size_t kPiece = std::size_t{1} << 20;

}  // namespace

std::string LabelValue(std::string_view text) {
    std::string out;
    // An empty name leaves ="value", so there are always at least three characters to strip: "ab"
    // gives the five characters ="ab", of which two are kept from index 2.
    AppendLabel(out, "", text);
    // Without the '="' before it and the '"' after it.
    return out.substr(2, out.size() - 3);
}

bool FormatMetrics(const Metrics& metrics, const std::function<bool(std::string_view)>& sink) {
    std::string out;
    out.reserve(kPiece + 4096);
    // Called after a whole sample, so a piece ends at a line end and may exceed kPiece by part of
    // a sample; the extra 4096 reserved bytes leave room for that. The sink must use or copy the
    // view before it returns, since the buffer is cleared right after.
    const auto flushIfFull = [&]() {
        if (out.size() < kPiece) {
            return true;
        }
        const bool ok = sink(out);
        out.clear();
        return ok;
    };

    AppendFamily(out, "quillscan_build_info",
                 "The version of quillscan-cli that writes this file.");
    out += "quillscan_build_info{";
    AppendLabel(out, "version", metrics.version);
    out += "} 1\n";

    AppendFamily(out, "quillscan_device_info",
                 "A device the watch has heard, with the texts of its latest reply.");
    for (const MetricsDevice& device : metrics.devices) {
        // `entry` is followed without a check, so each listed device must have one.
        const DeviceRecord& record = device.entry->record;
        out += "quillscan_device_info{";
        AppendLabel(out, "interface", FieldText(device.entry->interfaceName));
        out += ',';
        AppendLabel(out, "ip", FieldText(record.ip));
        out += ',';
        AppendLabel(out, "mac", FieldText(record.mac));
        out += ',';
        AppendLabel(out, "uz_type", FieldText(record.deviceType));
        out += ',';
        AppendLabel(out, "os_version", FieldText(record.osVersion));
        out += ',';
        AppendLabel(out, "serial", FieldText(record.serialNumber));
        out += "} 1\n";
        if (!flushIfFull()) {
            return false;
        }
    }

    AppendFamily(out, "quillscan_device_last_seen_timestamp_seconds",
                 "When the device's last reply came in, in seconds since the epoch.");
    // A second pass over the same devices, because the format wants all samples of one family
    // together. The labels repeat interface, ip and mac from the info family, so that a query can
    // join the two.
    for (const MetricsDevice& device : metrics.devices) {
        const DeviceRecord& record = device.entry->record;
        out += "quillscan_device_last_seen_timestamp_seconds{";
        AppendLabel(out, "interface", FieldText(device.entry->interfaceName));
        out += ',';
        AppendLabel(out, "ip", FieldText(record.ip));
        out += ',';
        AppendLabel(out, "mac", FieldText(record.mac));
        out += "} ";
        AppendTimestamp(out, device.lastSeen);
        out += '\n';
        if (!flushIfFull()) {
            return false;
        }
    }

    // Every interface the watch scans, and every one that a listed device
    // names, by name.
    std::map<std::string, InterfaceFacts, std::less<>> interfaces;
    for (const MetricsInterface& scanned : metrics.interfaces) {
        // The pointer stays valid because the list is not changed during formatting. If a name
        // came twice, the later entry would win.
        interfaces[scanned.name].scanned = &scanned;
    }
    for (const MetricsDevice& device : metrics.devices) {
        const std::string_view name = FieldText(device.entry->interfaceName);
        // The map's transparent comparison lets a string_view be looked up directly; a std::string
        // is built only for a name not seen before.
        auto position = interfaces.find(name);
        if (position == interfaces.end()) {
            position = interfaces.emplace(std::string(name), InterfaceFacts{}).first;
        }
        // A gone device adds 0 but still creates its interface's entry, so that interface is
        // reported with 0 devices instead of dropping out.
        position->second.present += device.present ? 1 : 0;
    }
    for (const UnreadableReplies& replies : metrics.unreadable) {
        const std::string_view name = FieldText(replies.interfaceName);
        auto position = interfaces.find(name);
        if (position == interfaces.end()) {
            position = interfaces.emplace(std::string(name), InterfaceFacts{}).first;
        }
        position->second.unreadable += replies.count;
    }

    AppendFamily(out, "quillscan_devices",
                 "Devices present now: those that answered one of the last --gone-after requests.");
    for (const auto& [name, facts] : interfaces) {
        out += "quillscan_devices{";
        AppendLabel(out, "interface", name);
        out += "} ";
        out += std::to_string(facts.present);
        out += '\n';
    }
    AppendFamily(out, "quillscan_scan_success",
                 "1 when this round's discovery request went out on the interface, 0 when not.");
    for (const auto& [name, facts] : interfaces) {
        if (facts.scanned != nullptr) {
            out += "quillscan_scan_success{";
            AppendLabel(out, "interface", name);
            out += facts.scanned->requestSent ? "} 1\n" : "} 0\n";
        }
    }
    AppendFamily(out, "quillscan_scan_last_success_timestamp_seconds",
                 "When a discovery request last went out on the interface, in seconds since the "
                 "epoch.");
    for (const auto& [name, facts] : interfaces) {
        // Before the first success there is no sample at all, rather than a time of zero that
        // would read as 1970.
        if (facts.scanned != nullptr && facts.scanned->lastSuccess) {
            out += "quillscan_scan_last_success_timestamp_seconds{";
            AppendLabel(out, "interface", name);
            out += "} ";
            AppendTimestamp(out, *facts.scanned->lastSuccess);
            out += '\n';
        }
    }
    AppendFamily(out, "quillscan_replies_unreadable_total",
                 "Replies that could not be read (most likely sent under another discovery key), "
                 "left out of every other figure.",
                 "counter");
    for (const auto& [name, facts] : interfaces) {
        out += "quillscan_replies_unreadable_total{";
        AppendLabel(out, "interface", name);
        out += "} ";
        out += std::to_string(facts.unreadable);
        out += '\n';
    }
    AppendFamily(out, "quillscan_devices_limit_reached",
                 "1 once the watch's table has refused a device for want of room (--max-devices).");
    out += metrics.limitReached ? "quillscan_devices_limit_reached 1\n"
                                : "quillscan_devices_limit_reached 0\n";
    // Without an inventory even the HELP and TYPE lines of these families are left out.
    if (metrics.inventory) {
        const InventoryCounts& counts = metrics.inventory->counts;
        AppendFamily(out, "quillscan_inventory_devices",
                     "Devices by their state against the inventory (--compare): present or "
                     "changed (answering, matched), new (answering, not in the inventory), "
                     "missing (in the inventory, not answering).");
        // All four states are written, zeros included. The braced list compiles only while the
        // four counts share one type.
        for (const auto& [state, count] :
             {std::pair{"present", counts.present}, std::pair{"changed", counts.changed},
              std::pair{"missing", counts.missing}, std::pair{"new", counts.added}}) {
            out += "quillscan_inventory_devices{state=\"";
            out += state;
            out += "\"} ";
            out += std::to_string(count);
            out += '\n';
        }
        AppendFamily(out, "quillscan_inventory_missing",
                     "An inventory device that is not answering, with the inventory's serial "
                     "number, MAC, IP and label.");
        for (const InventoryMetrics::Missing& missing : metrics.inventory->missing) {
            out += "quillscan_inventory_missing{";
            AppendUtf8Label(out, "sn", missing.serial);
            out += ',';
            AppendUtf8Label(out, "mac", missing.mac);
            out += ',';
            AppendUtf8Label(out, "ip", missing.ip);
            out += ',';
            AppendUtf8Label(out, "label", missing.label);
            out += "} 1\n";
            if (!flushIfFull()) {
                return false;
            }
        }
    }
    // The buffer is empty here only when the last sample has just been flushed; the sink is then
    // not called with an empty piece.
    return out.empty() || sink(out);
}

std::string FormatMetrics(const Metrics& metrics) {
    std::string all;
    FormatMetrics(metrics, [&all](std::string_view piece) {
        all += piece;
        return true;
    });
    return all;
}

namespace {

// A write may take only part of the bytes, so the rest is offered again, and an interrupted call
// is repeated. On false, errno still holds the cause for the caller to read.
bool WriteFully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

QString Failure(const std::filesystem::path& path, const char* step, int error) {
    // The three-argument arg() replaces all places in one pass, so a path that itself contains
    // "%2" is left intact.
    return QStringLiteral("the metrics file %1 could not be written (%2: %3).")
        .arg(QString::fromStdString(path.string()), QString::fromLatin1(step),
             QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

std::optional<QString> WriteTextfile(const std::filesystem::path& path, const Metrics& metrics) {
    // mkostemp overwrites the six X characters in this string, so it must be writable and outlive
    // the call. Staying in the target's directory keeps the rename within one directory, where it
    // can replace the file in one step.
    std::string name = path.string() + ".XXXXXX";
    UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.valid()) {
        return Failure(path, "creating a temporary file beside it", errno);
    }
    TemporaryFile temporary(name);
    int error = 0;
    const bool written = FormatMetrics(metrics, [&](std::string_view piece) {
        if (!WriteFully(file.get(), piece)) {
            // Saved at once, because later calls, clean-up among them, may change errno before the
            // message is built.
            error = errno;
            return false;
        }
        return true;
    });
    if (!written) {
        return Failure(path, "write", error);
    }
    // Must come before the rename: otherwise a crash could leave the final name on a file whose
    // data never reached the disk.
    if (::fsync(file.get()) != 0) {
        return Failure(path, "fsync", errno);
    }
    // mkostemp creates the file with mode 0600, which a collector under another user could not
    // read. fchmod ignores the umask, and doing it before the rename means the final name never
    // appears with the narrow mode.
    if (::fchmod(file.get(), 0644) != 0) {
        return Failure(path, "fchmod", errno);
    }
    // Its data is on disk: closing it has nothing left to report.
    file.Reset();
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
        return Failure(path, "rename", errno);
    }
    // The temporary name no longer exists after the rename, so the clean-up that covers every
    // earlier return is called off.
    temporary.Keep();
    // The rename itself, on disk, so that a crash does not bring back the
    // old file; a directory that cannot be opened or synced only loses
    // that.
    std::filesystem::path directory = path.parent_path();
    // A bare file name such as "metrics.prom" has an empty parent path, which open() would reject.
    if (directory.empty()) {
        directory = ".";
    }
    if (const UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder.valid()) {
        static_cast<void>(::fsync(folder.get()));
    }
    return std::nullopt;
}

std::size_t RemoveLeftTemporaries(const std::filesystem::path& path) {
    std::filesystem::path directory = path.parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    const std::string prefix = path.filename().string() + '.';
    constexpr std::size_t kSuffix = 6;  // mkostemp's XXXXXX
    const UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return 0;
    }
    // A listing of its own, so that `folder` stays the one descriptor the
    // removals go through.
    UniqueFd copy(::dup(folder.get()));
    DIR* const listing = copy.valid() ? ::fdopendir(copy.get()) : nullptr;
    if (listing == nullptr) {
        return 0;
    }
    (void)copy.Release();  // the listing closes it
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    // Names are copied and removed only after the listing ends: readdir may reuse its entry, and
    // the directory should not change while it is being read.
    std::vector<std::string> left;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        // The length test comes first and makes the offset past the prefix valid. For "m.prom" the
        // prefix is "m.prom." and a match has 13 characters: "m.prom.a1B2c3" passes, "m.prom.old"
        // does not.
        if (name.size() != prefix.size() + kSuffix || !name.starts_with(prefix) ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) {
                             return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                    (c >= '0' && c <= '9');
                         })) {
            continue;
        }
        struct stat status {};
        // A symbolic link is judged as itself, not by its target, and so fails the regular-file
        // test.
        if (::fstatat(folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
            left.emplace_back(name);
        }
    }
    std::size_t removed = 0;
    for (const std::string& name : left) {
        // A file that cannot be removed is not counted, and the loop goes on to the others.
        removed += ::unlinkat(folder.get(), name.c_str(), 0) == 0 ? 1 : 0;
    }
    return removed;
}

}  // namespace quillscan::cli
