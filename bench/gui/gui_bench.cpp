// gui_bench: many devices through the real scan job into the real window,
// offscreen. A fake session's table fills with N devices, either as one burst
// right after the start or as a steady stream over the listening period;
// the bench prints how long the window took to list (and paint) the last
// row and the longest stall of the window thread's event loop, measured by
// a 1 ms heartbeat timer. Goal: every device listed, no stall over 50 ms.
//
//   gui_bench [--quick]      --quick: 10,000 devices only
#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/key_store.h"
#include "common/scan_job.h"
#include "gui/prompter.h"
#include "gui/quillscan_dlg.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"
#include "test_support/fake_session.h"

namespace quillscan::gui {
namespace {

using BenchClock = std::chrono::steady_clock;

double Ms(BenchClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

template <std::size_t N>
void Fill(std::array<char, N>& field, const std::string& text) {
    field.fill('\0');
    std::copy_n(text.begin(), std::min(text.size(), N - 1), field.begin());
}

DeviceRecord Device(std::size_t number) {
    DeviceRecord record;
    Fill(record.ip, "10." + std::to_string(number >> 16) + "." +
                        std::to_string((number >> 8) & 0xFF) + "." + std::to_string(number & 0xFF));
    char mac[13];
    std::snprintf(mac, sizeof mac, "0251%08zX", number);
    Fill(record.mac, mac);
    Fill(record.deviceType, number % 2 == 0 ? "UZ-200" : "UZ-300 Pro");
    Fill(record.osVersion, "V3.0." + std::to_string(number % 10));
    char serial[16];
    std::snprintf(serial, sizeof serial, "UZ%010zu", number);
    Fill(record.serialNumber, serial);
    return record;
}

enum class Arrival { Burst, Stream };

// The tests' fake session over its own table, filled by a thread of its
// own the way the capture worker fills it.
class BenchSession final : public quillscan::test::FakeSession {
  public:
    BenchSession(std::size_t devices, Arrival arrival, BenchClock::duration spread)
        : devices_(devices), arrival_(arrival), spread_(spread) {
        onStart = [this] {
            started_ = BenchClock::now();
            feeder_ = std::jthread([this](std::stop_token stop) { Feed(stop); });
            return kDiscoveryStarted;
        };
        onStop = [this] {
            if (feeder_.joinable()) {
                feeder_.request_stop();
                feeder_.join();
            }
        };
    }
    ~BenchSession() override { StopDiscovery(); }
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    // Later scans of the same window find nobody.
    void Silence() { devices_ = 0; }

    [[nodiscard]] BenchClock::time_point started() const { return started_; }
    [[nodiscard]] std::optional<BenchClock::time_point> lastAdded() const {
        const std::scoped_lock guard(lock_);
        return lastAdded_;
    }

  private:
    void Feed(const std::stop_token& stop) {
        std::mutex pacing;
        std::condition_variable_any never;
        for (std::size_t n = 1; n <= devices_ && !stop.stop_requested(); ++n) {
            if (arrival_ == Arrival::Stream) {
                const auto due =
                    started_ + spread_ * static_cast<long>(n) / static_cast<long>(devices_);
                std::unique_lock guard(pacing);
                never.wait_until(guard, stop, due, [] { return false; });
            }
            table.AddIfNew(Device(n));
            if (n == devices_) {
                const std::scoped_lock guard(lock_);
                lastAdded_ = BenchClock::now();
            }
        }
    }

    std::size_t devices_;
    Arrival arrival_;
    BenchClock::duration spread_;
    BenchClock::time_point started_{};
    mutable std::mutex lock_;
    std::optional<BenchClock::time_point> lastAdded_;
    std::jthread feeder_;
};

class SilentPrompter final : public Prompter {
  public:
    void Warn(QWidget*, const QString& text, const QString& informativeText) override {
        std::fprintf(stderr, "gui_bench: unexpected box: %s %s\n", qPrintable(text),
                     qPrintable(informativeText));
    }
    int Run(QDialog&) override { return 0; }
};

// The longest gap between two beats of a 1 ms timer on the window thread.
class Heartbeat {
  public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = BenchClock::now();
            if (last_) {
                longest_ = std::max(longest_, now - *last_);
            }
            last_ = now;
        });
        timer_.start();
    }
    void Reset() {
        last_.reset();
        longest_ = {};
    }
    [[nodiscard]] BenchClock::duration longest() const { return longest_; }

  private:
    QTimer timer_;
    std::optional<BenchClock::time_point> last_;
    BenchClock::duration longest_{};
};

// Notes the first paint of the list after the last row was listed.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QWidget& viewport) { viewport.installEventFilter(this); }
    void Arm() { armed_ = true; }
    [[nodiscard]] std::optional<BenchClock::time_point> painted() const { return painted_; }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (armed_ && !painted_ && event->type() == QEvent::Paint) {
            painted_ = BenchClock::now();
        }
        return false;
    }

  private:
    bool armed_ = false;
    std::optional<BenchClock::time_point> painted_;
};

