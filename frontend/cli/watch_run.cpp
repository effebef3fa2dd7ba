#include "cli/watch_run.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/device_listing.h"
#include "cli/scan_report.h"
#include "cli/textfile.h"
#include "quillscan/unique_fd.h"

namespace quillscan::cli {

namespace {

// True for the outputs whose reader can go away and that say so to poll: a
// pipe, a socket or a terminal. A file has no reader to lose.
bool HasReader(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        return false;
    }
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || ::isatty(fd) == 1;
}

// Requests `gone` once the reader of `fd` has gone away: POLLERR (a pipe
// without a reader) or POLLHUP (a socket whose peer closed, a terminal that
// hung up). A thread of its own sleeps in poll on `fd` and on an eventfd that
// the end of this object sets, so the watch is neither woken before the
// reader goes nor late to notice it. Polling `fd` from the watch's own wait
// instead would take a wake-up every slice of an interval that may last a
// day, and would still notice up to a slice late.
class ReaderWatch {
  public:
    // Throws std::system_error when the eventfd or the thread cannot be had.
    ReaderWatch(int fd, std::stop_source gone)
        : wake_(NewEventFd()),
          thread_([fd, wake = wake_.get(), gone = std::move(gone)](std::stop_token end) mutable {
              const std::stop_callback onEnd(
                  end, [wake] { static_cast<void>(::eventfd_write(wake, 1)); });
              // Nothing asked for on `fd`: poll reports POLLERR, POLLHUP and
              // POLLNVAL all the same, and readiness to write is no news.
              std::array<pollfd, 2> fds{{{fd, 0, 0}, {wake, POLLIN, 0}}};
              while (::poll(fds.data(), fds.size(), -1) < 0) {
                  if (errno != EINTR) {
                      return;
                  }
              }
              if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                  gone.request_stop();
              }
          }) {}

  private:
    static UniqueFd NewEventFd() {
        UniqueFd fd(::eventfd(0, EFD_CLOEXEC));
        if (!fd.valid()) {
            throw std::system_error(errno, std::generic_category(), "eventfd");
        }
        return fd;
    }

    // Made before the thread that uses it, and closed after it.
    UniqueFd wake_;
    // Its own stop request, at destruction, sets `wake_`; then it is joined.
    std::jthread thread_;
};

class Watch {
  public:
    Watch(DiscoverySession& session, const WatchSettings& settings, const WatchClock& clock,
          std::FILE* out, std::FILE* err)
        : session_(session),
          settings_(settings),
          clock_(clock),
          devices_(settings.format, out, clock.wallNow),
          err_(err) {
        if (settings.events || settings.textfile) {
            book_.emplace(settings.goneAfter);
            if (settings.inventory != nullptr) {
                heard_.assign(settings.inventory->size(), InventoryMark::kNotHeard);
            }
        }
    }

    // Until a stop request (true) or trouble that ends the watch (false).
    // `wake` ends every wait: it is requested for the stop, for a capture
    // that ended by itself and for a reader that went away (`readerGone`).
    bool Listen(const std::stop_token& wake, const std::stop_token& readerGone) {
        auto nextRequest = clock_.now() + settings_.interval;
        while (!wake.stop_requested()) {
            const auto now = clock_.now();
            if (now >= nextRequest) {
                std::vector<PresenceEntry> entries;
                if (book_ && !EndRound(entries)) {
                    return false;
                }
                if (!Resend()) {
                    return false;
                }
                TellUnreadable();
                WriteMetrics(entries);
                SaveCapture(false);
                // On time again after a late round (a suspended machine, a
                // stalled thread), rather than sending the missed ones in a
                // burst.
                nextRequest += settings_.interval;
                if (nextRequest <= now) {
                    nextRequest = now + settings_.interval;
                }
                continue;
            }
            // The append that takes the table past what was printed wakes
            // the wait; so do `wake` and the next request's time.
            session_.WaitForMoreThan(
                printed_, std::chrono::ceil<std::chrono::milliseconds>(nextRequest - now), wake);
            // Replies that came before the end count, whatever the end.
            if (!PrintNew()) {
                return false;
            }
        }
        // As with a write that found no reader, nobody is left to tell.
        if (readerGone.stop_requested()) {
            return false;
        }
        if (session_.captureLost().stop_requested()) {
            return CaptureEnded();
        }
        return true;
    }

