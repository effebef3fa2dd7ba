// gui_bench: many devices through the real scan job into the real window,
// offscreen. A fake session's table fills with N devices, either as one burst
// right after the start or as a steady stream over the listening period;
// the bench prints how long the window took to list (and paint) the last
// row and the longest stall of the window thread's event loop, measured by
// a 1 ms heartbeat timer; each run once in arrival order and once sorted by
// IP with a filter on, both set before the scan. At 50,000 rows it times a
// keystroke in the filter and a click on a heading to the repainted list,
// and gives the window's resident memory per row. Goal: every device that
// matches listed, no stall over 16 ms (one frame at 60 Hz); a keystroke
// within 50 ms, a heading click within 100 ms.
//
//   gui_bench [--quick] [--insert-places N]
//   gui_bench --memory | --memory-sorted | --insert-compare
//     --quick: 10,000 devices only
//     --memory, --memory-sorted: only the resident memory of 50,000 rows
//       (the window's and the fake session's table), in arrival order or
//       sorted by SN
//     --insert-compare: new rows into a sorted list, as insertions and as a
//       layout change
//     --insert-places N: the model's SetMaxInsertPlaces, to compare
//       insertions with layout changes
#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFile>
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
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/device_filter.h"
#include "common/device_order.h"
#include "common/device_place.h"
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
    // Devices answer in no order of their addresses: the address is the
    // number scrambled (an odd factor is one-to-one modulo 2^16), so that a
    // poll's rows land all over a list sorted by IP.
    const std::size_t address = (number & ~std::size_t{0xFFFF}) | ((number * 40503) & 0xFFFF);
    Fill(record.ip, "10." + std::to_string(address >> 16) + "." +
                        std::to_string((address >> 8) & 0xFF) + "." +
                        std::to_string(address & 0xFF));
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
// The longest gap between two beats of a 1 ms timer on the window thread,
// and the most processor time the thread used within one gap: that is the
// window's own work between two turns of its event loop, what a gap would
// be on an idle machine; the rest of a gap is time the thread was ready but
// waited for a core, which the machine's load decides.
class Heartbeat {
  public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = BenchClock::now();
            const double busy = ThreadCpuMs();
            if (last_) {
                longest_ = std::max(longest_, now - *last_);
                busiestMs_ = std::max(busiestMs_, busy - lastBusyMs_);
            }
            last_ = now;
            lastBusyMs_ = busy;
        });
        timer_.start();
    }
    void Reset() {
        last_.reset();
        longest_ = {};
        busiestMs_ = 0;
    }
    [[nodiscard]] BenchClock::duration longest() const { return longest_; }
    [[nodiscard]] double busiestMs() const { return busiestMs_; }

  private:
    static double ThreadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    QTimer timer_;
    std::optional<BenchClock::time_point> last_;
    BenchClock::duration longest_{};
    double lastBusyMs_ = 0;
    double busiestMs_ = 0;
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
bool RunUntil(Condition done, std::chrono::milliseconds limit) {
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

// The resident memory of this process, in bytes (VmRSS).
std::size_t ResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toULongLong() * 1024;
        }
    }
    return 0;
}

// How many of the bench's first `devices` devices `filter` matches.
std::size_t Matching(std::size_t devices, const QString& filter) {
    const DeviceFilter matching(filter);
    std::size_t count = 0;
    for (std::size_t n = 1; n <= devices; ++n) {
        const DeviceRecord record = Device(n);
        count += matching.Matches(ToDeviceRows(std::span(&record, 1)).front()) ? 1 : 0;
    }
    return count;
}

// How the list is set before the scan.
struct ListSetup {
    const char* name;
    SortOrder order;
    QString filter;
};

struct Interaction {
    std::string what;
    int shown = 0;
    double modelMs = 0;    // the model's own work
    double paintedMs = 0;  // to the next paint of the list
};

