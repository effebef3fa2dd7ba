// The watch as a site agent, with the real programs: quillscan-cli --watch
// on side A of a virtual segment, the simulator on side B, the watch's
// metrics file served by Debian's prometheus-node-exporter and scraped every
// second by a Prometheus server that evaluates the shipped alert rules. The
// test reads the outcome through Prometheus' HTTP API. Both servers listen
// on 127.0.0.1 only, on ports that were free, and are stopped on every path
// (ChildProcess kills and reaps them); the frames stay on the test's veth
// pair.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "netns/fixture.h"
#include "test_support/poll_until.h"
#include "test_support/temp_directory.h"

namespace quillscan::netns {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "QSPROMKEY";
constexpr int kInterval = 5;  // the watch's shortest interval

// A socket, closed with its owner.
class Socket {
  public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "socket");
        }
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port of 127.0.0.1 that was free a moment ago.
std::uint16_t FreePort() {
    const Socket probe;
    sockaddr_in address = Loopback(0);
    if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind");
    }
    socklen_t length = sizeof address;
    if (::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "getsockname");
    }
    return ntohs(address.sin_port);
}

// The body of a GET of `target` from 127.0.0.1:`port` that answered 200;
// nullopt when there was no such answer within a few seconds.
std::optional<std::string> HttpGet(std::uint16_t port, const std::string& target) {
    const Socket connection;
    const timeval timeout{3, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = Loopback(port);
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        return std::nullopt;
    }
    const std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return std::nullopt;
    }
    std::string response;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        response.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t bodyStart = response.find("\r\n\r\n");
    if (!response.starts_with("HTTP/1.") || bodyStart == std::string::npos ||
        response.substr(9, 3) != "200") {
        return std::nullopt;
    }
    return response.substr(bodyStart + 4);
}

// Percent-encodes a query parameter.
std::string Encoded(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Polls `probe` every 250 ms until it returns true or `timeout` passes.
bool Eventually(const std::function<bool()>& probe, std::chrono::milliseconds timeout) {
    return test::PollUntil(probe, timeout, 250ms);
}

// A server of the test: started on a free port of 127.0.0.1, ready once
// `readyPath` answers 200. A port that someone took in between is retried.
struct Server {
    std::optional<ChildProcess> process;
    std::uint16_t port = 0;
};

Server StartServer(const std::function<std::vector<std::string>(std::uint16_t)>& command,
                   const std::string& readyPath) {
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Server server;
        server.port = FreePort();
        server.process.emplace(ChildProcess::Start(command(server.port)));
        ChildProcess& process = *server.process;
        const bool ready = Eventually(
            [&] {
                return HttpGet(server.port, readyPath).has_value() ||
                       process.WaitForExit(0ms).has_value();
            },
            30s);
        if (ready && HttpGet(server.port, readyPath)) {
            return server;
        }
        why = process.StderrText();
        process.Terminate();
    }
    throw std::runtime_error(command(0).front() + " did not become ready: " + why);
}

struct Device {
    std::string ip, mac, type, os, serial;
};

// The devices the simulator plays; their texts include what a label value
// must escape (a double quote, a backslash) and bytes above 127.
const std::vector<Device> kDevices = {
    {"10.0.0.1", "025100000001", "UZ-200", "V3.0.1", "UZ0000000001"},
    {"10.0.0.2", "025100000002", "Ger\xc3\xa4t \"B\"", "V4.0.2", "back\\slash"},
    {"10.0.0.3", "025100000003", "UZ-300 Pro", "V4.1.0", "UZ0000000003"},
};
const Device& kDropped = kDevices[1];

std::string DeviceFile(const std::vector<Device>& devices) {
    nlohmann::json list = nlohmann::json::array();
    for (const Device& device : devices) {
        list.push_back({{"ip", device.ip},
                        {"mac", device.mac},
                        {"deviceType", device.type},
                        {"osVersion", device.os},
                        {"serialNumber", device.serial}});
    }
    return list.dump();
}

