// What the capture file tests share: reply frames from the simulator's
// library, recordings of them, libpcap's offline reader over the files, and
// running a program (tshark, capinfos) with its output kept.
#pragma once

#include <fcntl.h>
#include <pcap/pcap.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quillscan/capture_recording.h"
#include "quillscan/device_record.h"
#include "quillscan/frames.h"
#include "quillscan/pcap_resources.h"
#include "test_support/programs.h"
#include "uzsim/reply_frames.h"

// POSIX leaves this declaration to the program. RunTool hands the list on, so a tool runs with the
// environment of the tests.
extern char** environ;

namespace quillscan::test {

// ReplyFrame encrypts with this key by default and the replay tests prepare the same one; the two
// must agree for replies to be listed.
inline constexpr std::string_view kKey = "ABCDEFG";

inline uzsim::SimulatedDevice Device(int n) {
    const std::string index = std::to_string(n);
    return {"10.1.0." + index, "02:00:00:01:" + std::string(n < 10 ? "0" : "") + index,
            "UZ-T" + index, "OS 1." + index, "SN-" + index};
}

inline std::vector<std::uint8_t> ReplyFrame(const uzsim::SimulatedDevice& device,
                                            std::string_view key = kKey) {
    const uzsim::BodyCipher cipher(uzsim::KeyMaterialFromText(key));
    uzsim::ReplyHeader header;
    // The same address RequestFrame passes on, so the reply goes back to the requester.
    header.destination = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    header.source = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};
    const Frame frame = uzsim::BuildReplyFrame(cipher, device, header);
    return {frame.begin(), frame.end()};
}

inline std::vector<std::uint8_t> RequestFrame() {
    const Frame frame = BuildDiscoveryRequest(HardwareAddress{0x02, 0x00, 0x00, 0x00, 0x00, 0x01});
    return {frame.begin(), frame.end()};
}

// A fixed clock: 2026-01-02 03:04:05.678901 UTC, then one millisecond more at
// every reading.
class SteppingClock {
  public:
    static constexpr std::int64_t kStartMicroseconds = 1'767'323'045'678'901;
    std::chrono::system_clock::time_point operator()() {
        // The count rises after use: the first reading is the start itself, the fourth is 3000
        // microseconds later.
        return std::chrono::system_clock::time_point(
            std::chrono::microseconds(kStartMicroseconds + 1000 * readings_++));
    }

  private:
    std::int64_t readings_ = 0;
};

// One frame as libpcap's offline reader gives it.
struct ReadFrame {
    std::int64_t microseconds;
    std::vector<std::uint8_t> bytes;
    // The length on the wire, larger than bytes.size() when the recording cut the frame.
    std::uint32_t length;
};

// Every frame of the file at `path`; a failure is a test failure.
inline std::vector<ReadFrame> ReadWithLibpcap(const std::filesystem::path& path,
                                              int* linkType = nullptr) {
    std::array<char, PCAP_ERRBUF_SIZE> error{};
    const PcapPtr capture(pcap_open_offline_with_tstamp_precision(
        path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error.data()));
    // EXPECT, because ASSERT cannot be used in a function that returns a value; the early return
    // below handles the failure.
    EXPECT_TRUE(capture) << error.data();
    std::vector<ReadFrame> frames;
    if (!capture) {
        return frames;
    }
    // Not reached when the open fails, so the caller's starting value stays.
    if (linkType != nullptr) {
        *linkType = pcap_datalink(capture.get());
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int got = 0;
    // The reader returns 1 for a frame. `data` is valid only until the next call, so the bytes are
    // copied out here.
    while ((got = pcap_next_ex(capture.get(), &header, &data)) == 1) {
        frames.push_back({std::int64_t{header->ts.tv_sec} * 1'000'000 + header->ts.tv_usec,
                          {data, data + header->caplen},
                          header->len});
    }
    // A clean end of file is PCAP_ERROR_BREAK; a damaged block ends the loop with another value.
    EXPECT_EQ(got, PCAP_ERROR_BREAK) << pcap_geterr(capture.get());
    return frames;
}

inline void Save(const CaptureRecording& recording, const std::filesystem::path& path) {
    const auto error = SaveCaptureFile(recording, path);
    // ASSERT leaves this function alone: the calling test goes on after a failed save.
    ASSERT_FALSE(error) << DescribeCaptureFileError(path, *error);
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ToolRun {
    // Stays -1 when the program did not start or was ended by a signal.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] looked up on PATH) with its standard output and
// error in files of `scratch`; its input is /dev/null.
inline ToolRun RunTool(const std::vector<std::string>& argv, const std::filesystem::path& scratch) {
    // Files, unlike pipes, cannot fill up and block a tool that writes a lot. A second run in the
    // same folder overwrites them.
    const std::filesystem::path outPath = scratch / "tool.out";
    const std::filesystem::path errPath = scratch / "tool.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // The pointers borrow the strings of `argv`, which outlive the call.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    ToolRun run;
    pid_t pid = 0;
    // The error number is the return value; errno is not used.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.err = "could not start " + argv[0];
        return run;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    return run;
}

// The lines of `text`, without their line feeds.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A blank line is kept as an empty string, and a final line feed adds no extra line:
    // "a\n\nb\n" gives three lines.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace quillscan::test