    bool Start() {
        if (settings_.textfile) {
            RemoveLeftTemporaries(*settings_.textfile);
        }
        // The capture file is made the same way, beside its name.
        if (settings_.captureFile) {
            RemoveLeftTemporaries(*settings_.captureFile);
        }
        session_.Clear();
        if (book_) {
            book_->Clear();
            // Replies stamped from here on answer the first request.
            book_->StartRound(clock_.now());
        }
        const StartOutcome start = session_.StartDiscovery();
        if (start.code != kDiscoveryStarted) {
            PrintError(err_, session_.StartFailureCause());
            return false;
        }
        try {
            ReportAdaptersLeftOut(start.leftOut, err_);
            adapters_ = start.scanned;
        } catch (const std::bad_alloc&) {
            PrintError(err_, QStringLiteral("out of memory; the watch ends."));
            return false;
        }
        started_ = true;
        NoteRequest(start, true);
        return devices_.WriteHeader() || OutputFailed();
    }

    // The metrics once more, at the stop: the devices as they are, with no
    // verdict on a round that was cut short.
    void WriteFinalMetrics() {
        if (started_ && settings_.textfile) {
            try {
                const std::vector<PresenceEntry> entries = session_.PresenceFrom(0);
                CompareWithInventory(entries, false);
                WriteMetrics(entries);
            } catch (const std::bad_alloc&) {
                PrintError(err_,
                           QStringLiteral("out of memory; the metrics file was not written."));
            }
        }
    }

    // The capture file once more, after the stop, with every frame and the
    // count of those the recording had no room for; false, having said why,
    // when it could not be written. A watch that never started recorded
    // nothing worth a file.
    bool SaveFinalCapture() {
        if (settings_.recording == nullptr || !settings_.captureFile) {
            return true;
        }
        if (!started_) {
            PrintError(err_, QStringLiteral("nothing was recorded; %1 was not written.")
                                 .arg(QString::fromLocal8Bit(settings_.captureFile->c_str())));
            return true;
        }
        return SaveCapture(true);
    }

    // The devices that entered the table since the last look, and the
    // table's limit once it is reached. A full table takes no more entries
    // and so wakes no wait: its refusal is seen at the next wake or request.
    // A watch that keeps presence takes them with their presence: the book
    // learns each printed device, and with --events its line says "new".
    bool PrintNew() {
        try {
            std::vector<PresenceEntry> presence;
            std::vector<DeviceRow> rows;
            if (book_) {
                presence = session_.PresenceFrom(printed_);
                rows.reserve(presence.size());
                for (const PresenceEntry& entry : presence) {
                    rows.push_back(ToDeviceRow(entry.entry, adapters_));
                }
            } else {
                rows = ToDeviceRows(session_.EntriesFrom(printed_), adapters_);
            }
            if (!rows.empty()) {
                if (!WriteNew(rows, presence)) {
                    return OutputFailed();
                }
                printed_ += rows.size();
            }
        } catch (const std::bad_alloc&) {
            PrintError(err_, QStringLiteral("out of memory; the watch ends."));
            return false;
        }
        TellLimit();
        return true;
    }

    // Once: replies that could not be read were heard, and what to check.
    void TellUnreadable() {
        if (unreadableTold_) {
            return;
        }
        std::uint64_t count = 0;
        for (const UnreadableReplies& replies : session_.UnreadableCounts()) {
            count += replies.count;
        }
        if (count != 0) {
            unreadableTold_ = true;
            PrintError(err_, QStringLiteral("%1 replies could not be read and are left out: the "
                                            "discovery key is most likely wrong, or someone else "
                                            "answers. Check QUILLSCAN_DISCOVERY_KEY, "
                                            "QUILLSCAN_DISCOVERY_KEY_FILE or the stored key.")
                                 .arg(count));
        }
    }