class PrometheusTest : public NetnsTest {
  protected:
    void SetUp() override {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const char* name : {"prometheus", "prometheus-node-exporter"}) {
            std::optional<std::filesystem::path> path = FindSystemProgram(name);
            if (!path) {
                if (NetnsTestsMustRun()) {
                    FAIL() << name << " is missing (scripts/install-deps.sh installs it; CI=true: "
                           << "this test must run)";
                }
                GTEST_SKIP() << name << " is missing (scripts/install-deps.sh installs it)";
            }
            programs[name] = *path;
        }
    }

    // The metrics of node_exporter, as JSON of Prometheus' query API.
    nlohmann::json Query(const std::string& query) const {
        const std::optional<std::string> body =
            HttpGet(prometheus.port, "/api/v1/query?query=" + Encoded(query));
        if (!body) {
            return nlohmann::json::array();
        }
        return nlohmann::json::parse(*body).at("data").at("result");
    }

    // The alerts that Prometheus holds now, pending or firing.
    nlohmann::json Alerts() const {
        const std::optional<std::string> body = HttpGet(prometheus.port, "/api/v1/alerts");
        if (!body) {
            return nullptr;
        }
        return nlohmann::json::parse(*body).at("data").at("alerts");
    }

    // Waits up to 45 s for an alert to fire; `alerts` keeps the last ones
    // read, for the message of a failure.
    bool WaitForFiringAlert(nlohmann::json& alerts) const {
        return Eventually(
            [&] {
                alerts = Alerts();
                for (const nlohmann::json& alert : alerts) {
                    if (alert.value("state", "") == "firing") {
                        return true;
                    }
                }
                return false;
            },
            45s);
    }

    // Waits up to 30 s for Prometheus to hold no alert at all.
    bool WaitForNoAlert(nlohmann::json& alerts) const {
        return Eventually(
            [&] {
                alerts = Alerts();
                return alerts.is_array() && alerts.empty();
            },
            30s);
    }

    bool WatchSaid(const std::string& ip, const std::string& event) {
        for (const std::string& line : watch->StdoutLines()) {
            const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
            if (object.is_object() && object.value("ip", "") == ip &&
                object.value("event", "") == event) {
                return true;
            }
        }
        return false;
    }

    // Node_exporter serving the textfiles in `textfiles`, on 127.0.0.1.
    void StartNodeExporter(const std::filesystem::path& textfiles) {
        nodeExporter = StartServer(
            [&](std::uint16_t port) {
                return std::vector<std::string>{
                    programs["prometheus-node-exporter"].string(), "--collector.disable-defaults",
                    "--collector.textfile", "--collector.textfile.directory=" + textfiles.string(),
                    "--web.listen-address=127.0.0.1:" + std::to_string(port)};
            },
            "/metrics");
    }

    // quillscan-cli --watch on the segment's first end at this test's
    // interval, printing JSON lines, with `arguments` after those; its key
    // and home are the test's own.
    void StartWatch(const std::vector<std::string>& arguments) {
        ChildOptions options;
        options.environment = {{"QUILLSCAN_DISCOVERY_KEY", kKey},
                               {"HOME", work.path().string()},
                               {"XDG_CONFIG_HOME", (work.path() / ".config").string()}};
        options.unsetEnvironment = {"QUILLSCAN_INTERFACE"};
        std::vector<std::string> command{
            QUILLSCAN_CLI_PATH, "--watch", "--interval",  std::to_string(kInterval),
            "--format",         "jsonl",   "--interface", segment->interfaceA()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        watch.emplace(ChildProcess::StartInNamespace(segment->namespaceA(), command, options));
    }

    // The textfile of the segment's first end, in `textfiles`.
    std::filesystem::path WatchTextfile(const std::filesystem::path& textfiles) const {
        return textfiles / ("quillscan-" + segment->interfaceA() + ".prom");
    }

    // Node_exporter serving `textfiles` and a Prometheus server scraping it
    // every second with the shipped alert rules, at this test's interval in
    // place of the service's.
    void StartServers(const std::filesystem::path& textfiles) {
        const std::filesystem::path data = work.path() / "tsdb";
        std::filesystem::create_directories(textfiles);
        std::filesystem::create_directories(data);

        // The shipped alert rules, with the watch's interval of this test in
        // place of the service's: a device is gone once the agent has sent
        // requests for longer than gone_after (3) intervals since it answered.
        std::ifstream shipped(QUILLSCAN_RULES_FILE);
        std::string ruleText{std::istreambuf_iterator<char>(shipped),
                             std::istreambuf_iterator<char>()};
        const std::string serviceInterval = "expr: vector(60)";
        const std::size_t parameter = ruleText.find(serviceInterval);
        ASSERT_NE(parameter, std::string::npos)
            << "the interval's recording rule is not in " QUILLSCAN_RULES_FILE;
        ruleText.replace(parameter, serviceInterval.size(),
                         "expr: vector(" + std::to_string(kInterval) + ")");
        const std::filesystem::path rules = work.path() / "quillscan.rules.yml";
        std::ofstream(rules) << ruleText;

        StartNodeExporter(textfiles);
        const std::filesystem::path config = work.path() / "prometheus.yml";
        std::ofstream(config) << "global:\n"
                                 "  scrape_interval: 1s\n"
                                 "  evaluation_interval: 1s\n"
                                 "rule_files:\n"
                                 "  - "
                              << rules.string()
                              << "\n"
                                 "scrape_configs:\n"
                                 "  - job_name: quillscan\n"
                                 "    static_configs:\n"
                                 "      - targets: ['127.0.0.1:"
                              << nodeExporter.port << "']\n";
        prometheus = StartServer(
            [&](std::uint16_t port) {
                return std::vector<std::string>{
                    programs["prometheus"].string(), "--config.file=" + config.string(),
                    "--storage.tsdb.path=" + data.string(),
                    "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"};
            },
            "/-/ready");
    }

    std::map<std::string, std::filesystem::path> programs;
    const test::TempDirectory work{"qs-prom-"};
    Server nodeExporter;
    Server prometheus;
    std::optional<VirtualSegment> segment;
    std::optional<ChildProcess> simulator;
    std::optional<ChildProcess> watch;
};