// Runs the event loop until `done` holds or `limit` passes. The loop sleeps
// while it has nothing to do (a timer wakes it to test `done`), so that the
// bench itself takes no processor time from the scan.
template <typename Condition>
bool RunUntil(Condition done, std::chrono::seconds limit) {
    const auto deadline = BenchClock::now() + limit;
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (BenchClock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Figures {
    bool allListed = false;
    double listedAfterStartMs = 0;  // from StartDiscovery to the last row in the list
    double listedAfterLastMs = 0;   // from the last device entering the table to its row
    double paintedAfterLastMs = 0;  // ... to the first paint of the list after it
    double longestStallMs = 0;
    double refreshStallMs = 0;  // the next scan deleting all rows
    double copyMs = 0;          // Ctrl+A, Ctrl+C over all rows
};

Figures RunScenario(std::size_t devices, Arrival arrival, const KeyStore& keys) {
    // The stream ends a second before the listening period, so that its last
    // device can still be listed.
    BenchSession session(devices, arrival, std::chrono::seconds(14));
    SilentPrompter prompter;
    Heartbeat heartbeat;
    CQuillscanDlg window(session, prompter, keys);
    PaintWatch paints(*window.deviceList()->viewport());
    std::optional<BenchClock::time_point> listed;
    QObject::connect(window.deviceList()->model(), &QAbstractItemModel::rowsInserted, &window, [&] {
        if (!listed &&
            static_cast<std::size_t>(window.deviceList()->model()->rowCount()) == devices) {
            listed = BenchClock::now();
            paints.Arm();
        }
    });
    window.show();
    heartbeat.Reset();

    Figures figures;
    const QString total = QStringLiteral("Total:  %1").arg(devices);
    const bool ended =
        RunUntil([&] { return window.statusLabel()->text() == total; }, std::chrono::seconds(40));
    RunUntil([&] { return paints.painted().has_value(); }, std::chrono::seconds(5));
    figures.longestStallMs = Ms(heartbeat.longest());
    figures.allListed =
        ended && listed && static_cast<std::size_t>(window.devices().rowCount()) == devices;
    if (listed) {
        figures.listedAfterStartMs = Ms(*listed - session.started());
        if (const auto last = session.lastAdded()) {
            figures.listedAfterLastMs = Ms(*listed - *last);
            if (paints.painted()) {
                figures.paintedAfterLastMs = Ms(*paints.painted() - *last);
            }
        }
    }

    const auto copyStart = BenchClock::now();
    window.deviceList()->selectAll();
    QGuiApplication::clipboard()->setText(window.SelectedRowsText());
    figures.copyMs = Ms(BenchClock::now() - copyStart);

    // The next scan begins by deleting every row.
    RunUntil([&] { return window.refreshButton()->isEnabled() && !window.scanRunning(); },
             std::chrono::seconds(5));
    session.Silence();
    heartbeat.Reset();
    window.refreshButton()->click();
    RunUntil([&] { return window.devices().rowCount() == 0; }, std::chrono::seconds(5));
    RunUntil(
        [&] { return window.statusLabel()->text().startsWith(QStringLiteral("Loading... left")); },
        std::chrono::seconds(5));
    figures.refreshStallMs = Ms(heartbeat.longest());
    window.close();
    return figures;
}

}  // namespace
}  // namespace quillscan::gui

int main(int argc, char* argv[]) {
    using namespace quillscan::gui;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const QApplication application(argc, argv);
    const bool quick = QCoreApplication::arguments().contains(QStringLiteral("--quick"));
    QTemporaryDir settings;
    const quillscan::KeyStore keys(settings.filePath(QStringLiteral("Quillscan.conf")));

    // The stalls that the machine causes by itself: the heartbeat on an idle
    // window thread.
    {
        Heartbeat idle;
        RunUntil([] { return false; }, std::chrono::seconds(3));
        double load[3] = {};
        if (getloadavg(load, 3) != 3) {
            load[0] = -1;
        }
        std::printf("idle event loop: longest gap %.1f ms over 3 s; load average %.2f\n",
                    Ms(idle.longest()), load[0]);
    }

    std::printf("%-7s %-6s %-6s %10s %11s %11s %7s %8s %7s\n", "devices", "kind", "listed",
                "start->all", "last->row", "last->paint", "stall", "refresh", "copy");
    std::printf("%-7s %-6s %-6s %10s %11s %11s %7s %8s %7s\n", "", "", "", "ms", "ms", "ms", "ms",
                "ms", "ms");
    bool goalMet = true;
    std::vector<std::size_t> counts{10'000};
    if (!quick) {
        counts.push_back(50'000);
    }
    for (const std::size_t devices : counts) {
        for (const Arrival arrival : {Arrival::Burst, Arrival::Stream}) {
            const Figures f = RunScenario(devices, arrival, keys);
            std::printf("%-7zu %-6s %-6s %10.1f %11.1f %11.1f %7.1f %8.1f %7.1f\n", devices,
                        arrival == Arrival::Burst ? "burst" : "stream", f.allListed ? "all" : "NO",
                        f.listedAfterStartMs, f.listedAfterLastMs, f.paintedAfterLastMs,
                        f.longestStallMs, f.refreshStallMs, f.copyMs);
            std::fflush(stdout);
            goalMet = goalMet && f.allListed && f.longestStallMs <= 50 && f.refreshStallMs <= 50;
        }
    }
    std::printf("goal (every device listed, no stall over 50 ms): %s\n",
                goalMet ? "met" : "MISSED");
    return goalMet ? 0 : 1;
}
