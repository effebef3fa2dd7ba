// The recorder: its pcapng files read back with libpcap's offline reader
// (frames, bytes, lengths, times), its limits, its threads and its file
// creation. tshark's and capinfos' readings are in wireshark_test.cpp.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "capture_file_support.h"
#include "test_support/temp_directory.h"

namespace quillscan::test {
namespace {

// Byte i is i * 7 + salt, kept to 8 bits: 0, 7, 14 and so on, with byte 37 wrapping to 3 (259 -
// 256). Since 7 is odd, 256 neighbouring bytes all differ, so a shifted or lost byte shows in a
// comparison. The salt gives frames of similar length different contents.
std::vector<std::uint8_t> Numbered(std::size_t length, std::uint8_t salt = 0) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + salt);
    }
    return bytes;
}

class RecordingTest : public ::testing::Test {
  protected:
    // Declared before `file_`, whose initializer uses it: members are initialized in the order
    // they are declared.
    TempDirectory directory_{"qs-recording-"};
    std::filesystem::path file_ = directory_.path() / "scan.pcapng";
};

TEST_F(RecordingTest, EveryFrameReadsBackWithItsBytesLengthAndTime) {
    // The stepping clock makes the recorded times predictable; the limits stay at their defaults.
    CaptureRecording recording({}, SteppingClock{});
    std::vector<std::vector<std::uint8_t>> frames = {RequestFrame(), ReplyFrame(Device(1)),
                                                     ReplyFrame(Device(2))};
    // Every length around the 4-byte padding, and a frame cut by the capture.
    for (std::size_t length = 0; length <= 9; ++length) {
        // Lengths 0 to 9 meet each remainder of 4 at least twice, the empty frame included. The
        // length is also the salt, so two of these frames do not merely repeat each other's start.
        frames.push_back(Numbered(length, static_cast<std::uint8_t>(length)));
    }
    frames.push_back(Numbered(257));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Neighbouring frames alternate between two interfaces, so the file must describe both and
        // still give the frames back in the order they were added, not grouped by interface.
        recording.Add(i % 2 == 0 ? "eth1" : "enp0s31f6",
                      i == 0 ? FrameDirection::Sent : FrameDirection::Received, frames[i]);
    }
    EXPECT_EQ(recording.Summary().frames, frames.size());
    EXPECT_EQ(recording.Summary().interfaces, 2U);
    Save(recording, file_);

    // Not a link type, so a failed open cannot pass for Ethernet below.
    int linkType = -1;
    const std::vector<ReadFrame> read = ReadWithLibpcap(file_, &linkType);
    EXPECT_EQ(linkType, DLT_EN10MB);
    // ASSERT, because the loop indexes `read` by the positions of `frames`.
    ASSERT_EQ(read.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].bytes, frames[i]);
        EXPECT_EQ(read[i].length, frames[i].size());
        // Frame i carries reading i of the clock, which holds when the recorder reads it once for
        // each frame: the last of the 14 is 13 milliseconds after the first.
        EXPECT_EQ(read[i].microseconds,
                  SteppingClock::kStartMicroseconds + 1000 * static_cast<std::int64_t>(i));
    }
}

TEST_F(RecordingTest, AnEmptyRecordingIsAFileWithoutFrames) {
    CaptureRecording recording;
    Save(recording, file_);
    // ReadWithLibpcap also expects the open and the end of file to succeed, so a file of zero
    // bytes would fail here although it has no frames.
    EXPECT_TRUE(ReadWithLibpcap(file_).empty());
}

TEST_F(RecordingTest, AFrameLongerThanTheLimitKeepsItsLength) {
    CaptureRecording recording;
    const std::vector<std::uint8_t> jumbo = Numbered(kRecordedFrameLimit + 100);
    recording.Add("eth0", FrameDirection::Received, jumbo);
    Save(recording, file_);
    const std::vector<ReadFrame> read = ReadWithLibpcap(file_);
    ASSERT_EQ(read.size(), 1U);
    // The length is that of the whole frame, 100 more than the bytes kept, so a reader can see
    // that the frame was cut.
    EXPECT_EQ(read[0].length, jumbo.size());
    EXPECT_EQ(read[0].bytes,
              std::vector<std::uint8_t>(jumbo.begin(), jumbo.begin() + kRecordedFrameLimit));
}

