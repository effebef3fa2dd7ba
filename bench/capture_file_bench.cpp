// Capture files: adding a reply to a recording (one thread, and four at
// once), writing a recording of a 50,000-reply burst, and listing the
// devices of that file. Prints the file's size beside the times.
#include <sys/mman.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quillscan/capture_recording.h"
#include "quillscan/capture_replay.h"
#include "quillscan/unique_fd.h"
#include "uzsim/device_list.h"
#include "uzsim/reply_frames.h"

namespace {

using namespace quillscan;

// Measures a capture recording as frames pass through it: simulated devices become encrypted reply
// frames, the frames go into a CaptureRecording, and the recording is written to a counting sink,
// a file on disk, or a file in memory that is replayed into a DeviceTable. Frames are built before
// each timed loop, so generation and encryption stay out of the times. The key text serves both
// ends: Burst encrypts with it and the replay prepares its schedule from it, so both must use the
// same text for the devices to be listed.
constexpr char kKey[] = "BENCHKY";

std::vector<std::vector<std::uint8_t>> Burst(std::size_t count) {
    const uzsim::BodyCipher cipher(uzsim::KeyMaterialFromText(kKey));
    std::vector<std::vector<std::uint8_t>> frames;
    for (const uzsim::SimulatedDevice& device : uzsim::GenerateDevices(count)) {
        const Frame frame = uzsim::BuildReplyFrame(cipher, device, {});
        frames.emplace_back(frame.begin(), frame.end());
    }
    return frames;
}

// Frames and recording are locals, so with four threads each thread fills a recording of its own.
void BM_RecordingAdd(benchmark::State& state) {
    const auto frames = Burst(1024);
    CaptureRecording recording({std::size_t{1} << 40, std::size_t{1} << 40});
    std::size_t n = 0;
    for (auto _ : state) {
        recording.Add("eth0", FrameDirection::Received, frames[n++ % frames.size()]);
        // n already counts the add just made, so the first Clear follows add 262,144, after 64 MiB
        // of 256-byte frames. This bounds memory, and the pause keeps the clearing out of the
        // times.
        if (n % (1 << 18) == 0) {
            state.PauseTiming();
            recording.Clear();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 256);
}
BENCHMARK(BM_RecordingAdd)->Threads(1)->Threads(4)->UseRealTime();

void BM_WriteBurst(benchmark::State& state) {
    const auto frames = Burst(static_cast<std::size_t>(state.range(0)));
    CaptureRecording recording;
    for (const auto& frame : frames) {
        recording.Add("eth0", FrameDirection::Received, frame);
    }
    std::size_t size = 0;
    for (auto _ : state) {
        // Starts again from zero on each pass, so the counters show one file's size and not the
        // sum over all passes.
        size = 0;
        recording.WritePcapng([&size](std::span<const std::uint8_t> piece) {
            size += piece.size();
            return true;
        });
    }
    state.counters["file_bytes"] = static_cast<double>(size);
    state.counters["bytes_per_frame"] = static_cast<double>(size) / frames.size();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteBurst)->Arg(50'000)->Unit(benchmark::kMillisecond);

// SaveCaptureFile as a watch calls it after a round: the whole recording
// written to a temporary file in the system's temporary folder, flushed to
// disk and renamed. A watch's recording is full at 65,536 frames, a
// scan's at 262,144; a watch writes no more after that until its stop.
void BM_SaveFile(benchmark::State& state) {
    const auto frames = Burst(1024);
    CaptureRecording recording;
    for (std::int64_t n = 0; n < state.range(0); ++n) {
        recording.Add("eth0", FrameDirection::Received,
                      frames[static_cast<std::size_t>(n) % frames.size()]);
    }
    std::string folder = (std::filesystem::temp_directory_path() / "qs-save-bench-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so folder must be a mutable string and
    // names the new directory afterwards.
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path file = std::filesystem::path(folder) / "watch.pcapng";
    for (auto _ : state) {
        // A result that tests true means failure. The break still leads to the clean-up below, so
        // the folder is removed then too.
        if (SaveCaptureFile(recording, file)) {
            state.SkipWithError("the file was not saved");
            break;
        }
    }
    std::error_code error;
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file, error));
    std::filesystem::remove_all(folder, error);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveFile)->Arg(1'000)->Arg(65'536)->Arg(262'144)->Unit(benchmark::kMillisecond);

void BM_ReplayBurst(benchmark::State& state) {
    const auto frames = Burst(static_cast<std::size_t>(state.range(0)));
    CaptureRecording recording;
    for (const auto& frame : frames) {
        recording.Add("eth0", FrameDirection::Received, frame);
    }
    // Keeps the file in memory, so no disk time is counted. The writes leave the offset at the end
    // and nothing here rewinds it between passes.
    const UniqueFd file(::memfd_create("bench", MFD_CLOEXEC));
    recording.WritePcapng([&file](std::span<const std::uint8_t> piece) {
        return ::write(file.get(), piece.data(), piece.size()) ==
               static_cast<ssize_t>(piece.size());
    });
    ReplyKeySchedule key;
    PrepareReplyKey(key, kKey);
    for (auto _ : state) {
        // A fresh table each pass makes every reply a new device again; a kept one would already
        // list them all from the second pass on.
        DeviceTable table;
        const CaptureReplayResult result = ReplayCapture(file.get(), table, key);
        if (result.outcome != CaptureReplayResult::Outcome::Read || table.Size() != frames.size()) {
            state.SkipWithError("the burst did not list every device");
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplayBurst)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace
