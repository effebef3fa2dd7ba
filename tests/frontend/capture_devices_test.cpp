// A recording's devices as every front end lists them: recordings made here
// with CaptureRecording, read back into rows and outcomes.
#include "common/capture_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture_file_support.h"
#include "test_support/temp_directory.h"

namespace quillscan {
namespace {

using test::Device;

// A row's texts and adapter as "ip mac type os sn @adapter".
std::string Summary(const DeviceRow& row) {
    // Every column is followed by a space, the last one too, which gives the blank before the @
    // sign.
    std::string text;
    for (const QString& column : row.texts) {
        text += column.toStdString() + ' ';
    }
    return text + '@' + row.place.interfaceName.toStdString();
}

class CaptureDevicesTest : public testing::Test {
  protected:
    // Each reply (device number, adapter) after one request on eth7.
    void Record(const std::vector<std::pair<int, const char*>>& replies) {
        CaptureRecording recording;
        recording.Add("eth7", FrameDirection::Sent, test::RequestFrame());
        for (const auto& [n, adapter] : replies) {
            recording.Add(adapter, FrameDirection::Received, test::ReplyFrame(Device(n)));
        }
        test::Save(recording, file);
    }

    const test::TempDirectory directory{"qs-capture-devices-"};
    // Built from directory, which must therefore stay declared before it.
    const std::filesystem::path file = directory.path() / "scan.pcapng";
};

TEST_F(CaptureDevicesTest, FirstReplyPerIpInArrivalOrderWithItsAdapter) {
    // Device 2 answers on both adapters and device 1 twice: each is listed
    // once, where its first reply came in.
    Record({{2, "eth7"}, {1, "enp3s0"}, {2, "enp3s0"}, {3, "eth7"}, {1, "eth7"}});
    // Of the replies 2, 1, 2, 3, 1 the third and fifth repeat an address and are dropped, which
    // leaves 2, 1, 3. Device 2 keeps eth7, although it answered on enp3s0 later.
    const CaptureDevices devices = ReadCaptureDevices(file, std::string(test::kKey));
    EXPECT_EQ(devices.outcome, CaptureDevices::Outcome::Read);
    EXPECT_EQ(devices.reason, "");
    EXPECT_FALSE(devices.limitReached);
    std::vector<std::string> rows;
    for (const DeviceRow& row : devices.rows) {
        rows.push_back(Summary(row));
        EXPECT_TRUE(row.readable);
        // Which networks the adapter had is not in the file.
        EXPECT_EQ(row.place.sameSubnet, std::nullopt);
        EXPECT_FALSE(row.place.adapterKnown);
    }
    // One comparison of whole lists checks the count, the order, the texts and the adapters
    // together.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "10.1.0.2 02:00:00:01:02 UZ-T2 OS 1.2 SN-2 @eth7",
                        "10.1.0.1 02:00:00:01:01 UZ-T1 OS 1.1 SN-1 @enp3s0",
                        "10.1.0.3 02:00:00:01:03 UZ-T3 OS 1.3 SN-3 @eth7",
                    }));
}

// A wrong key is not a failed read: the outcome is still Read and both rows are kept, each marked
// unreadable. The adapter's name comes from the recording and not from the encrypted body, so it
// is right under any key.
TEST_F(CaptureDevicesTest, UnderAnotherKeyEveryRowIsUnreadable) {
    Record({{1, "eth7"}, {2, "eth7"}});
    const CaptureDevices devices = ReadCaptureDevices(file, std::string("WRONGKY"));
    EXPECT_EQ(devices.outcome, CaptureDevices::Outcome::Read);
    ASSERT_EQ(devices.rows.size(), 2U);
    for (const DeviceRow& row : devices.rows) {
        EXPECT_FALSE(row.readable);
        EXPECT_EQ(row.place.interfaceName, QStringLiteral("eth7"));
    }
}

TEST_F(CaptureDevicesTest, WithoutAUsableKeyNothingIsRead) {
    // The file holds a good reply, so empty rows below can only come from the key answer.
    Record({{1, "eth7"}});
    for (const KeyAnswer& key :
         {KeyAnswer{NoKey{}}, KeyAnswer{KeyRefused{}}, KeyAnswer{KeyUnreadable{}}}) {
        // The alternatives have no text to print, so the variant's index tells which of the three
        // failed.
        SCOPED_TRACE(key.index());
        const CaptureDevices devices = ReadCaptureDevices(file, key);
        EXPECT_EQ(devices.outcome, CaptureDevices::Outcome::NoKey);
        EXPECT_TRUE(devices.rows.empty());
    }
}

TEST_F(CaptureDevicesTest, AFileThatCannotBeReadSaysWhy) {
    const std::filesystem::path text = directory.path() / "notes.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loop reads it.
    std::ofstream(text) << "these are not frames\n";
    // Two ways to fail: a path where no file exists, and a file that exists but is no recording.
    // Both must give Unreadable and no rows.
    for (const std::filesystem::path& path : {directory.path() / "missing.pcapng", text}) {
        SCOPED_TRACE(path.string());
        const CaptureDevices devices = ReadCaptureDevices(path, std::string(test::kKey));
        EXPECT_EQ(devices.outcome, CaptureDevices::Outcome::Unreadable);
        // Looks only for the path within the reason, so the rest of the wording may change without
        // breaking the test.
        EXPECT_NE(devices.reason.find(path.string()), std::string::npos) << devices.reason;
        EXPECT_TRUE(devices.rows.empty());
    }
}

// Cut inside the last reply's block: the devices before it are kept.
TEST_F(CaptureDevicesTest, AFileBrokenOffPartwayKeepsTheRowsBeforeTheBreak) {
    Record({{1, "eth7"}, {2, "eth7"}, {3, "eth7"}});
    // A reply frame is over 200 bytes long, so taking 20 bytes off the end damages the third reply
    // and cannot reach the second.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 20);
    const CaptureDevices devices = ReadCaptureDevices(file, std::string(test::kKey));
    // Unlike Unreadable, this outcome comes with both a reason and rows, so a caller has to look
    // at the two together.
    EXPECT_EQ(devices.outcome, CaptureDevices::Outcome::BrokenOff);
    EXPECT_NE(devices.reason.find(file.string()), std::string::npos) << devices.reason;
    std::vector<std::string> rows;
    for (const DeviceRow& row : devices.rows) {
        rows.push_back(Summary(row));
    }
    // Device 3 is absent altogether: a reply that was cut short gives no partial row.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "10.1.0.1 02:00:00:01:01 UZ-T1 OS 1.1 SN-1 @eth7",
                        "10.1.0.2 02:00:00:01:02 UZ-T2 OS 1.2 SN-2 @eth7",
                    }));
}

}  // namespace
}  // namespace quillscan