  private:
    void TellLimit() {
        if (!limitTold_ && session_.limitReached()) {
            limitTold_ = true;
            PrintError(err_, QStringLiteral("the device table is full (%1 devices, see "
                                            "--max-devices): devices that answer for the first "
                                            "time are left out until gone devices are forgotten.")
                                 .arg(printed_));
        }
    }

    // With a textfile, the gone devices not heard for --forget-after leave
    // the table and the book, and `entries` (the table's presence, in table
    // order), so that the table has room for others.
    void ForgetSilent(std::vector<PresenceEntry>& entries,
                      std::chrono::steady_clock::time_point now) {
        if (!settings_.textfile) {
            return;
        }
        const std::chrono::steady_clock::time_point silentBefore = now - settings_.forgetAfter;
        const std::vector<PresenceBook::Device>& known = book_->devices();
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < known.size() && i < entries.size(); ++i) {
            if (known[i].gone && entries[i].lastSeen < silentBefore) {
                candidates.push_back(i);
            }
        }
        if (candidates.empty()) {
            return;
        }
        const std::vector<std::size_t> removed = session_.RemoveSilent(candidates, silentBefore);
        if (removed.empty()) {
            return;
        }
        book_->Forget(removed);
        std::size_t next = 0;
        auto nextRemoved = removed.begin();
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (nextRemoved != removed.end() && *nextRemoved == index) {
                ++nextRemoved;
                continue;
            }
            entries[next++] = std::move(entries[index]);
        }
        entries.resize(next);
        printed_ -= removed.size();
    }

    // Writes the new devices' `rows`, as "new" events with --events, and
    // hands their `presence` (empty without a book) to the book.
    bool WriteNew(const std::vector<DeviceRow>& rows, const std::vector<PresenceEntry>& presence) {
        if (!book_) {
            return devices_.Write(rows);
        }
        const WallTime wall = WallTimeNow();
        bool written = false;
        if (settings_.events) {
            QByteArray lines;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                lines += EventJsonLine(rows[i], wall.now, DeviceEvent::New,
                                       wall.Of(presence[i].lastSeen));
            }
            written = devices_.WriteLines(lines, rows.size());
        } else {
            written = devices_.Write(rows);
        }
        if (written) {
            book_->Add(presence, wall.now);
        }
        return written;
    }

    // The calendar time of a reading of the steady clock, through one pair
    // of readings taken together.
    struct WallTime {
        std::chrono::system_clock::time_point now;
        std::chrono::steady_clock::time_point steadyNow;
        [[nodiscard]] std::chrono::system_clock::time_point Of(
            std::chrono::steady_clock::time_point steady) const {
            return now - std::chrono::duration_cast<std::chrono::system_clock::duration>(steadyNow -
                                                                                         steady);
        }
    };
    [[nodiscard]] WallTime WallTimeNow() const { return {clock_.wallNow(), clock_.now()}; }

    // The end of a request round: the devices that entered the table are
    // printed, then the round's verdicts (gone, back, changed) with
    // --events. `entries` is left holding the table's presence, for the
    // metrics.
    bool EndRound(std::vector<PresenceEntry>& entries) {
        if (!PrintNew()) {
            return false;
        }
        try {
            const auto nextStart = clock_.now();
            entries = session_.PresenceFrom(0);
            const std::vector<PresenceBook::Event> events = book_->EndRound(entries, nextStart);
            // The round's lines first: they name devices by their index.
            const bool told = TellEvents(entries, events);
            ForgetSilent(entries, nextStart);
            ++rounds_;
            return told && CompareWithInventory(entries, true);
        } catch (const std::bad_alloc&) {
            PrintError(err_, QStringLiteral("out of memory; the watch ends."));
            return false;
        }
    }

    // With an inventory: compares the devices present in `entries` (the
    // table's presence, in the book's order) with it, keeps the metrics,
    // and at the end of a round (`roundEnded`) tells with --events the
    // inventory devices that went missing or came back; false when the
    // output failed. Throws std::bad_alloc when memory runs out.
    bool CompareWithInventory(const std::vector<PresenceEntry>& entries, bool roundEnded) {
        const Inventory* inventory = settings_.inventory;
        if (inventory == nullptr || !book_) {
            return true;
        }
        const std::vector<PresenceBook::Device>& known = book_->devices();
        std::vector<DeviceRow> rows;
        std::vector<std::size_t> places;  // each row's index in `entries`
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i < known.size() && known[i].gone) {
                continue;
            }
            rows.push_back(ToDeviceRow(entries[i].entry, adapters_));
            places.push_back(i);
        }
        const InventoryComparison comparison = quillscan::CompareWithInventory(*inventory, rows);
        const bool graceOver = rounds_ >= static_cast<std::size_t>(settings_.goneAfter);
        const WallTime wall = WallTimeNow();
        QByteArray lines;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::optional<InventoryVerdict>& verdict = comparison.replies[r];
            if (!verdict || !verdict->item) {
                continue;
            }
            InventoryMark& mark = heard_[*verdict->item];
            if (roundEnded && mark == InventoryMark::kToldMissing && settings_.events) {
                const std::size_t index = places[r];
                lines += InventoryEventJsonLine(
                    rows[r],
                    index < known.size() ? std::optional(known[index].firstSeen) : std::nullopt,
                    DeviceEvent::Back, wall.Of(entries[index].lastSeen), *inventory, *verdict);
            }
            mark = InventoryMark::kHeard;
        }
        InventoryMetrics metrics;
        metrics.counts = comparison.counts;
        metrics.counts.missing = 0;
        for (const std::size_t item : comparison.missing) {
            InventoryMark& mark = heard_[item];
            // A device never heard is given the first rounds to answer.
            if (mark != InventoryMark::kHeard && !graceOver) {
                continue;
            }
            ++metrics.counts.missing;
            metrics.missing.push_back({std::string(inventory->Text(item, kSerialNumberColumn)),
                                       std::string(inventory->Text(item, kMacColumn)),
                                       std::string(inventory->Text(item, kIpColumn)),
                                       std::string(inventory->Text(item, kLabelField))});
            if (roundEnded && mark == InventoryMark::kNotHeard) {
                mark = InventoryMark::kToldMissing;
                if (settings_.events) {
                    lines += InventoryEventJsonLine(
                        MissingDeviceRow(*inventory, item), std::nullopt, DeviceEvent::Missing,
                        std::nullopt, *inventory, {InventoryState::kMissing, item, 0});
                }
            }
        }
        inventoryMetrics_ = std::move(metrics);
        return lines.isEmpty() || devices_.WriteLines(lines, 0) || OutputFailed();
    }

    // With --events, the lines of a round's verdicts; false when the
    // output failed. Throws std::bad_alloc when memory runs out.
    bool TellEvents(const std::vector<PresenceEntry>& entries,
                    const std::vector<PresenceBook::Event>& events) {
        if (!settings_.events || events.empty()) {
            return true;
        }
        const WallTime wall = WallTimeNow();
        QByteArray lines;
        for (const PresenceBook::Event& event : events) {
            const PresenceEntry& entry = entries[event.index];
            lines += EventJsonLine(ToDeviceRow(entry.entry, adapters_),
                                   book_->devices()[event.index].firstSeen, event.event,
                                   wall.Of(entry.lastSeen));
        }
        return devices_.WriteLines(lines, 0) || OutputFailed();
    }

    // Notes whether this round's request went out, on each interface that
    // `round` scans: `sent` is the whole request's outcome.
    void NoteRequest(const StartOutcome& round, bool sent) {
        if (!settings_.textfile) {
            return;
        }
        std::vector<std::string> notSent;
        for (const AdapterStartFailure& failure : round.leftOut) {
            if (failure.problem == AdapterProblem::RequestNotSent) {
                notSent.push_back(failure.name);
            }
        }
        std::vector<std::string> names = notSent;
        for (const Adapter& adapter : round.scanned) {
            names.push_back(adapter.name);
        }
        const auto now = clock_.wallNow();
        for (MetricsInterface& known : interfaces_) {
            known.requestSent = false;
        }
        for (const std::string& name : names) {
            auto known = std::find_if(interfaces_.begin(), interfaces_.end(),
                                      [&name](const auto& i) { return i.name == name; });
            if (known == interfaces_.end()) {
                known = interfaces_.insert(interfaces_.end(), MetricsInterface{name, false, {}});
            }
            known->requestSent =
                sent && std::find(notSent.begin(), notSent.end(), name) == notSent.end();
            if (known->requestSent) {
                known->lastSuccess = now;
            }
        }
        // An interface the session no longer scans leaves the metrics.
        std::erase_if(interfaces_, [&names](const MetricsInterface& i) {
            return std::find(names.begin(), names.end(), i.name) == names.end();
        });
    }

    // Replaces the metrics file with `entries` (the table's presence); a
    // failure is said once for a run of them and ends nothing: the capture
    // and the output go on, and the file's age tells its reader.
    void WriteMetrics(const std::vector<PresenceEntry>& entries) {
        if (!settings_.textfile) {
            return;
        }
        std::optional<QString> failure;
        try {
            Metrics metrics;
            metrics.version = QUILLSCAN_VERSION;
            metrics.interfaces = interfaces_;
            metrics.unreadable = session_.UnreadableCounts();
            metrics.limitReached = session_.limitReached();
            metrics.inventory = inventoryMetrics_;
            metrics.devices.reserve(entries.size());
            const WallTime wall = WallTimeNow();
            const std::vector<PresenceBook::Device>& known = book_->devices();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const bool gone = i < known.size() && known[i].gone;
                const auto lastSeen = wall.Of(entries[i].lastSeen);
                if (gone && wall.now - lastSeen > settings_.forgetAfter) {
                    continue;
                }
                metrics.devices.push_back({&entries[i].entry, lastSeen, !gone});
            }
            failure = WriteTextfile(*settings_.textfile, metrics);
        } catch (const std::bad_alloc&) {
            failure = QStringLiteral("out of memory; the metrics file was not written.");
        }
        if (failure && !textfileFailing_) {
            PrintError(err_, *failure + QStringLiteral(" The watch goes on and tries again after "
                                                       "the next request."));
        }
        textfileFailing_ = failure.has_value();
    }

    // Replaces the capture file with the recording (always at the stop,
    // `final`). After a round, only when the recording holds frames the file
    // does not: a sixteenth more than the file holds, or any once the file
    // is kCaptureFileAge old. Each write is the whole file, so a watch that
    // adds a few frames a round to a large recording writes it every ten
    // minutes rather than every round. A full recording changes only its
    // count of the frames it dropped: that count waits for the stop. After
    // a round, a failure is said once for a run of them and ends nothing
    // (the next round tries again); at the stop it is said and gives false.
    bool SaveCapture(bool final) {
        if (settings_.recording == nullptr || !settings_.captureFile) {
            return true;
        }
        const CaptureRecordingSummary now = settings_.recording->Summary();
        if (now.droppedFrames != 0 && !captureFullTold_) {
            captureFullTold_ = true;
            PrintError(err_, QStringLiteral("the recording for %1 is full (%2 frames); it keeps "
                                            "those and counts the frames after them.")
                                 .arg(QString::fromLocal8Bit(settings_.captureFile->c_str()))
                                 .arg(now.frames));
        }
        if (!final && captureSaved_) {
            const std::size_t added = now.frames - captureSaved_->frames;
            const bool old = clock_.now() - captureSavedAt_ >= kCaptureFileAge;
            if (added == 0 || (added < captureSaved_->frames / 16 && !old)) {
                return true;
            }
        }
        const std::optional<CaptureFileError> error =
            SaveCaptureFile(*settings_.recording, *settings_.captureFile);
        if (!error) {
            captureSaved_ = now;
            captureSavedAt_ = clock_.now();
            captureFailing_ = false;
            return true;
        }
        if (final || !captureFailing_) {
            QString text =
                QString::fromStdString(DescribeCaptureFileError(*settings_.captureFile, *error));
            if (!final) {
                text +=
                    QStringLiteral(" The watch goes on and tries again after the next request.");
            }
            PrintError(err_, text);
        }
        captureFailing_ = true;
        return false;
    }

    bool Resend() {
        StartOutcome round;
        try {
            round = session_.ResendRequest();
        } catch (const std::bad_alloc&) {
            PrintError(err_, QStringLiteral("out of memory; the watch ends."));
            return false;
        }
        const int result = round.code;
        if (result != kCaptureNotRunning) {
            NoteRequest(round, result == kDiscoveryStarted);
        }
        // A resend opens the usable adapters that came up since: their
        // devices are told against them too.
        adapters_ = std::move(round.scanned);
        switch (result) {
            case kDiscoveryStarted:
                resendFailing_ = false;
                return true;
            case kCaptureNotRunning:
                return CaptureEnded();
            default:
                // The capture still runs and hears any reply; said once for
                // a run of failures, not every round.
                if (!resendFailing_) {
                    PrintError(err_, QStringLiteral("the discovery request could not be sent "
                                                    "again; the watch listens on and tries at "
                                                    "the next interval."));
                }
                resendFailing_ = true;
                return true;
        }
    }

    // False, having said why.
    bool CaptureEnded() {
        PrintError(err_,
                   QStringLiteral("the capture ended (has the interface gone?); the watch ends."));
        return false;
    }

    // False, having said why; a reader that went away needs no telling.
    bool OutputFailed() {
        if (devices_.error() != EPIPE) {
            PrintError(err_, QStringLiteral("the devices could not be written to standard output; "
                                            "the watch ends."));
        }
        return false;
    }

    DiscoverySession& session_;
    const WatchSettings& settings_;
    const WatchClock& clock_;
    DeviceStream devices_;
    std::FILE* err_;
    std::size_t printed_ = 0;
    // The adapters the watch captures on, read at the start and after every
    // request.
    std::vector<Adapter> adapters_;
    bool limitTold_ = false;
    bool unreadableTold_ = false;
    bool resendFailing_ = false;
    // With --events or --textfile only.
    std::optional<PresenceBook> book_;
    std::vector<MetricsInterface> interfaces_;
    // With --compare: what the watch knows of each inventory device, how
    // many rounds have ended, and the metrics of the last comparison.
    enum class InventoryMark : std::uint8_t { kNotHeard, kToldMissing, kHeard };
    std::vector<InventoryMark> heard_;
    std::size_t rounds_ = 0;
    std::optional<InventoryMetrics> inventoryMetrics_;
    bool textfileFailing_ = false;
    // With --save-capture: what the capture file last written holds.
    std::optional<CaptureRecordingSummary> captureSaved_;
    std::chrono::steady_clock::time_point captureSavedAt_{};
    bool captureFailing_ = false;
    bool captureFullTold_ = false;
    bool started_ = false;
};

}  // namespace