TEST_F(RecordingTest, FramesOverEitherLimitAreCountedAndNotedInTheFile) {
    struct Case {
        const char* name;
        // The frame limit comes first, then the byte limit.
        CaptureRecordingLimits limits;
        std::size_t kept;
    };
    // Each reply takes 256 bytes. In the first case the byte limit is far away and the count stops
    // at 3. In the second the limit is 612 bytes: two replies take 512, and a third would make
    // 768.
    const Case cases[] = {
        {"frames", {3, std::size_t{1} << 20}, 3},
        {"bytes", {1000, 256 * 2 + 100}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRecording recording(c.limits);
        for (int i = 1; i <= 5; ++i) {
            recording.Add("eth0", FrameDirection::Received, ReplyFrame(Device(i)));
        }
        const CaptureRecordingSummary summary = recording.Summary();
        EXPECT_EQ(summary.frames, c.kept);
        EXPECT_EQ(summary.bytes, c.kept * 256);
        // With 3 kept, 2 frames and 512 bytes are dropped; with 2 kept, 3 frames and 768 bytes.
        EXPECT_EQ(summary.droppedFrames, 5 - c.kept);
        EXPECT_EQ(summary.droppedBytes, (5 - c.kept) * 256);
        Save(recording, file_);
        EXPECT_EQ(ReadWithLibpcap(file_).size(), c.kept);
        // Searched for in the raw bytes, because ReadWithLibpcap returns frames and not the notes
        // of the file.
        EXPECT_NE(ReadText(file_).find(std::to_string(5 - c.kept) + " frames (" +
                                       std::to_string((5 - c.kept) * 256) +
                                       " bytes) are not in this file"),
                  std::string::npos);
    }
}

TEST_F(RecordingTest, ClearForgetsFramesInterfacesAndDrops) {
    // Room for one frame: the second Add below is dropped, which gives Clear a drop to forget.
    CaptureRecording recording({1, 1 << 20});
    recording.Add("eth0", FrameDirection::Received, ReplyFrame(Device(1)));
    recording.Add("eth0", FrameDirection::Received, ReplyFrame(Device(2)));
    recording.Clear();
    EXPECT_EQ(recording.Summary(), CaptureRecordingSummary{});
    // This frame fits only if Clear also gave back the room under the limit, and the count of 1
    // interface shows that eth0 is gone.
    recording.Add("eth5", FrameDirection::Received, ReplyFrame(Device(3)));
    EXPECT_EQ(recording.Summary().frames, 1U);
    EXPECT_EQ(recording.Summary().interfaces, 1U);
}

// The capture workers add at once, each from its thread: every frame is
// kept whole, and each worker's frames stay in its order.
TEST_F(RecordingTest, WorkersAddingAtOnceLoseNothing) {
    constexpr int kWorkers = 4;
    constexpr int kFramesEach = 5000;
    // Declared before the threads that use it, so it outlives them even when the test leaves
    // early.
    CaptureRecording recording;
    std::vector<std::jthread> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        // The recording is shared by reference; the worker number is copied, since the loop
        // changes it while threads run.
        workers.emplace_back([&recording, worker] {
            const std::string name = "eth" + std::to_string(worker);
            for (int n = 0; n < kFramesEach; ++n) {
                // Lengths run from 60 to 259. The first three bytes then name the worker and its
                // frame number, high byte first: 4999 is stored as 19 and 135 (19 * 256 + 135).
                std::vector<std::uint8_t> frame = Numbered(60 + n % 200);
                frame[0] = static_cast<std::uint8_t>(worker);
                frame[1] = static_cast<std::uint8_t>(n >> 8);
                frame[2] = static_cast<std::uint8_t>(n & 0xFF);
                recording.Add(name, FrameDirection::Received, frame);
            }
        });
    }
    // Destroying a jthread joins it, so all frames are added before the save.
    workers.clear();
    Save(recording, file_);
    const std::vector<ReadFrame> read = ReadWithLibpcap(file_);
    ASSERT_EQ(read.size(), std::size_t{kWorkers} * kFramesEach);
    // The frame number expected next from each worker.
    std::array<int, kWorkers> next{};
    for (const ReadFrame& frame : read) {
        const int worker = frame.bytes[0];
        // Checked before the value indexes `next`.
        ASSERT_LT(worker, kWorkers);
        const int n = frame.bytes[1] << 8 | frame.bytes[2];
        // Frames of different workers may mix freely, but within one worker a lost, repeated or
        // swapped frame breaks the count.
        ASSERT_EQ(n, next[worker]++);
        ASSERT_EQ(frame.bytes.size(), 60U + n % 200);
        // The pattern is rebuilt from the length alone and compared from byte 3 on, past the bytes
        // the worker overwrote. A frame mixed from two writers would differ.
        std::vector<std::uint8_t> expected = Numbered(frame.bytes.size());
        ASSERT_TRUE(std::equal(expected.begin() + 3, expected.end(), frame.bytes.begin() + 3));
    }
}

// The file holds what went over the wire: the replies' bodies encrypted,
// none of their texts.
TEST_F(RecordingTest, TheFileHoldsNoDecryptedText) {
    CaptureRecording recording;
    // Long, unusual texts, so that a match in the file cannot be chance.
    const uzsim::SimulatedDevice device = {"10.99.88.77", "aa:bb:cc:dd:ee", "UZ-SECRET-TYPE",
                                           "SECRET-OS", "SECRET-SERIAL"};
    recording.Add("eth0", FrameDirection::Received, ReplyFrame(device));
    Save(recording, file_);
    const std::string bytes = ReadText(file_);
    // The key is looked for as well as the fields of the device.
    for (const std::string& text : {device.ip, device.mac, device.deviceType, device.osVersion,
                                    device.serialNumber, std::string(kKey)}) {
        EXPECT_EQ(bytes.find(text), std::string::npos) << text;
    }
}

