#include "common/scan_job.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "quillscan/capture_link.h"

namespace quillscan {

namespace {

std::int64_t WholeSeconds(ScanClock::Clock::time_point reading) {
    return std::chrono::floor<std::chrono::seconds>(reading.time_since_epoch()).count();
}

// Texts are made where memory may run out; a text that cannot be made is
// not shown, and the scan goes on.
template <typename Make>
std::optional<QString> TextOrNothing(Make make) noexcept {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::int64_t Clamped(std::int64_t value) {
    return std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max());
}

// A status text with its numbers, from the format in the window's language.
// A translation keeps the format's conversions, in their order.
template <typename... Values>
std::optional<QString> FormattedText(const char* format, Values... values) noexcept {
    return TextOrNothing([&] {
        return QString::asprintf(ScanJobText(format).toUtf8().constData(),
                                 static_cast<int>(Clamped(values))...);
    });
}

// The total at the end of a scan, with the unreadable rows among it when
// there are any.
std::optional<QString> TotalText(std::uint32_t shown, std::uint32_t unreadable) noexcept {
    if (unreadable == 0) {
        return FormattedText(kTotalFormat, std::int64_t{shown});
    }
    return FormattedText(kTotalWithUnreadableFormat, std::int64_t{shown}, std::int64_t{unreadable});
}

}  // namespace

void ScanView::OnStarted(const StartOutcome& /*start*/) {}

void ScanView::OnPoll(std::chrono::seconds /*secondsLeft*/, std::uint32_t /*shownCount*/) {}

ScanClock ScanClock::System() {
    return {
        [] { return Clock::now(); },
        [](Clock::duration pause, std::stop_token stop) {
            std::mutex lock;
            std::condition_variable_any wake;
            std::unique_lock held(lock);
            wake.wait_for(held, stop, pause, [] { return false; });
        },
    };
}

ScanClock ScanClock::CountingFromNow() {
    ScanClock clock = System();
    clock.now = [origin = Clock::now()] { return Clock::time_point{} + (Clock::now() - origin); };
    return clock;
}

ScanJob::ScanJob(DiscoverySession& session, ScanView& view, ScanClock clock,
                 std::chrono::seconds period)
    : session_(session), view_(view), clock_(std::move(clock)), period_(period) {}

ScanSummary ScanJob::Run(std::stop_token stop) {
    // Once a stop was requested the view may be gone: nothing more is asked
    // of it.
    const auto ask = [&stop](auto&& request) {
        if (!stop.stop_requested()) {
            request();
        }
    };
    const auto showStatus = [&ask, this](const std::optional<QString>& text) {
        if (text) {
            ask([&] { view_.SetStatusText(*text); });
        }
    };

    ScanSummary summary;

    showStatus(TextOrNothing([] { return ScanJobText(kLoadingText); }));
    ask([this] { view_.SetRefreshEnabled(false); });
    shownCount_ = 0;
    unreadableCount_ = 0;
    adapters_.clear();
    session_.Clear();
    ask([this] { view_.DeleteAllRows(); });

    const std::int64_t start = WholeSeconds(clock_.now());
    const std::int64_t period = period_.count();
    // A scan stopped this early sends no request: nobody is left to list
    // the answers.
    const bool stoppedBeforeStart = stop.stop_requested();
    if (!stoppedBeforeStart) {
        summary.start = session_.StartDiscovery();
        ask([&] { view_.OnStarted(summary.start); });
    }

    bool polled = false;
    bool discoveryStopped = false;
    if (stoppedBeforeStart) {
        // Straight to the end steps.
    } else if (summary.start.code == kDiscoveryStarted) {
        try {
            adapters_ = summary.start.scanned;
        } catch (const std::bad_alloc&) {
            // The devices are listed all the same, without their subnet.
            adapters_.clear();
        }
        // The reading taken before each pause decides whether another poll
        // follows it, and is the one that poll counts down from.
        for (std::int64_t now = WholeSeconds(clock_.now());
             now - start < period && !stop.stop_requested();) {
            Poll(start + period - now, stop);
            polled = true;
            now = WholeSeconds(clock_.now());
            clock_.sleepFor(kPollInterval, stop);
        }
    } else {
        const std::optional<QString> message =
            TextOrNothing([] { return ScanJobText(kStartFailureMessage); });
        const std::optional<QString> cause =
            TextOrNothing([this] { return session_.StartFailureCause(); });
        // A start that failed late (the request not sent) leaves its capture
        // running; it ends before the message, which may stay open for long.
        session_.StopDiscovery();
        discoveryStopped = true;
        if (message) {
            ask([&] { view_.ShowStartFailure(*message, cause.value_or(QString())); });
        }
    }

    if (!discoveryStopped) {
        session_.StopDiscovery();
    }
    // Replies that came after the last poll, up to the stop, are listed
    // too, and counted in the total.
    if (polled && !stop.stop_requested()) {
        AddNewRows(CopyNewRows(), stop);
    }
    summary.shownCount = shownCount_;
    summary.unreadableCount = unreadableCount_;
    summary.stopped = stop.stop_requested();
    if (!stoppedBeforeStart && summary.start.code != kDiscoveryStarted) {
        showStatus(TextOrNothing([] { return ScanJobText(kNotStartedText); }));
    } else {
        showStatus(TotalText(shownCount_, unreadableCount_));
    }
    ask([this] { view_.SetRefreshEnabled(true); });
    return summary;
}

std::vector<DeviceRow> ScanJob::CopyNewRows() {
    // Between two Clear calls the table only grows at its end, so the
    // entries from shownCount on are exactly the ones not listed yet.
    std::vector<DeviceRow> rows;
    try {
        rows = ToDeviceRows(session_.EntriesFrom(shownCount_), adapters_);
    } catch (const std::bad_alloc&) {
        // This poll lists nothing new; the next one copies the same entries
        // again.
        rows.clear();
    }
    return rows;
}

void ScanJob::AddNewRows(std::vector<DeviceRow> rows, const std::stop_token& stop) {
    if (!rows.empty() && !stop.stop_requested()) {
        // Rows that the view could not add are copied again at the next
        // poll.
        const std::size_t offered = rows.size();
        std::vector<std::uint32_t> unreadableBefore;  // unreadable rows before each
        std::uint32_t unreadable = 0;
        try {
            unreadableBefore.reserve(offered + 1);
            for (const DeviceRow& row : rows) {
                unreadableBefore.push_back(unreadable);
                unreadable += row.readable ? 0 : 1;
            }
            unreadableBefore.push_back(unreadable);
        } catch (const std::bad_alloc&) {
            return;  // offered again at the next poll
        }
        // In pieces of at most kMaxRowsPerAdd rows, oldest first; a piece
        // the view could not add wholly ends the poll's adding.
        for (std::size_t start = 0; start < offered && !stop.stop_requested();) {
            const std::size_t end = std::min(offered, start + kMaxRowsPerAdd);
            std::vector<DeviceRow> piece;
            if (start == 0 && end == offered) {
                piece = std::move(rows);
            } else {
                try {
                    piece.assign(
                        std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(start)),
                        std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
                } catch (const std::bad_alloc&) {
                    return;  // offered again at the next poll
                }
            }
            const std::size_t added = std::min(view_.AddRows(std::move(piece)), end - start);
            shownCount_ += static_cast<std::uint32_t>(added);
            unreadableCount_ += unreadableBefore[start + added] - unreadableBefore[start];
            if (added < end - start) {
                return;
            }
            start = end;
        }
    }
}

void ScanJob::Poll(std::int64_t secondsLeft, const std::stop_token& stop) {
    std::vector<DeviceRow> rows = CopyNewRows();
    if (const std::optional<QString> countdown = FormattedText(kCountdownFormat, secondsLeft);
        countdown && !stop.stop_requested()) {
        view_.SetStatusText(*countdown);
    }
    AddNewRows(std::move(rows), stop);
    if (!stop.stop_requested()) {
        view_.OnPoll(std::chrono::seconds(secondsLeft), shownCount_);
    }
}

}  // namespace quillscan
