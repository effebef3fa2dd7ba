// watch_memory: the resident size of quillscan-cli --watch over many rounds
// against simulated devices that answer every request. It makes two network
// namespaces joined by a veth pair (the watch on side A, the simulator on
// side B), removes them on every path, and prints the figures; needs root.
#include <CLI/CLI.hpp>

#include <stdlib.h>
#include <chrono>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "netns/fixture.h"
#include "test_support/temp_directory.h"

namespace {

using namespace std::chrono_literals;
using quillscan::netns::ChildOptions;
using quillscan::netns::ChildProcess;
using quillscan::netns::StartSimulator;
using quillscan::netns::VirtualSegment;

// Goes to the simulator as an argument and to the watch through its environment; both sides need
// the same key for the watch to read the replies.
constexpr const char* kKey = "QSWATCH";

// A line of /proc/PID/status in kB, e.g. VmRSS; nullopt once the process
// is gone.
std::optional<long> StatusKb(pid_t pid, const std::string& field) {
    // For a process that is gone the file does not open, so the first getline fails and the loop
    // is skipped.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon belongs to the match, so a field whose name merely begins with `field` is
        // passed over.
        if (line.starts_with(field + ":")) {
            // stol skips the blanks after the colon and stops at the unit: "VmRSS:   5120 kB"
            // gives 5120.
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return std::nullopt;
}

// VmHWM is the peak of the resident size, and RssAnon the part not backed by files, where heap
// growth shows. Each figure reads the status file anew, so the three are not one snapshot.
std::string Figures(pid_t pid) {
    const auto kb = [pid](const char* field) {
        const std::optional<long> value = StatusKb(pid, field);
        return value ? std::to_string(*value) + " kB" : std::string("?");
    };
    return "VmRSS " + kb("VmRSS") + ", VmHWM " + kb("VmHWM") + ", RssAnon " + kb("RssAnon");
}

std::string Now() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&now));
    return text;
}

int Run(int rounds, int interval, int devices, int every, bool presence) {
    if (const auto reason = quillscan::netns::NetnsUnavailableReason()) {
        std::cerr << "watch_memory: " << *reason << '\n';
        return 1;
    }
    // Declared before the child processes, so it is destroyed after them, on early returns and
    // exceptions too.
    const VirtualSegment segment;
    ChildProcess simulator = StartSimulator(segment, kKey, {"--devices", std::to_string(devices)});

    ChildOptions options;
    options.environment = {{"QUILLSCAN_DISCOVERY_KEY", kKey}};
    options.unsetEnvironment = {"QUILLSCAN_INTERFACE"};
    std::vector<std::string> argv = {
        QUILLSCAN_CLI_PATH, "--watch", "--interval",  std::to_string(interval),
        "--format",         "jsonl",   "--interface", segment.interfaceA()};
    const quillscan::test::TempDirectory metrics("qs-watch-memory-");
    if (presence) {
        argv.insert(argv.end(),
                    {"--events", "--textfile", (metrics.path() / "quillscan.prom").string()});
    }
    ChildProcess watch = ChildProcess::StartInNamespace(segment.namespaceA(), argv, options);
    // Two intervals plus 20 s of slack for one round to show up: 30 s at the interval of 5.
    const auto roundDeadline = std::chrono::seconds(2 * interval + 20);

    const std::string lastDevice = "{\"ip\":\"10.0." + std::to_string(devices >> 8) + "." +
                                   std::to_string(devices & 255) + "\",";
    if (!watch.WaitForLineStartingWith(lastDevice, roundDeadline)) {
        std::cerr << "watch_memory: the first round did not list the devices: "
                  << watch.StderrText() << '\n';
        return 1;
    }
    std::cout << Now() << " round 1 (start): " << Figures(watch.pid()) << std::endl;

    // The watch's own output has confirmed round 1. Later rounds are followed through the
    // simulator's lines, since the watch is expected to print each device once.
    int done = 1;
    for (int round = 2; round <= rounds; ++round) {
        const std::string answered = "answered request " + std::to_string(round) + " with " +
                                     std::to_string(devices) + " frames";
        if (!simulator.WaitForLine(answered, roundDeadline)) {
            std::cerr << "watch_memory: round " << round << " did not come: " << watch.StderrText()
                      << '\n';
            // Leaves the loop instead of returning, so the end figures and the stop are still
            // reported; `done` stays below `rounds`, which makes the result 1.
            break;
        }
        done = round;
        if (round % every == 0) {
            std::cout << Now() << " round " << round << ": " << Figures(watch.pid()) << std::endl;
        }
    }
    // The last round's replies are read by now.
    std::this_thread::sleep_for(1s);
    std::cout << Now() << " round " << done << " (end): " << Figures(watch.pid()) << std::endl;

    const auto stopAt = std::chrono::steady_clock::now();
    watch.Signal(SIGTERM);
    // Stays empty when the watch has not exited within 10 s; it is then printed as "none".
    const std::optional<int> status = watch.WaitForExit(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - stopAt);
    // With events, each device's first line says "new"; other events (a
    // device that missed rounds) are counted apart.
    std::size_t printed = 0;
    std::size_t events = 0;
    for (const std::string& line : watch.StdoutLines()) {
        if (!presence || line.find("\"event\":\"new\"") != std::string::npos) {
            ++printed;
        } else {
            ++events;
        }
    }
    std::cout << "rounds " << done << ", interval " << interval << " s, devices " << devices
              << (presence ? " (with --events and --textfile)" : "") << ", devices printed "
              << printed << ", other events " << events << ", exit status "
              << (status ? std::to_string(*status) : std::string("none")) << " after "
              << took.count() << " ms" << std::endl;
    // An empty status compares unequal to 0, so a watch that did not stop in time fails the run.
    // Other events are only reported and do not affect the result.
    return done == rounds && status == 0 && printed == static_cast<std::size_t>(devices) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("The resident size of quillscan-cli --watch over many request rounds.");
    int rounds = 300;
    int interval = 5;
    int devices = 50;
    int every = 25;
    bool presence = false;
    app.add_option("--rounds", rounds, "Request rounds to watch (300)")
        ->check(CLI::Range(2, 100000));
    app.add_option("--interval", interval, "Seconds between requests (5)")
        ->check(CLI::Range(5, 86400));
    // The upper bound keeps the address built in Run valid: 60000 gives 10.0.234.96.
    app.add_option("--devices", devices, "Simulated devices answering each round (50)")
        ->check(CLI::Range(1, 60000));
    // At least 1, because Run takes the round number modulo this value.
    app.add_option("--report-every", every, "Print the figures every N rounds (25)")
        ->check(CLI::Range(1, 100000));
    app.add_flag("--presence", presence,
                 "Watch with --events and --textfile (a metrics file in a temporary directory)");
    CLI11_PARSE(app, argc, argv);
    // Catching here makes sure the stack unwinds, so the destructors in Run get to clean up before
    // the program exits with 1.
    try {
        return Run(rounds, interval, devices, every, presence);
    } catch (const std::exception& error) {
        std::cerr << "watch_memory: " << error.what() << '\n';
        return 1;
    }
}
