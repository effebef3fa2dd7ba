// An inventory of many devices loaded from its file, and as many replies
// compared with it: the time of each, and the inventory's resident memory
// a device. Prints figures only; the goal (both within 200 ms, at most 200
// bytes a device) is read off them.
//
//   inventory_bench [DEVICES] [RUNS]     (default 50,000 and 5)
//
// The inventory is a CSV as a spreadsheet writes it, with a label on every
// device. Of the replies, most match by serial number (one in twenty at
// another address), some carry no serial number and match by MAC, written
// otherwise than in the file; one in fifty is new, and as many inventory
// devices are missing.
#include <malloc.h>
#include <time.h>

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "common/device_place.h"
#include "common/inventory.h"
#include "test_support/temp_directory.h"

namespace {

using quillscan::DeviceRow;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long StatusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// The bytes malloc has handed out and not had back (glibc).
long HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

// Starts the peak resident size afresh (Linux: "5" to clear_refs).
bool ResetPeak() {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
}

std::string Ip(std::size_t device) {
    return "10." + std::to_string(device >> 16 & 0xFF) + "." + std::to_string(device >> 8 & 0xFF) +
           "." + std::to_string(device & 0xFF);
}

std::string Mac(std::size_t device, char separator) {
    char text[18];
    if (separator == ':') {
        std::snprintf(text, sizeof text, "02:51:%02zx:%02zx:%02zx:%02zx", device >> 24 & 0xFF,
                      device >> 16 & 0xFF, device >> 8 & 0xFF, device & 0xFF);
    } else {
        std::snprintf(text, sizeof text, "0251%08zX", device & 0xFFFFFFFF);
    }
    return text;
}

std::string Serial(std::size_t device) {
    char text[24];
    std::snprintf(text, sizeof text, "UZ2CD2T46%010zu", device);
    return text;
}

const char* const kTypes[] = {"UZ-2CD2T46", "UZ-7608NI-K2", "UZ-2DE4A425IW", "UZ-8616"};
const char* const kVersions[] = {"V5.5.80 build 190910", "V4.1.0 build 180505",
                                 "V5.6.0 build 200303"};

double Milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// This thread's CPU time in ms: on a busy machine the wall time also counts
// the other programs' turns.
double CpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    const long devices = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 50'000;
    const long runs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5;
    if (devices <= 0 || runs <= 0 ||
        static_cast<std::size_t>(devices) > quillscan::kInventoryItemLimit) {
        std::fprintf(stderr, "usage: inventory_bench [DEVICES] [RUNS]\n");
        return 2;
    }
    const auto count = static_cast<std::size_t>(devices);

    const quillscan::test::TempDirectory directory("qs-inventory-bench-");
    const std::string path = (directory.path() / "inventory.csv").string();
    {
        std::ofstream file(path, std::ios::binary);
        file << "IP,MAC,UZ-TYPE,OS-VER,SN,LABEL\r\n";
        for (std::size_t device = 1; device <= count; ++device) {
            file << Ip(device) << ',' << Mac(device, ':') << ',' << kTypes[device % 4] << ','
                 << kVersions[device % 3] << ',' << Serial(device) << ",\"Camera " << device
                 << ", hall " << device % 40 << "\"\r\n";
        }
    }
    const auto fileBytes =
        static_cast<long>(std::ifstream(path, std::ios::binary | std::ios::ate).tellg());

    // The scan's replies, made before anything is measured: the front ends
    // hold them whether or not they compare.
    std::vector<DeviceRow> replies;
    replies.reserve(count);
    const std::size_t newOnes = count / 50;
    const std::size_t byMac = count / 50;
    for (std::size_t device = 1; device <= count; ++device) {
        DeviceRow row;
        const bool isNew = device > count - newOnes;
        const std::size_t number = isNew ? count + device : device;
        const bool movedAddress = device % 20 == 0;
        row.texts[quillscan::kIpColumn] =
            QString::fromStdString(Ip(movedAddress ? number + (1U << 23) : number));
        row.texts[quillscan::kMacColumn] = QString::fromStdString(Mac(number, '\0'));
        row.texts[quillscan::kDeviceTypeColumn] = QString::fromLatin1(kTypes[number % 4]);
        row.texts[quillscan::kOsVersionColumn] = QString::fromLatin1(kVersions[number % 3]);
        const bool serialLess = device > count - newOnes - byMac && !isNew;
        if (!serialLess) {
            row.texts[quillscan::kSerialNumberColumn] = QString::fromStdString(Serial(number));
        }
        replies.push_back(std::move(row));
    }

