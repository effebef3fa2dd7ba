// presence_bench: what a watch's presence costs with many devices, in CPU
// time per request round (Google Benchmark). 50,000 devices answer each
// round: their replies stamp the table (the capture thread's share), the
// round's end copies the table's presence and decides gone, back and changed
// (the watch's share), the devices are compared with an inventory (the
// --compare share) and the metrics file for node_exporter is written (the
// --textfile share). The goal for the first two together is under 1 s
// of CPU a round, for the file under 1 s.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "cli/presence_book.h"
#include "cli/textfile.h"
#include "common/device_place.h"
#include "common/inventory.h"
#include "quillscan/device_table.h"

namespace {

using quillscan::DeviceRecord;
using quillscan::DeviceTable;
using quillscan::PresenceEntry;
using quillscan::cli::Metrics;
using quillscan::cli::PresenceBook;
using Steady = std::chrono::steady_clock;

template <std::size_t N>
void Set(std::array<char, N>& field, const std::string& text) {
    field = {};
    for (std::size_t i = 0; i < text.size() && i + 1 < N; ++i) {
        field[i] = text[i];
    }
}

// Device n as the simulator generates it: 10.(n>>16).(n>>8&255).(n&255).
std::vector<DeviceRecord> Devices(int count) {
    std::vector<DeviceRecord> records(static_cast<std::size_t>(count));
    for (int n = 1; n <= count; ++n) {
        DeviceRecord& record = records[static_cast<std::size_t>(n - 1)];
        Set(record.ip, "10." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 255) +
                           "." + std::to_string(n & 255));
        char mac[16];
        std::snprintf(mac, sizeof mac, "0251%08X", static_cast<unsigned>(n));
        Set(record.mac, mac);
        Set(record.deviceType, "UZ-300 Pro");
        Set(record.osVersion, "V4.0.2");
        Set(record.serialNumber, "UZ" + std::to_string(1'000'000'000 + n));
    }
    return records;
}

// `table` keeping presence, with every one of `records` heard on eth0.
void FillPresenceTable(DeviceTable& table, const std::vector<DeviceRecord>& records) {
    table.TrackPresence(Steady::now);
    const auto heardOn = quillscan::MakeInterfaceName("eth0");
    for (const DeviceRecord& record : records) {
        table.AddIfNew(record, heardOn);
    }
}

// One round's replies: every device answers once more, on the capture
// thread, through the table's lock.
void BM_RepliesStampTheTable(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<DeviceRecord> records = Devices(count);
    DeviceTable table;
    FillPresenceTable(table, records);
    const auto heardOn = quillscan::MakeInterfaceName("eth0");
    for (auto _ : state) {
        for (const DeviceRecord& record : records) {
            table.AddIfNew(record, heardOn);
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RepliesStampTheTable)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The same replies in a table that keeps the first reply only: the cost
// that presence adds is the difference.
void BM_RepliesToAScanTable(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<DeviceRecord> records = Devices(count);
    DeviceTable table;
    const auto heardOn = quillscan::MakeInterfaceName("eth0");
    for (const DeviceRecord& record : records) {
        table.AddIfNew(record, heardOn);
    }
    for (auto _ : state) {
        for (const DeviceRecord& record : records) {
            table.AddIfNew(record, heardOn);
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RepliesToAScanTable)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The watch's end of a round: the copy of the table's presence and the
// verdicts, with every device answering and a tenth of them changed.
void BM_RoundEnd(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<DeviceRecord> records = Devices(count);
    DeviceTable table;
    Steady::time_point now = Steady::now();
    table.TrackPresence([&now] { return now; });
    for (const DeviceRecord& record : records) {
        table.AddIfNew(record, {});
    }
    PresenceBook book(3);
    book.StartRound(now);
    book.Add(table.PresenceFrom(0), std::chrono::system_clock::now());
    std::size_t events = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        now += std::chrono::seconds(5);
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (i % 10 == 0) {
                Set(records[i].osVersion, "V" + std::to_string(round));
            }
            table.AddIfNew(records[i], {});
        }
        state.ResumeTiming();
        const Steady::time_point nextStart = now + std::chrono::milliseconds(1);
        const std::vector<PresenceEntry> entries = table.PresenceFrom(0);
        events += book.EndRound(entries, nextStart).size();
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["events/round"] =
        benchmark::Counter(static_cast<double>(events) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RoundEnd)->Arg(50'000)->Unit(benchmark::kMillisecond);

// With --compare: the watch's comparison at a round's end, as RunWatch
// makes it: the table's presence copied, a row made of each device and the
// rows compared with an inventory of as many devices, a twentieth of them
// at another address and a fiftieth under a serial number that no device
// answers with (the count of missing ones is printed).
void BM_RoundInventoryComparison(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<DeviceRecord> records = Devices(count);
    DeviceTable table;
    FillPresenceTable(table, records);
    QByteArray csv = "SN,IP,LABEL\n";
    for (int n = 1; n <= count; ++n) {
        const std::string ip = n % 20 == 0 ? "10.200.0." + std::to_string(n % 250)
                                           : std::string(records[n - 1].ip.data());
        csv += "UZ" + QByteArray::number(1'000'000'000 + (n % 50 == 0 ? -n : n)) + "," +
               QByteArray::fromStdString(ip) + ",room " + QByteArray::number(n) + "\n";
    }
    const quillscan::InventoryLoad load = quillscan::ParseInventory(csv);
    const auto* inventory = std::get_if<quillscan::Inventory>(&load);
    if (inventory == nullptr) {
        state.SkipWithError("the inventory did not load");
        return;
    }
    std::size_t missing = 0;
    for (auto _ : state) {
        const std::vector<PresenceEntry> entries = table.PresenceFrom(0);
        std::vector<quillscan::DeviceRow> rows;
        rows.reserve(entries.size());
        for (const PresenceEntry& entry : entries) {
            rows.push_back(quillscan::ToDeviceRow(entry.entry, {}));
        }
        const quillscan::InventoryComparison comparison =
            quillscan::CompareWithInventory(*inventory, rows);
        missing = comparison.missing.size();
        benchmark::DoNotOptimize(comparison.replies.data());
    }
    state.counters["missing"] = benchmark::Counter(static_cast<double>(missing));
    state.counters["inventory"] = benchmark::Counter(static_cast<double>(inventory->size()));
}
BENCHMARK(BM_RoundInventoryComparison)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The metrics file with every device: formatted, written, synced and
// renamed into place, in a temporary directory.
void BM_TextfileWrite(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<DeviceRecord> records = Devices(count);
    DeviceTable table;
    FillPresenceTable(table, records);
    const std::vector<PresenceEntry> entries = table.PresenceFrom(0);
    Metrics metrics;
    metrics.version = QUILLSCAN_VERSION;
    metrics.interfaces = {{"eth0", true, std::chrono::system_clock::now()}};
    for (const PresenceEntry& entry : entries) {
        metrics.devices.push_back({&entry.entry, std::chrono::system_clock::now(), true});
    }
    std::string directory =
        (std::filesystem::temp_directory_path() / "qs-presence-bench-XXXXXX").string();
    if (::mkdtemp(directory.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path path = std::filesystem::path(directory) / "quillscan.prom";
    for (auto _ : state) {
        if (quillscan::cli::WriteTextfile(path, metrics)) {
            state.SkipWithError("the file could not be written");
            break;
        }
    }
    std::error_code ignored;
    state.counters["bytes"] =
        benchmark::Counter(static_cast<double>(std::filesystem::file_size(path, ignored)));
    std::filesystem::remove_all(directory, ignored);
}
BENCHMARK(BM_TextfileWrite)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Device texts decode as the program decodes them under a UTF-8 locale.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