TEST_F(PrometheusTest, DevicesReachPrometheusAndAGoneDeviceFiresItsAlertUntilItReturns) {
    const auto testStart = Clock::now();
    const std::filesystem::path textfiles = work.path() / "textfile";
    ASSERT_NO_FATAL_FAILURE(StartServers(textfiles));

    segment.emplace();
    const std::filesystem::path allDevices = work.path() / "all.json";
    const std::filesystem::path withoutOne = work.path() / "without-one.json";
    std::ofstream(allDevices) << DeviceFile(kDevices);
    std::ofstream(withoutOne) << DeviceFile({kDevices[0], kDevices[2]});
    simulator.emplace(StartSimulator(*segment, kKey, {"--device-file", allDevices.string()}));

    StartWatch({"--events", "--textfile", WatchTextfile(textfiles).string()});

    // Every device's info series, with its labels as a terminal shows the
    // texts the simulator plays: a backslash doubled.
    const auto shown = [](std::string text) {
        for (std::size_t at = 0; (at = text.find('\\', at)) != std::string::npos; at += 2) {
            text.insert(at, 1, '\\');
        }
        return text;
    };
    std::set<std::vector<std::string>> expected;
    for (const Device& device : kDevices) {
        expected.insert({segment->interfaceA(), device.ip, device.mac, shown(device.type),
                         shown(device.os), shown(device.serial)});
    }
    std::set<std::vector<std::string>> seen;
    const bool listed = Eventually(
        [&] {
            seen.clear();
            for (const nlohmann::json& series : Query("quillscan_device_info")) {
                const nlohmann::json& labels = series.at("metric");
                seen.insert({labels.value("interface", ""), labels.value("ip", ""),
                             labels.value("mac", ""), labels.value("uz_type", ""),
                             labels.value("os_version", ""), labels.value("serial", "")});
            }
            return seen.size() >= expected.size();
        },
        40s);
    ASSERT_TRUE(listed) << "the watch said: " << watch->StderrText() << watch->StdoutText();
    EXPECT_EQ(seen, expected);
    const nlohmann::json present = Query("quillscan_devices");
    ASSERT_EQ(present.size(), 1U) << present.dump();
    EXPECT_EQ(present[0].at("value")[1], "3");
    EXPECT_EQ(Query("quillscan_scan_success == 1").size(), 1U);
    EXPECT_EQ(Query("quillscan_build_info").size(), 1U);
    ASSERT_TRUE(Alerts().empty()) << Alerts().dump();

    // One device stops answering: the simulator plays the other two only.
    simulator.reset();
    simulator.emplace(StartSimulator(*segment, kKey, {"--device-file", withoutOne.string()}));
    nlohmann::json alerts;
    const bool fired = WaitForFiringAlert(alerts);
    ASSERT_TRUE(fired) << "no alert fired: " << alerts.dump();
    // Exactly the dropped device's, and no other alert of the rules.
    ASSERT_EQ(alerts.size(), 1U) << "exactly the dropped device: " << alerts.dump();
    EXPECT_EQ(alerts[0].at("labels").value("alertname", ""), "QuillscanDeviceGone");
    EXPECT_EQ(alerts[0].at("labels").value("ip", ""), kDropped.ip);
    EXPECT_EQ(alerts[0].at("labels").value("mac", ""), kDropped.mac);
    EXPECT_EQ(alerts[0].at("labels").value("interface", ""), segment->interfaceA());
    // The watch tells it too, once three requests went unanswered.
    EXPECT_TRUE(Eventually([&] { return WatchSaid(kDropped.ip, "gone"); }, 10s))
        << watch->StdoutText();
    // Gone but kept in the file until --forget-after: still listed.
    EXPECT_EQ(Query("quillscan_device_info").size(), kDevices.size());
    // The file that counts it out is written after the round's request and
    // scraped a moment later.
    EXPECT_TRUE(Eventually(
        [&] {
            const nlohmann::json now = Query("quillscan_devices");
            return now.size() == 1 && now[0].at("value")[1] == "2";
        },
        5s))
        << Query("quillscan_devices").dump();

    // It answers again: the alert resolves.
    simulator.reset();
    simulator.emplace(StartSimulator(*segment, kKey, {"--device-file", allDevices.string()}));
    const bool resolved = WaitForNoAlert(alerts);
    EXPECT_TRUE(resolved) << alerts.dump();
    EXPECT_TRUE(Eventually([&] { return WatchSaid(kDropped.ip, "back"); }, 10s))
        << watch->StdoutText();

    watch->Signal(SIGTERM);
    EXPECT_EQ(watch->WaitForExit(10s), 0) << watch->StderrText();
    EXPECT_TRUE(watch->StderrText().empty()) << watch->StderrText();
    std::cout << "end to end took "
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - testStart).count()
              << " s\n";
}

