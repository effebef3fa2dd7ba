// Replays the frame fuzzer's seeds and saved crash inputs through the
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

#include "frame_fuzz_input.h"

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

TEST(FuzzRegressions, SeedCorpusRunsClean) {
    const std::vector<fs::path> seeds = InputsIn(QUILLSCAN_FUZZ_CORPUS_DIR);
    // An empty or moved corpus would make this test pass without replaying
    // anything.
    ASSERT_GE(seeds.size(), 5U) << QUILLSCAN_FUZZ_CORPUS_DIR;
    ReplayAll(seeds);
}

TEST(FuzzRegressions, SavedCrashInputsRunClean) {
    ASSERT_TRUE(fs::is_directory(QUILLSCAN_FUZZ_REGRESSIONS_DIR)) << QUILLSCAN_FUZZ_REGRESSIONS_DIR;
    ReplayAll(InputsIn(QUILLSCAN_FUZZ_REGRESSIONS_DIR));
}

// The seeds are only a good start for the fuzzer while the replies among them
// still decode under the fuzz key; a changed key or layout would quietly turn
// them into noise. The expected texts are what the seed generator encrypted.
struct SeedCase {
    const char* name;
    const char* ip;  // null: the frame is no reply

    friend void PrintTo(const SeedCase& seed, std::ostream* out) { *out << seed.name; }
};

class SeedFrame : public ::testing::TestWithParam<SeedCase> {};

TEST_P(SeedFrame, DecodesAsGenerated) {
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

INSTANTIATE_TEST_SUITE_P(Seeds, SeedFrame,
                         ::testing::Values(SeedCase{"reply", "192.168.10.21"},
                                           SeedCase{"reply-full-ip", "192.168.100.2001"},
                                           SeedCase{"short-146", "192.168.10.21"},
                                           SeedCase{"request", nullptr},
                                           SeedCase{"short-19", nullptr}),
                         [](const ::testing::TestParamInfo<SeedCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace quillscan::fuzz