// Time from a change of the model to the next paint of the list.
Interaction Time(const std::string& what, CQuillscanDlg& window, DeviceListModel& model,
                 const std::function<void()>& change) {
    PaintWatch paints(*window.deviceList()->viewport());
    paints.Arm();
    Interaction timed{what};
    const auto start = BenchClock::now();
    change();
    timed.modelMs = Ms(BenchClock::now() - start);
    RunUntil([&] { return paints.painted().has_value(); }, std::chrono::seconds(5));
    timed.paintedMs = paints.painted() ? Ms(*paints.painted() - start) : -1;
    timed.shown = model.rowCount();
    return timed;
}

// A keystroke in the filter and a click on a heading, each as the window
// hands it to the model.
std::vector<Interaction> Interact(CQuillscanDlg& window, DeviceListModel& model) {
    std::vector<Interaction> timed;
    const auto filter = [&](const std::string& what, const QString& text) {
        timed.push_back(Time(what, window, model, [&] { model.SetFilterText(text); }));
    };
    const auto sort = [&](const std::string& what, SortOrder order) {
        timed.push_back(Time(what, window, model, [&] { model.SetSortOrder(order); }));
    };
    filter("filter \"10.0\"", QStringLiteral("10.0"));
    filter("filter \"10.0.1\" (narrows)", QStringLiteral("10.0.1"));
    filter("filter \"10.0\" (widens)", QStringLiteral("10.0"));
    filter("filter \"uz-300\"", QStringLiteral("uz-300"));
    filter("filter \"10.0.128.0/17\"", QStringLiteral("10.0.128.0/17"));
    filter("filter cleared", QString());
    sort("heading IP", {SortColumn::kIp, false});
    sort("heading IP again (desc)", {SortColumn::kIp, true});
    sort("heading SN", {SortColumn::kSerialNumber, false});
    sort("heading OS-VER", {SortColumn::kOsVersion, false});
    sort("heading MAC", {SortColumn::kMac, false});
    sort("arrival order", {});
    // A keystroke while sorted.
    sort("heading IP", {SortColumn::kIp, false});
    filter("filter \"10.0\", sorted", QStringLiteral("10.0"));
    filter("filter \"10.0.1\", sorted", QStringLiteral("10.0.1"));
    filter("filter cleared, sorted", QString());
    return timed;
}

struct Figures {
    bool allListed = false;
    std::size_t expected = 0;       // the devices the filter matches
    double listedAfterStartMs = 0;  // from StartDiscovery to the last row in the list
    double listedAfterLastMs = 0;   // from the last device entering the table to its row
    double paintedAfterLastMs = 0;  // ... to the first paint of the list after it
    double longestStallMs = 0;
    double busiestMs = 0;       // the window thread's most processor time within one gap
    double refreshStallMs = 0;  // the next scan deleting all rows
    double copyMs = 0;          // Ctrl+A, Ctrl+C over all rows
    double residentPerRow = 0;  // bytes of VmRSS the listed scan added, per device
    std::vector<Interaction> interactions;
};