// A watch that compares with the site's inventory: the three devices that
// answer and a fourth that does not, whose label holds what a label value
// must escape. The fourth reaches Prometheus as a missing series and fires
// its alert, alone; when it answers, the alert resolves.
TEST_F(PrometheusTest, AMissingInventoryDeviceFiresItsAlertUntilItAnswers) {
    const std::filesystem::path textfiles = work.path() / "textfile";
    ASSERT_NO_FATAL_FAILURE(StartServers(textfiles));

    const Device fourth{"10.0.0.4", "025100000004", "UZ-200", "V3.0.1", "UZ0000000004"};
    const std::string label = "\xe5\xa4\xa7\xe9\x97\xa8 \"north\"";
    const std::filesystem::path inventory = work.path() / "inventory.csv";
    std::ofstream(inventory) << "SN,MAC,IP,LABEL\n"
                             << kDevices[0].serial << ',' << kDevices[0].mac << ",10.0.0.1,Door\n"
                             << kDevices[2].serial << ',' << kDevices[2].mac << ",10.0.0.3,Yard\n"
                             << fourth.serial << ',' << fourth.mac << ',' << fourth.ip
                             << ",\"\xe5\xa4\xa7\xe9\x97\xa8 \"\"north\"\"\"\n";
    const std::filesystem::path threeDevices = work.path() / "three.json";
    const std::filesystem::path fourDevices = work.path() / "four.json";
    std::ofstream(threeDevices) << DeviceFile(kDevices);
    std::vector<Device> all = kDevices;
    all.push_back(fourth);
    std::ofstream(fourDevices) << DeviceFile(all);

    segment.emplace();
    simulator.emplace(StartSimulator(*segment, kKey, {"--device-file", threeDevices.string()}));
    StartWatch({"--events", "--textfile", WatchTextfile(textfiles).string(), "--compare",
                inventory.string()});

    // After the first three rounds the fourth is missing, and fires.
    nlohmann::json alerts;
    const bool fired = WaitForFiringAlert(alerts);
    ASSERT_TRUE(fired) << "no alert fired: " << alerts.dump() << watch->StderrText();
    ASSERT_EQ(alerts.size(), 1U) << "exactly the missing device: " << alerts.dump();
    const nlohmann::json& labels = alerts[0].at("labels");
    EXPECT_EQ(labels.value("alertname", ""), "QuillscanInventoryDeviceMissing");
    EXPECT_EQ(labels.value("sn", ""), fourth.serial);
    EXPECT_EQ(labels.value("mac", ""), fourth.mac);
    EXPECT_EQ(labels.value("ip", ""), fourth.ip);
    EXPECT_EQ(labels.value("label", ""), label);
    const auto count = [this](const std::string& state) {
        const nlohmann::json result = Query("quillscan_inventory_devices{state=\"" + state + "\"}");
        return result.size() == 1 ? result[0].at("value")[1].get<std::string>() : "?";
    };
    EXPECT_EQ(count("present"), "2");
    EXPECT_EQ(count("missing"), "1");
    EXPECT_EQ(count("new"), "1") << "the second device is not in the inventory";
    EXPECT_TRUE(Eventually([&] { return WatchSaid(fourth.ip, "missing"); }, 10s))
        << watch->StdoutText();

    // It answers: the series ends and the alert resolves.
    simulator.reset();
    simulator.emplace(StartSimulator(*segment, kKey, {"--device-file", fourDevices.string()}));
    const bool resolved = WaitForNoAlert(alerts);
    EXPECT_TRUE(resolved) << alerts.dump();
    EXPECT_TRUE(Eventually([&] { return WatchSaid(fourth.ip, "back"); }, 10s))
        << watch->StdoutText();
    EXPECT_TRUE(Query("quillscan_inventory_missing").empty());

    watch->Signal(SIGTERM);
    EXPECT_EQ(watch->WaitForExit(10s), 0) << watch->StderrText();
    EXPECT_TRUE(watch->StderrText().empty()) << watch->StderrText();
}