int RunWatch(DiscoverySession& session, const WatchSettings& settings, const WatchClock& clock,
             std::FILE* out, std::FILE* err, std::stop_token stop) {
    // Stopped before it began: nobody is left to read the answers.
    if (stop.stop_requested()) {
        return kExitSuccess;
    }
    // One stop ends every wait of the watch; the caller's stop, the
    // capture's own end and the reader's going away each request it.
    std::stop_source wake;
    const auto wakeUp = [&wake] { wake.request_stop(); };
    const std::stop_callback onStop(stop, wakeUp);
    const std::stop_callback onCaptureLost(session.captureLost(), wakeUp);
    std::stop_source readerGone;
    const std::stop_callback onReaderGone(readerGone.get_token(), wakeUp);
    std::optional<ReaderWatch> readerWatch;
    if (const int fd = ::fileno(out); HasReader(fd)) {
        try {
            readerWatch.emplace(fd, readerGone);
        } catch (const std::system_error&) {
            PrintError(err, QStringLiteral("the watch could not start watching standard output."));
            return kExitFailure;
        }
    }

    Watch watch(session, settings, clock, out, err);
    bool ok = watch.Start() && watch.Listen(wake.get_token(), readerGone.get_token());
    session.StopDiscovery();
    // Replies that came between the last look and the stop are in the
    // table, and count.
    if (ok) {
        ok = watch.PrintNew();
    }
    watch.TellUnreadable();
    watch.WriteFinalMetrics();
    // The capture has stopped: nothing is added to the recording any more.
    // The file asked for is missing or behind when it cannot be written.
    ok = watch.SaveFinalCapture() && ok;
    return ok ? kExitSuccess : kExitFailure;
}

}  // namespace quillscan::cli
