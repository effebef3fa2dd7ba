// Fakes for driving the scan job in tests: a steady clock that moves only
// when the job pauses (so a 15-second scan takes milliseconds), an engine
// over a real DeviceTable whose start and stop a test scripts, and a view
// that records every request. The engine and the view write to one log, so
// that a test sees the order of both.
#pragma once

#include <QString>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/device_texts.h"
#include "common/scan_job.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"

// Failure messages show texts, not the bytes of a QString object.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace quillscan::test {

using ScanTime = ScanClock::Clock;

// The engine's calls and the view's requests, as readable lines.
using ScanLog = std::vector<std::string>;

inline std::string Utf8(const QString& text) {
    return text.toStdString();
}

// Starts on a whole second, far from the clock's zero, so that whole
// seconds since the scan's start are whole seconds of the clock too.
class FakeScanClock {
  public:
    ScanClock clock() {
        return {[this] { return now_; },
                [this](ScanTime::duration pause, std::stop_token stop) {
                    sleeps_.push_back(pause);
                    now_ += pause;
                    if (onSleep_) {
                        onSleep_(now_ - origin_, stop);
                    }
                }};
    }
    void Advance(ScanTime::duration by) { now_ += by; }
    [[nodiscard]] ScanTime::duration elapsed() const { return now_ - origin_; }
    [[nodiscard]] const std::vector<ScanTime::duration>& sleeps() const { return sleeps_; }
    // Runs after each pause with the time since the origin.
    void OnSleep(std::function<void(ScanTime::duration, std::stop_token)> action) {
        onSleep_ = std::move(action);
    }
    void OnSleep(std::function<void(ScanTime::duration)> action) {
        onSleep_ = [action = std::move(action)](ScanTime::duration at, const std::stop_token&) {
            action(at);
        };
    }

  private:
    const ScanTime::time_point origin_ = ScanTime::time_point{} + std::chrono::hours(1000);
    ScanTime::time_point now_ = origin_;
    std::vector<ScanTime::duration> sleeps_;
    std::function<void(ScanTime::duration, std::stop_token)> onSleep_;
};

// The engine over a real table: Clear and SnapshotFrom reach the table, and
// the test decides what StartDiscovery and StopDiscovery do.
class FakeScanEngine final : public ScanEngine {
  public:
    FakeScanEngine(DeviceTable& table, ScanLog& log) : table_(table), log_(log) {}

    std::function<int()> onStart = [] { return kDiscoveryStarted; };
    std::function<void()> onStop;
    // Run before and after each copy; the first gets the copy's first index
    // and may throw std::bad_alloc.
    std::function<void(std::size_t)> beforeSnapshot;
    std::function<void()> afterSnapshot;
    QString cause = QStringLiteral("the cause, with what to do about it");

    int starts = 0;
    int stops = 0;
    std::size_t tableSizeAtStart = 0;

    void Clear() override {
        log_.emplace_back("engine Clear");
        table_.Clear();
    }
    int StartDiscovery() override {
        log_.emplace_back("engine StartDiscovery");
        ++starts;
        tableSizeAtStart = table_.Size();
        return onStart ? onStart() : kDiscoveryStarted;
    }
    std::vector<DeviceRecord> SnapshotFrom(std::size_t first) override {
        if (beforeSnapshot) {
            beforeSnapshot(first);
        }
        std::vector<DeviceRecord> copy = table_.SnapshotFrom(first);
        if (afterSnapshot) {
            afterSnapshot();
        }
        return copy;
    }
    void StopDiscovery() override {
        log_.emplace_back("engine StopDiscovery");
        ++stops;
        if (onStop) {
            onStop();
        }
    }
    [[nodiscard]] QString StartFailureCause() const override { return cause; }

  private:
    DeviceTable& table_;
    ScanLog& log_;
};

// A device list with the window's six columns, and a log of every request.
// AddRows keeps its default (insert at the top, then columns 1 to 4), so the
// rows show what a window built on the plain requests would show.
class RecordingView : public ScanView {
  public:
    static constexpr int kColumns = 6;  // the five device columns and "NOTE"
    struct Row {
        std::array<QString, kColumns> texts;
        std::array<int, kColumns> writes{};  // how often each column was set
    };

    explicit RecordingView(ScanLog& log) : log_(log) {}

    // Runs after each request is recorded, with its log line.
    std::function<void(const std::string&)> onRequest;

    std::vector<QString> statuses;
    bool refreshEnabled = true;
    std::vector<Row> rows;  // index 0 is the top row
    struct Poll {
        std::chrono::seconds secondsLeft;
        std::uint32_t shownCount;
    };
    std::vector<Poll> polls;
    int requests = 0;

    void SetStatusText(const QString& text) override {
        statuses.push_back(text);
        Record("status " + Utf8(text));
    }
    void SetRefreshEnabled(bool enabled) override {
        refreshEnabled = enabled;
        Record(enabled ? "refresh on" : "refresh off");
    }
    void DeleteAllRows() override {
        rows.clear();
        Record("delete all rows");
    }
    int InsertRow(const QString& ipText) override {
        Row row;
        row.texts[kIpColumn] = ipText;
        row.writes[kIpColumn] = 1;
        rows.insert(rows.begin(), row);
        Record("insert " + Utf8(ipText));
        return 0;
    }
    void SetRowText(int row, int column, const QString& text) override {
        if (row >= 0 && row < static_cast<int>(rows.size()) && column >= 0 && column < kColumns) {
            rows[static_cast<std::size_t>(row)].texts[static_cast<std::size_t>(column)] = text;
            ++rows[static_cast<std::size_t>(row)].writes[static_cast<std::size_t>(column)];
        }
        Record("text " + std::to_string(row) + " " + std::to_string(column) + " " + Utf8(text));
    }
    void ShowStartFailure(const QString& message, const QString& cause) override {
        Record("failure " + Utf8(message) + " | " + Utf8(cause));
    }
    void OnPoll(std::chrono::seconds secondsLeft, std::uint32_t shownCount) override {
        polls.push_back({secondsLeft, shownCount});
        Record("poll " + std::to_string(secondsLeft.count()) + " " + std::to_string(shownCount));
    }

    // The ip texts of the list, top row first.
    [[nodiscard]] std::vector<QString> Ips() const {
        std::vector<QString> ips;
        for (const Row& row : rows) {
            ips.push_back(row.texts[kIpColumn]);
        }
        return ips;
    }

  private:
    void Record(const std::string& line) {
        ++requests;
        log_.push_back(line);
        if (onRequest) {
            onRequest(line);
        }
    }

    ScanLog& log_;
};

}  // namespace quillscan::test