// The figures of the flood below, as measured on a 2-core machine with the
// 30 devices and 750,000 frames under another key: the file is the 30
// devices' (about 12 KiB), the watch's peak RSS about 30 MiB and a scrape
// of the file a few milliseconds. The bounds leave room for slower and
// busier machines, and would be broken many times over by the flood
// entering the table.
constexpr std::uintmax_t kFloodFileBound = 64 * 1024;
constexpr long kFloodRssBoundKiB = 96 * 1024;

// The peak resident set of process `pid`, in KiB; -1 when unknown.
long PeakRssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Anyone on the segment, without the key, answers every request with
// 250,000 frames: a simulator whose extra replies are encrypted under
// another key, three rounds long, beside 30 genuine devices. The genuine
// devices are all listed, the flood is only counted, and the file, the
// watch's memory and node_exporter's reading of the file stay small.
TEST_F(PrometheusTest, AFloodUnderAnotherKeyIsOnlyCounted) {
    constexpr int kGenuine = 30;
    constexpr int kFloodFrames = 250'000;
    constexpr int kRounds = 3;
    const std::filesystem::path textfiles = work.path() / "textfile";
    std::filesystem::create_directories(textfiles);
    StartNodeExporter(textfiles);

    segment.emplace();
    simulator.emplace(StartSimulator(
        *segment, kKey,
        {"--devices", std::to_string(kGenuine), "--wrong-key-replies", std::to_string(kFloodFrames),
         "--exit-after-requests", std::to_string(kRounds)}));
    const std::filesystem::path file = textfiles / "quillscan-flood.prom";
    StartWatch({"--textfile", file.string()});

    // Three answers, then the file that the request after them writes.
    ASSERT_TRUE(simulator->WaitForExit(60s).has_value()) << simulator->StderrText();
    const auto simulatorDone = std::filesystem::file_time_type::clock::now();
    const std::string devicesLine = "quillscan_devices{interface=\"" + segment->interfaceA() +
                                    "\"} " + std::to_string(kGenuine);
    std::string text;
    const bool written = Eventually(
        [&] {
            std::error_code error;
            if (std::filesystem::last_write_time(file, error) <= simulatorDone || error) {
                return false;
            }
            std::ifstream in(file);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return text.find(devicesLine) != std::string::npos;
        },
        20s);
    ASSERT_TRUE(written) << "the watch said: " << watch->StderrText() << "\n" << text;
    const std::uintmax_t fileBytes = std::filesystem::file_size(file);
    const long peakKiB = PeakRssKiB(watch->pid());

    // Every genuine device printed once, nothing else.
    EXPECT_EQ(watch->StdoutLines().size(), static_cast<std::size_t>(kGenuine))
        << watch->StdoutText().substr(0, 2000);
    // The flood is counted, and is no device.
    const std::string counted =
        "quillscan_replies_unreadable_total{interface=\"" + segment->interfaceA() + "\"} ";
    const std::size_t at = text.find(counted);
    ASSERT_NE(at, std::string::npos) << text;
    const long long unreadable = std::stoll(text.substr(at + counted.size()));
    EXPECT_GT(unreadable, kFloodFrames) << "at least the first rounds' flood was heard";
    EXPECT_LE(unreadable, static_cast<long long>(kFloodFrames) * kRounds);
    EXPECT_NE(text.find("quillscan_devices_limit_reached 0\n"), std::string::npos) << text;
    std::size_t infoSeries = 0;
    for (std::size_t from = 0;
         (from = text.find("\nquillscan_device_info{", from)) != std::string::npos; ++from) {
        ++infoSeries;
    }
    EXPECT_EQ(infoSeries, static_cast<std::size_t>(kGenuine));

    // node_exporter reads the file without error.
    const auto scrapeStart = Clock::now();
    const std::optional<std::string> scraped = HttpGet(nodeExporter.port, "/metrics");
    const auto scrapeTime = Clock::now() - scrapeStart;
    ASSERT_TRUE(scraped.has_value());
    EXPECT_NE(scraped->find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << *scraped;
    EXPECT_NE(scraped->find("\n" + devicesLine + "\n"), std::string::npos);

    std::cout << "flood: " << unreadable << " unreadable replies counted; the file " << fileBytes
              << " bytes, the watch's peak RSS " << peakKiB << " KiB, node_exporter's scrape "
              << std::chrono::duration_cast<std::chrono::milliseconds>(scrapeTime).count()
              << " ms\n";
    EXPECT_LE(fileBytes, kFloodFileBound);
    EXPECT_GT(peakKiB, 0);
    EXPECT_LE(peakKiB, kFloodRssBoundKiB);

    watch->Signal(SIGTERM);
    EXPECT_EQ(watch->WaitForExit(10s), 0) << watch->StderrText();
    EXPECT_NE(watch->StderrText().find("replies could not be read"), std::string::npos)
        << watch->StderrText();
}

}  // namespace
}  // namespace quillscan::netns