    std::vector<double> loadTimes;
    std::vector<double> compareTimes;
    std::vector<double> loadCpu;
    std::vector<double> compareCpu;
    long residentPerDevice = -1;
    long heapPerDevice = -1;
    long peakDuringLoad = -1;
    long comparisonKilobytes = -1;
    quillscan::InventoryCounts counts;
    for (long run = 0; run < runs; ++run) {
        const bool first = run == 0;
        const long before = StatusKilobytes("VmRSS");
        const long heapBefore = HeapInUse();
        const bool peakReset = first && ResetPeak();
        const double loadCpuStart = CpuMilliseconds();
        const auto loadStart = std::chrono::steady_clock::now();
        quillscan::InventoryLoad load = quillscan::LoadInventory(QString::fromStdString(path));
        const auto loadEnd = std::chrono::steady_clock::now();
        loadCpu.push_back(CpuMilliseconds() - loadCpuStart);
        if (const auto* error = std::get_if<quillscan::InventoryError>(&load)) {
            std::fprintf(stderr, "not loaded: %s\n",
                         qPrintable(quillscan::InventoryErrorText(*error)));
            return 1;
        }
        const quillscan::Inventory& inventory = std::get<quillscan::Inventory>(load);
        const long loaded = StatusKilobytes("VmRSS");
        if (first) {
            residentPerDevice = (loaded - before) * 1024 / devices;
            heapPerDevice = (HeapInUse() - heapBefore) / devices;
            if (peakReset) {
                peakDuringLoad = StatusKilobytes("VmHWM") - before;
            }
        }
        const double compareCpuStart = CpuMilliseconds();
        const auto compareStart = std::chrono::steady_clock::now();
        const quillscan::InventoryComparison comparison =
            quillscan::CompareWithInventory(inventory, replies);
        const auto compareEnd = std::chrono::steady_clock::now();
        compareCpu.push_back(CpuMilliseconds() - compareCpuStart);
        if (first) {
            comparisonKilobytes = StatusKilobytes("VmRSS") - loaded;
            counts = comparison.counts;
        }
        loadTimes.push_back(Milliseconds(loadEnd - loadStart));
        compareTimes.push_back(Milliseconds(compareEnd - compareStart));
    }

    const auto median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return values[values.size() / 2];
    };
    std::printf("inventory devices:               %ld (file %ld bytes, %.1f a device)\n", devices,
                fileBytes, static_cast<double>(fileBytes) / static_cast<double>(devices));
    std::printf("replies compared:                %zu\n", replies.size());
    std::printf("states:                          %s\n",
                qPrintable(quillscan::InventoryCountsText(counts)));
    std::printf("median of %ld runs (min):         wall             CPU\n", runs);
    std::printf("load                             %6.1f ms (%5.1f) %6.1f ms (%5.1f)\n",
                median(loadTimes), std::ranges::min(loadTimes), median(loadCpu),
                std::ranges::min(loadCpu));
    std::printf("compare                          %6.1f ms (%5.1f) %6.1f ms (%5.1f)\n",
                median(compareTimes), std::ranges::min(compareTimes), median(compareCpu),
                std::ranges::min(compareCpu));
    std::printf("both, medians added              %6.1f ms         %6.1f ms\n",
                median(loadTimes) + median(compareTimes), median(loadCpu) + median(compareCpu));
    std::printf("inventory resident, a device:    %ld bytes (VmRSS after the load less before)\n",
                residentPerDevice);
    std::printf("inventory in the heap, a device: %ld bytes (malloc's bytes in use)\n",
                heapPerDevice);
    if (peakDuringLoad >= 0) {
        std::printf("peak above the start while loading: %ld kB (%.1f bytes a device)\n",
                    peakDuringLoad,
                    static_cast<double>(peakDuringLoad) * 1024 / static_cast<double>(devices));
    }
    std::printf("resident growth while comparing: %ld kB\n", comparisonKilobytes);
    return 0;
}