std::size_t EntriesIn(const std::filesystem::path& folder) {
    // The default iterator is the end. Subfolders count as one entry each, and the dot entries are
    // not listed.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

TEST_F(RecordingTest, SavingReplacesTheFileWholeWithMode0644) {
    {
        // The inner block closes the stream, so the old text is on disk before the save.
        std::ofstream old(file_);
        old << "an older file";
    }
    CaptureRecording recording;
    recording.Add("eth0", FrameDirection::Received, ReplyFrame(Device(1)));
    Save(recording, file_);
    struct stat status {};
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    // The mask removes the file type and keeps the permission and special bits.
    EXPECT_EQ(status.st_mode & 07777, 0644U);
    EXPECT_EQ(ReadWithLibpcap(file_).size(), 1U);
    EXPECT_EQ(EntriesIn(directory_.path()), 1U);  // no temporary file left
}

TEST_F(RecordingTest, ALinkAtTheNameIsReplacedNotFollowed) {
    const std::filesystem::path target = directory_.path() / "target";
    {
        std::ofstream out(target);
        out << "untouched";
    }
    std::filesystem::create_symlink(target, file_);
    CaptureRecording recording;
    Save(recording, file_);
    // is_symlink looks at the name itself, where most calls would follow the link.
    EXPECT_FALSE(std::filesystem::is_symlink(file_));
    EXPECT_EQ(ReadText(target), "untouched");
}

TEST_F(RecordingTest, AFailureLeavesNothingBehind) {
    CaptureRecording recording;
    const std::filesystem::path missing = directory_.path() / "no-such-folder" / "scan.pcapng";
    const auto error = SaveCaptureFile(recording, missing);
    ASSERT_TRUE(error);
    // The missing folder already stops the first step, the making of the temporary file.
    EXPECT_EQ(error->step, CaptureFileError::Step::CreateTemporary);
    EXPECT_EQ(error->errorNumber, ENOENT);
    EXPECT_NE(DescribeCaptureFileError(missing, *error).find("No such file"), std::string::npos);

    // A folder in place of the name: the rename fails, the temporary goes.
    std::filesystem::create_directory(file_);
    // A rename cannot put a plain file over a folder, so this failure comes after the temporary
    // file was written.
    const auto renameError = SaveCaptureFile(recording, file_);
    ASSERT_TRUE(renameError);
    EXPECT_EQ(renameError->step, CaptureFileError::Step::Rename);
    // The one entry is the folder made above; a leftover temporary would make two.
    EXPECT_EQ(EntriesIn(directory_.path()), 1U);
}

// In a folder like /tmp, another user's file keeps its name: the rename would
// fail for anyone but its owner or the folder's, and the refusal says why.
TEST_F(RecordingTest, AnotherUsersFileInASharedStickyFolderIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making another user's file needs root";
    }
    // The save below runs as user 1000, who must be able to pass through this folder.
    ASSERT_EQ(::chmod(directory_.path().c_str(), 0755), 0);
    const std::filesystem::path shared = directory_.path() / "shared";
    std::filesystem::create_directory(shared);
    // Everyone may create files here, but the sticky bit lets only the owner of a file or of the
    // folder rename over it or remove it.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);  // the folder is nobody's too
    const std::filesystem::path theirs = shared / "scan.pcapng";
    {
        std::ofstream out(theirs);
        out << "theirs";
    }
    ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);

    // Root passes every such rule itself: the check is made as a user.
    CaptureRecording recording;
    // Written by the threads below and read after their join, so the two never touch it at once.
    std::optional<CaptureFileError> error;
    std::jthread asUser([&] {
        // setresuid in a raw system call changes this thread alone.
        ASSERT_EQ(::syscall(SYS_setresuid, 1000, 1000, 1000), 0);
        error = SaveCaptureFile(recording, theirs);
    });
    asUser.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->step, CaptureFileError::Step::ForeignFile);
    EXPECT_NE(DescribeCaptureFileError(theirs, *error).find("belongs to another user"),
              std::string::npos);
    // This thread is still root and can read the file.
    EXPECT_EQ(ReadText(theirs), "theirs");
    EXPECT_EQ(EntriesIn(shared), 1U);

    // The same name of one's own is replaced.
    ASSERT_EQ(::lchown(theirs.c_str(), 1000, 1000), 0);
    std::jthread owner([&] {
        // A new thread, started from the one that kept root.
        ASSERT_EQ(::syscall(SYS_setresuid, 1000, 1000, 1000), 0);
        // Success replaces the earlier refusal with an empty value.
        error = SaveCaptureFile(recording, theirs);
    });
    owner.join();
    EXPECT_FALSE(error);
}

}  // namespace
}  // namespace quillscan::test
