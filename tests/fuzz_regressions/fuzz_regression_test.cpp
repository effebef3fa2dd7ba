// Replays the frame fuzzer's starting corpus and saved crash inputs through the
// captured-frame path, read exactly as the fuzzer reads them, so that a fault
// the fuzzer once found stays found in every build, sanitizers included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "capture_fuzz_input.h"
#include "frame_fuzz_input.h"
#include "helper_command_fuzz_input.h"

namespace quillscan::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> InputsIn(const fs::path& dir) {
    std::vector<fs::path> inputs;
    if (!fs::is_directory(dir)) {
        return inputs;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() != ".md") {
            inputs.push_back(entry.path());
        }
    }
    return inputs;
}

void ReplayAll(const std::vector<fs::path>& inputs) {
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        const std::vector<std::uint8_t> bytes = ReadFile(input);
        const std::optional<std::string> fault = RunFrameInput(bytes);
        EXPECT_FALSE(fault.has_value()) << *fault;
    }
}

TEST(FuzzRegressions, StartingCorpusRunsClean) {
    const std::vector<fs::path> corpus = InputsIn(QUILLSCAN_FUZZ_CORPUS_DIR);
    // An empty or moved corpus would make this test pass without replaying
    // anything.
    ASSERT_GE(corpus.size(), 5U) << QUILLSCAN_FUZZ_CORPUS_DIR;
    ReplayAll(corpus);
}

TEST(FuzzRegressions, SavedCrashInputsRunClean) {
    ASSERT_TRUE(fs::is_directory(QUILLSCAN_FUZZ_REGRESSIONS_DIR)) << QUILLSCAN_FUZZ_REGRESSIONS_DIR;
    ReplayAll(InputsIn(QUILLSCAN_FUZZ_REGRESSIONS_DIR));
}

// What the capture helper reads: its starting corpus and saved crash inputs.
TEST(FuzzRegressions, HelperCommandInputsRunClean) {
    std::vector<fs::path> inputs = InputsIn(QUILLSCAN_FUZZ_HELPER_CORPUS_DIR);
    ASSERT_GE(inputs.size(), 5U) << QUILLSCAN_FUZZ_HELPER_CORPUS_DIR;
    for (fs::path& saved :
         InputsIn(fs::path(QUILLSCAN_FUZZ_REGRESSIONS_DIR) / "helper_command_fuzzer")) {
        inputs.push_back(std::move(saved));
    }
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        const std::optional<std::string> fault = RunHelperCommandInput(ReadFile(input));
        EXPECT_FALSE(fault.has_value()) << *fault;
    }
}

// Capture files: the capture fuzzer's starting corpus and saved crash inputs.
TEST(FuzzRegressions, CaptureInputsRunClean) {
    std::vector<fs::path> inputs = InputsIn(QUILLSCAN_FUZZ_CAPTURE_CORPUS_DIR);
    ASSERT_GE(inputs.size(), 4U) << QUILLSCAN_FUZZ_CAPTURE_CORPUS_DIR;
    for (fs::path& saved : InputsIn(fs::path(QUILLSCAN_FUZZ_REGRESSIONS_DIR) / "capture_fuzzer")) {
        inputs.push_back(std::move(saved));
    }
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        const std::optional<std::string> fault = RunCaptureInput(ReadFile(input));
        EXPECT_FALSE(fault.has_value()) << *fault;
    }
}

// The capture corpus is a good start only while its files list devices
// under the fuzz key.
TEST(FuzzRegressions, CaptureCorpusListsDevices) {
    const std::vector<std::uint8_t> bytes =
        ReadFile(fs::path(QUILLSCAN_FUZZ_CAPTURE_CORPUS_DIR) / "two-adapters.pcapng");
    const UniqueFd file(::memfd_create("capture", MFD_CLOEXEC));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ReplyKeySchedule key;
    ASSERT_EQ(PrepareReplyKey(key, kCaptureFuzzKey), 0);
    DeviceTable table;
    const CaptureReplayResult result = ReplayCapture(file.get(), table, key);
    EXPECT_EQ(result.outcome, CaptureReplayResult::Outcome::Read);
    EXPECT_TRUE(result.interfacesNamed);
    const std::vector<DeviceEntry> entries = table.EntriesFrom(0);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(FieldText(entries[0].record.ip), "10.0.0.1");
    EXPECT_EQ(FieldText(entries[1].interfaceName), "wlan0");
}

// The corpus inputs are only a good start for the fuzzer while the replies among them
// still decode under the fuzz key; a changed key or layout would quietly turn
// them into noise. The expected texts are what the corpus generator encrypted.
struct CorpusCase {
    const char* name;
    const char* ip;  // null: the frame is no reply

    friend void PrintTo(const CorpusCase& input, std::ostream* out) { *out << input.name; }
};

class CorpusFrame : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusFrame, DecodesAsGenerated) {
    const std::vector<std::uint8_t> input =
        ReadFile(fs::path(QUILLSCAN_FUZZ_CORPUS_DIR) / GetParam().name);
    ASSERT_FALSE(input.empty());
    ASSERT_EQ(input[0], kModeOneFrame);

    ReplyKeySchedule key;
    ASSERT_EQ(PrepareReplyKey(key, kFuzzKey), 0);
    DeviceTable table;
    HandleDiscoveryFrame(table, key, std::span<const std::uint8_t>(input).subspan(1));
    const std::vector<DeviceRecord> records = table.Snapshot();
    if (GetParam().ip) {
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(FieldText(records[0].ip), GetParam().ip);
    } else {
        EXPECT_TRUE(records.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFrame,
                         ::testing::Values(CorpusCase{"reply", "192.168.10.21"},
                                           CorpusCase{"reply-full-ip", "192.168.100.2001"},
                                           CorpusCase{"short-146", "192.168.10.21"},
                                           CorpusCase{"request", nullptr},
                                           CorpusCase{"short-19", nullptr}),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace quillscan::fuzz
