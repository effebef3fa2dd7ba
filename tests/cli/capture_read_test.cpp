// --read-capture's listing: a recording's devices printed as a scan prints
// them, with the exit statuses of a scan, and every file problem told.
#include "cli/capture_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "capture_file_support.h"
#include "cli/command_line.h"
#include "memory_stream.h"
#include "test_support/temp_directory.h"

namespace quillscan::cli {
namespace {

using test::Device;

// The CSV row of simulated device `n` heard on eth7, sameSubnet unknown.
std::string Row(int n, const std::string& note = "eth7") {
    const uzsim::SimulatedDevice device = Device(n);
    return device.ip + "," + device.mac + "," + device.deviceType + "," + device.osVersion + "," +
           device.serialNumber + "," + note + "\r\n";
}

constexpr char kHeader[] = "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE\r\n";

struct ReadCase {
    const char* name;
    friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
    KeyAnswer key;
    // Bytes cut off the end of the file; -1 for a file that is not there.
    int cut = 0;
    int status;
    std::string out;
    const char* error;  // what standard error holds; "" for nothing at all
};

const std::vector<ReadCase> kReadCases = {
    {"first_reply_per_ip_in_order", std::string(test::kKey), 0, kExitSuccess,
     kHeader + Row(1) + Row(2) + Row(3), ""},
    {"wrong_key_marks_every_reply", std::string("WRONGKY"), 0, kExitUnreadable, "",
     "3 of 3 replies could not be read"},
    {"no_key_reads_nothing", NoKey{}, 0, kExitFailure, "", "no discovery key is set"},
    {"missing_file", std::string(test::kKey), -1, kExitFailure, "", "could not be opened"},
    // Cut inside the last reply's block: the devices before it are listed,
    // and the damage makes the status.
    {"cut_file_lists_what_came_before", std::string(test::kKey), 20, kExitFailure,
     kHeader + Row(1) + Row(2), "capture file"},
};

class ReadCaptureTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadCaptureTest, ListsAsAScanWould) {
    const ReadCase& c = GetParam();
    const test::TempDirectory directory("qs-read-");
    const std::filesystem::path file = directory.path() / "scan.pcapng";
    if (c.cut >= 0) {
        CaptureRecording recording;
        recording.Add("eth7", FrameDirection::Sent, test::RequestFrame());
        for (int n : {1, 2, 1, 3}) {
            recording.Add("eth7", FrameDirection::Received, test::ReplyFrame(Device(n)));
        }
        test::Save(recording, file);
        std::filesystem::resize_file(file, std::filesystem::file_size(file) - c.cut);
    }
    test::MemoryStream out;
    test::MemoryStream err;
    EXPECT_EQ(ReadCaptureFile(file, c.key, OutputFormat::Csv, out.stream(), err.stream()), c.status)
        << err.text();
    const std::string shown = out.text();
    if (c.name == std::string("wrong_key_marks_every_reply")) {
        // Under another key the texts are no device's; each row says so.
        EXPECT_TRUE(shown.starts_with(kHeader)) << shown;
        std::size_t marks = 0;
        for (std::size_t at = 0;
             (at = shown.find("eth7 (unreadable: wrong discovery key?)", at)) != std::string::npos;
             ++at) {
            ++marks;
        }
        EXPECT_EQ(marks, 3U) << shown;
    } else {
        EXPECT_EQ(shown, c.out);
    }
    const std::string told = err.text();
    if (std::string(c.error).empty()) {
        EXPECT_EQ(told, "");
    } else {
        EXPECT_NE(told.find(c.error), std::string::npos) << told;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadCaptureTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

// A recording compared with an inventory and sorted lists as a compared,
// sorted scan would: here the first device unchanged, the second at an
// address the inventory does not have, the third new and a fourth missing,
// at its sorted place.
TEST(ReadCaptureCompared, ListsTheStatesInTheOrderAskedAndExitsWithFour) {
    const test::TempDirectory directory("qs-read-");
    const std::filesystem::path file = directory.path() / "scan.pcapng";
    CaptureRecording recording;
    recording.Add("eth7", FrameDirection::Sent, test::RequestFrame());
    for (int n : {2, 1, 3}) {
        recording.Add("eth7", FrameDirection::Received, test::ReplyFrame(Device(n)));
    }
    test::Save(recording, file);
    const InventoryLoad load = ParseInventory(
        "SN,IP,LABEL\nSN-1,10.1.0.1,first\nSN-2,10.1.0.20,second\nSN-4,10.1.0.4,fourth\n");
    ASSERT_TRUE(std::holds_alternative<Inventory>(load));
    const Inventory& inventory = std::get<Inventory>(load);
    const auto withoutLineEnd = [](std::string row) { return row.substr(0, row.size() - 2); };

    test::MemoryStream out;
    test::MemoryStream err;
    EXPECT_EQ(ReadCaptureFile(file, std::string(test::kKey), OutputFormat::Csv, out.stream(),
                              err.stream(), {SortOrder{SortColumn::kIp, true}, &inventory}),
              kExitInventoryDiffers);
    EXPECT_EQ(out.text(),
              "IP,MAC,UZ-TYPE,OS-VER,SN,NOTE,LABEL,INVENTORY\r\n"
              "10.1.0.4,,,,SN-4,,fourth,missing\r\n" +
                  withoutLineEnd(Row(3)) + ",,new\r\n" + withoutLineEnd(Row(2)) +
                  ",second,changed: IP was 10.1.0.20\r\n" + withoutLineEnd(Row(1)) +
                  ",first,present\r\n");
    EXPECT_EQ(err.text(),
              "quillscan-cli: compared with the inventory: 1 present, 1 changed, 1 "
              "missing, 1 new.\n");
}

}  // namespace
}  // namespace quillscan::cli