Figures RunScenario(std::size_t devices, Arrival arrival, const ListSetup& setup,
                    std::optional<std::size_t> insertPlaces, bool interact, const KeyStore& keys) {
    // The stream ends a second before the listening period, so that its last
    // device can still be listed.
    BenchSession session(devices, arrival, std::chrono::seconds(14));
    SilentPrompter prompter;
    Heartbeat heartbeat;
    CQuillscanDlg window(session, prompter, keys);
    // The window's own model; the bench sets its order and filter as the
    // window's controls would.
    auto& model = *static_cast<DeviceListModel*>(window.deviceList()->model());
    model.SetSortOrder(setup.order);
    model.SetFilterText(setup.filter);
    if (insertPlaces) {
        model.SetMaxInsertPlaces(*insertPlaces);
    }
    Figures figures;
    figures.expected = Matching(devices, setup.filter);
    PaintWatch paints(*window.deviceList()->viewport());
    std::optional<BenchClock::time_point> listed;
    const auto noteListed = [&] {
        if (!listed && static_cast<std::size_t>(model.TotalCount()) == devices &&
            static_cast<std::size_t>(model.rowCount()) == figures.expected) {
            listed = BenchClock::now();
            paints.Arm();
        }
    };
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &window, noteListed);
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, &window, noteListed);
    QObject::connect(&model, &QAbstractItemModel::modelReset, &window, noteListed);
    const std::size_t residentBefore = ResidentBytes();
    window.show();
    heartbeat.Reset();

    // The scan has ended once every row is in and "Refresh" is back; the
    // status then gives the total, or with a filter the shown rows of all.
    // A filtered list's last rows may all be hidden: the model then tells
    // its views nothing, and only the counts show that the scan listed them.
    const bool ended = RunUntil(
        [&] {
            noteListed();
            return listed && window.refreshButton()->isEnabled() && !window.scanRunning();
        },
        std::chrono::seconds(40));
    RunUntil([&] { return paints.painted().has_value(); }, std::chrono::seconds(5));
    figures.longestStallMs = Ms(heartbeat.longest());
    figures.busiestMs = heartbeat.busiestMs();
    figures.residentPerRow =
        (static_cast<double>(ResidentBytes()) - static_cast<double>(residentBefore)) /
        static_cast<double>(devices);
    figures.allListed = ended && listed &&
                        static_cast<std::size_t>(window.devices().rowCount()) == figures.expected &&
                        static_cast<std::size_t>(window.devices().TotalCount()) == devices;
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
    window.deviceList()->clearSelection();
    if (interact) {
        figures.interactions = Interact(window, model);
    }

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
    using namespace quillscan;
    using namespace quillscan::gui;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    std::optional<std::size_t> insertPlaces;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--insert-places"));
        at >= 0 && at + 1 < arguments.size()) {
        insertPlaces = arguments[at + 1].toULongLong();
    }
    QTemporaryDir settings;
    const KeyStore keys(settings.filePath(QStringLiteral("Quillscan.conf")));

    if (arguments.contains(QStringLiteral("--insert-compare"))) {
        // One piece of new rows into a list sorted by IP, shown in a table
        // view, told as one insertion per place or as one layout change.
        std::printf("%-8s %-7s %-8s %12s %12s\n", "listed", "new", "places", "insertions",
                    "layout");
        for (const std::size_t listed : {std::size_t{10'000}, std::size_t{46'000}}) {
            for (const std::size_t added :
                 {std::size_t{16}, std::size_t{360}, std::size_t{4'096}}) {
                double ms[2] = {};
                std::size_t places = 0;
                for (const int mode : {0, 1}) {
                    DeviceListModel model;
                    QTableView view;
                    view.setModel(&model);
                    view.resize(680, 390);
                    view.show();
                    model.SetSortOrder({SortColumn::kIp, false});
                    model.SetMaxInsertPlaces(mode == 0 ? std::size_t{1} << 30 : 0);
                    std::vector<DeviceRecord> records;
                    for (std::size_t n = 1; n <= listed + added; ++n) {
                        records.push_back(Device(n));
                    }
                    std::vector<DeviceRow> rows = ToDeviceRows(records);
                    std::vector<DeviceRow> later(rows.begin() + static_cast<std::ptrdiff_t>(listed),
                                                 rows.end());
                    rows.resize(listed);
                    model.AddRows(std::move(rows));
                    view.selectRow(listed / 2);
                    RunUntil([] { return false; }, std::chrono::milliseconds(100));
                    std::size_t inserts = 0;
                    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                                     [&inserts] { ++inserts; });
                    const auto start = BenchClock::now();
                    model.AddRows(std::move(later));
                    QCoreApplication::processEvents();
                    ms[mode] = Ms(BenchClock::now() - start);
                    places = std::max(places, inserts);
                }
                std::printf("%-8zu %-7zu %-8zu %9.1f ms %9.1f ms\n", listed, added, places, ms[0],
                            ms[1]);
            }
        }
        return 0;
    }

    const bool memory = arguments.contains(QStringLiteral("--memory"));
    const bool memorySorted = arguments.contains(QStringLiteral("--memory-sorted"));
    if (memory || memorySorted) {
        // Alone in a fresh process, so that no earlier run's freed memory
        // hides what the rows take.
        const ListSetup setup =
            memory ? ListSetup{"arrival order", {}, {}}
                   : ListSetup{"sorted by SN", {SortColumn::kSerialNumber, false}, {}};
        const Figures f = RunScenario(50'000, Arrival::Burst, setup, insertPlaces, false, keys);
        std::printf("50000 devices, %s: listed %s, resident memory %.0f bytes per device\n",
                    setup.name, f.allListed ? "all" : "NO", f.residentPerRow);
        return 0;
    }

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

    const std::vector<ListSetup> setups{
        {"arrival", {}, {}},
        {"ip+filter", {SortColumn::kIp, false}, QStringLiteral("uz-300")},
        // Text keys cost the most to compute.
        {"sn", {SortColumn::kSerialNumber, true}, {}},
    };
    std::printf("%-7s %-6s %-9s %-6s %6s %10s %11s %11s %7s %7s %8s %7s %8s\n", "devices", "kind",
                "list", "listed", "shown", "start->all", "last->row", "last->paint", "stall",
                "busy", "refresh", "copy", "rss/row");
    std::printf("%-7s %-6s %-9s %-6s %6s %10s %11s %11s %7s %7s %8s %7s %8s\n", "", "", "", "", "",
                "ms", "ms", "ms", "ms", "ms", "ms", "ms", "bytes");
    bool goalMet = true;
    std::vector<std::size_t> counts{10'000};
    if (!quick) {
        counts.push_back(50'000);
    }
    std::vector<Interaction> interactions;
    for (const std::size_t devices : counts) {
        for (const ListSetup& setup : setups) {
            for (const Arrival arrival : {Arrival::Burst, Arrival::Stream}) {
                const bool interact = devices == counts.back() && arrival == Arrival::Burst &&
                                      setup.order == SortOrder{};
                Figures f = RunScenario(devices, arrival, setup, insertPlaces, interact, keys);
                std::printf(
                    "%-7zu %-6s %-9s %-6s %6zu %10.1f %11.1f %11.1f %7.1f %7.1f %8.1f %7.1f "
                    "%8.0f\n",
                    devices, arrival == Arrival::Burst ? "burst" : "stream", setup.name,
                    f.allListed ? "all" : "NO", f.expected, f.listedAfterStartMs,
                    f.listedAfterLastMs, f.paintedAfterLastMs, f.longestStallMs, f.busiestMs,
                    f.refreshStallMs, f.copyMs, f.residentPerRow);
                std::fflush(stdout);
                goalMet =
                    goalMet && f.allListed && f.longestStallMs <= 16 && f.refreshStallMs <= 16;
                if (interact) {
                    interactions = std::move(f.interactions);
                }
            }
        }
    }
    if (!interactions.empty()) {
        std::printf("\nat %zu rows (arrival burst run)   %8s %9s %11s\n", counts.back(), "shown",
                    "model ms", "painted ms");
        for (const Interaction& i : interactions) {
            std::printf("%-33s %8d %9.1f %11.1f\n", i.what.c_str(), i.shown, i.modelMs,
                        i.paintedMs);
            const bool heading = i.what.starts_with("heading") || i.what.starts_with("arrival");
            goalMet = goalMet && i.paintedMs >= 0 && i.paintedMs <= (heading ? 100 : 50);
        }
    }
    std::printf(
        "goal (every matching device listed, no stall over 16 ms, keystroke <= 50 ms, heading "
        "<= 100 ms): %s\n",
        goalMet ? "met" : "MISSED");
    return goalMet ? 0 : 1;
}
