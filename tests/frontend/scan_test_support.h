// Fakes for driving the scan job in tests: a steady clock that moves only
// when the job pauses (so a 15-second scan takes milliseconds), the shared
// fake session (test_support/fake_session.h), and a view that records every
// request. The session and the view write to one log, so that a test sees
// the order of both.
#pragma once

#include <QString>

#include <algorithm>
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

#include "common/device_place.h"
#include "common/device_texts.h"
#include "common/discovery_session.h"
#include "common/scan_job.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"
#include "test_support/fake_session.h"

// Failure messages show texts, not the bytes of a QString object.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace quillscan::test {

using ScanTime = ScanClock::Clock;

// The session's calls and the view's requests, as readable lines.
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

// A device list with the window's six columns, and a log of every request.
// Each poll's rows arrive as one batch, as both front ends' views take them;
// the list shows what the window would show.
class RecordingView : public ScanView {
  public:
    static constexpr int kColumns = 6;  // the five device columns and "NOTE"
    struct Row {
        std::array<QString, kColumns> texts;
    };

    explicit RecordingView(ScanLog& log) : log_(log) {}

    // Runs after each request is recorded, with its log line.
    std::function<void(const std::string&)> onRequest;
    // How many of the rows offered to AddRows it adds, from the first on;
    // all when not set.
    std::function<std::size_t(std::size_t offered)> rowsAdded;

    std::vector<QString> statuses;
    bool refreshEnabled = true;
    std::vector<Row> rows;  // index 0 is the top row
    // The rows of each AddRows, as the job offered them.
    std::vector<std::vector<quillscan::DeviceRow>> batches;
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
    // Logged as "add" and the ip texts offered.
    std::size_t AddRows(std::vector<quillscan::DeviceRow> offered) override {
        const std::size_t added =
            rowsAdded ? std::min(rowsAdded(offered.size()), offered.size()) : offered.size();
        std::string line = "add";
        for (std::size_t i = 0; i < offered.size(); ++i) {
            line += " " + Utf8(offered[i].texts[kIpColumn]);
            if (i < added) {
                Row row;
                std::copy(offered[i].texts.begin(), offered[i].texts.end(), row.texts.begin());
                row.texts[kDeviceColumnCount] = NoteText(offered[i].place);
                rows.insert(rows.begin(), std::move(row));
            }
        }
        batches.push_back(std::move(offered));
        Record(line);
        return added;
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
