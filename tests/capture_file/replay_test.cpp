// Listing the devices of a capture file: the table it gives equals the one
// the captured-frame path gives for the same frames heard live; classic pcap
// files with other traffic; several sections; every failure as an outcome,
// and every cut of a file read without harm.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture_file_support.h"
#include "quillscan/capture_link.h"
#include "quillscan/capture_replay.h"
#include "quillscan/unique_fd.h"
#include "test_support/temp_directory.h"

namespace quillscan::test {
namespace {

using Outcome = CaptureReplayResult::Outcome;

// One list of these feeds both the recording and LiveEntries, so the two results can be compared.
struct Heard {
    std::string interfaceName;
    FrameDirection direction;
    std::vector<std::uint8_t> frame;
};

ReplyKeySchedule Key(std::string_view text = kKey) {
    ReplyKeySchedule key;
    // A result of 0 means the key was prepared.
    EXPECT_EQ(PrepareReplyKey(key, text), 0);
    return key;
}

// What the live path lists for `frames`: each received frame through
// HandleDiscoveryFrame, noted with its interface.
std::vector<DeviceEntry> LiveEntries(const std::vector<Heard>& frames) {
    DeviceTable table;
    ReplyKeySchedule key = Key();
    for (const Heard& heard : frames) {
        // The recorder keeps sent frames too, but the live path lists devices from received ones,
        // so they are left out here.
        if (heard.direction == FrameDirection::Received) {
            HandleDiscoveryFrame(table, key, heard.frame, MakeInterfaceName(heard.interfaceName));
        }
    }
    // All entries, in the order they were added.
    return table.EntriesFrom(0);
}

// Ten frames of which four list a device, in the order 2, 1, 4, 3. The others are requests, a
// repeated ip and damaged frames, which must add nothing.
std::vector<Heard> AScan() {
    uzsim::SimulatedDevice changed = Device(1);
    // Same ip as device 1 but another type, so a table that took the later reply would show it.
    changed.deviceType = "UZ-CHANGED";
    std::vector<std::uint8_t> shortReply = ReplyFrame(Device(4));
    shortReply.resize(100);  // read with zeros after its end, as a live capture would
    std::vector<std::uint8_t> notReply = ReplyFrame(Device(5));
    // The EtherType in bytes 12 and 13 stays, so this still counts as a discovery frame, but it is
    // not taken for a reply and device 5 is not listed.
    notReply[19] = 0x07;
    std::vector<std::uint8_t> runt = RequestFrame();
    // The 14 bytes of the Ethernet header and 2 more.
    runt.resize(16);  // no message code
    return {
        {"eth1", FrameDirection::Sent, RequestFrame()},
        {"eth2", FrameDirection::Sent, RequestFrame()},
        {"eth1", FrameDirection::Received, RequestFrame()},  // its own request, heard back
        {"eth2", FrameDirection::Received, ReplyFrame(Device(2))},
        {"eth1", FrameDirection::Received, ReplyFrame(Device(1))},
        {"eth2", FrameDirection::Received, ReplyFrame(changed)},  // a later reply of a listed ip
        {"eth1", FrameDirection::Received, shortReply},
        {"eth1", FrameDirection::Received, notReply},
        {"a-rather-long-interface-name", FrameDirection::Received, ReplyFrame(Device(3))},
        {"eth1", FrameDirection::Received, runt},
    };
}

class ReplayTest : public ::testing::Test {
  protected:
    void Record(const std::vector<Heard>& frames, const std::filesystem::path& path) {
        // Default limits, which must have room for the whole list: a dropped frame would change
        // the counts the tests expect.
        CaptureRecording recording;
        for (const Heard& heard : frames) {
            recording.Add(heard.interfaceName, heard.direction, heard.frame);
        }
        Save(recording, path);
    }

    TempDirectory directory_{"qs-replay-"};
    std::filesystem::path file_ = directory_.path() / "scan.pcapng";
};

TEST_F(ReplayTest, ARecordingListsWhatTheLiveScanListed) {
    const std::vector<Heard> frames = AScan();
    Record(frames, file_);
    DeviceTable table;
    ReplyKeySchedule key = Key();
    const CaptureReplayResult result = ReplayCaptureFile(file_, table, key);
    EXPECT_EQ(result.outcome, Outcome::Read) << result.detail;
    EXPECT_EQ(result.frames, frames.size());
    // Sent, damaged and repeated frames count too: the number says what was seen, not what was
    // listed.
    EXPECT_EQ(result.discoveryFrames, frames.size());
    EXPECT_TRUE(result.interfacesNamed);

    const std::vector<DeviceEntry> live = LiveEntries(frames);
    // ASSERT, because entries 1 and 3 are read below.
    ASSERT_EQ(live.size(), 4U);  // devices 2, 1, 4 and 3
    EXPECT_EQ(table.EntriesFrom(0), live);
    // The first reply of device 1 stands; the later UZ-CHANGED did not replace it.
    EXPECT_EQ(FieldText(live[1].record.deviceType), "UZ-T1");
    // The name of 28 characters is cut to 15, in the live table and the replayed one alike.
    EXPECT_EQ(FieldText(live[3].interfaceName), "a-rather-long-i");
}

// A table already holding devices keeps them first, as a table a scan adds to.
TEST_F(ReplayTest, TheTableIsAddedToNotCleared) {
    Record(AScan(), file_);
    DeviceTable table;
    ReplyKeySchedule key = Key();
    // All fields but the ip stay zero, so any change the replay made to this record would show.
    DeviceRecord earlier{};
    earlier.ip = {'1', '0', '.', '1', '.', '0', '.', '1'};  // device 1's ip
    table.AddIfNew(earlier);
    ASSERT_EQ(ReplayCaptureFile(file_, table, key).outcome, Outcome::Read);
    const std::vector<DeviceRecord> records = table.Snapshot();
    // The earlier record, then devices 2, 4 and 3; the reply of device 1 finds its ip already
    // listed.
    ASSERT_EQ(records.size(), 4U);
    EXPECT_EQ(records[0], earlier);
}

// A classic pcap file, as tcpdump writes it, with other traffic around the
// discovery frames: no adapter names, the same devices.
TEST_F(ReplayTest, AClassicPcapWithOtherTrafficListsTheSameDevices) {
    const std::vector<Heard> frames = AScan();
    const std::filesystem::path classic = directory_.path() / "tcpdump.pcap";
    {
        // A handle without a capture behind it: it gives the dumper the link type, the snapshot
        // length and the precision. Nanosecond precision makes the file use that variant of the
        // classic format.
        const PcapPtr dead(
            pcap_open_dead_with_tstamp_precision(DLT_EN10MB, 262144, PCAP_TSTAMP_PRECISION_NANO));
        pcap_dumper_t* dumper = pcap_dump_open(dead.get(), classic.c_str());
        ASSERT_NE(dumper, nullptr) << pcap_geterr(dead.get());
        // An ARP frame by its EtherType, 0x0806, and by its usual length of 14 + 28 bytes.
        std::vector<std::uint8_t> arp(42, 0xFF);
        arp[12] = 0x08;
        arp[13] = 0x06;
        std::vector<std::uint8_t> ipv4 = ReplyFrame(Device(9));  // a reply's bytes, as IPv4
        // EtherType 0x0800. The rest is a complete reply, so a replay that skipped the EtherType
        // check would list device 9.
        ipv4[12] = 0x08;
        ipv4[13] = 0x00;
        // One byte, too short to hold an EtherType at all.
        std::vector<std::uint8_t> runt = {0x88};
        const std::vector<std::vector<std::uint8_t>*> others = {&arp, &ipv4, &runt};
        int n = 0;
        for (const Heard& heard : frames) {
            // Three other frames go before each discovery frame, so the ten frames of the scan
            // become 40 in the file.
            for (auto* other : others) {
                pcap_pkthdr header{};
                header.ts.tv_sec = 1'700'000'000 + n++;
                header.caplen = header.len = static_cast<bpf_u_int32>(other->size());
                // pcap_dump has the signature of a pcap_loop callback, which is why the dumper is
                // passed as u_char*.
                pcap_dump(reinterpret_cast<u_char*>(dumper), &header, other->data());
            }
            // The time stays 0 here while the frames around it have later ones, so the expected
            // list rests on the order in the file, not on times.
            pcap_pkthdr header{};
            header.caplen = header.len = static_cast<bpf_u_int32>(heard.frame.size());
            pcap_dump(reinterpret_cast<u_char*>(dumper), &header, heard.frame.data());
        }
        // Closing writes out what is still buffered, so it must come before the replay opens the
        // file.
        pcap_dump_close(dumper);
    }
    DeviceTable table;
    ReplyKeySchedule key = Key();
    const CaptureReplayResult result = ReplayCaptureFile(classic, table, key);
    EXPECT_EQ(result.outcome, Outcome::Read) << result.detail;
    EXPECT_EQ(result.frames, frames.size() * 4);
    EXPECT_EQ(result.discoveryFrames, frames.size());
    // The classic format has no place for interface names.
    EXPECT_FALSE(result.interfacesNamed);

    std::vector<DeviceEntry> expected = LiveEntries(frames);
    // The live list with its names blanked is what this file can give: same devices, same order.
    for (DeviceEntry& entry : expected) {
        entry.interfaceName = {};
    }
    EXPECT_EQ(table.EntriesFrom(0), expected);
}

// Two recordings one after the other make a file of two sections, each
// numbering its interfaces from 0.
TEST_F(ReplayTest, EachSectionNamesItsOwnInterfaces) {
    const std::filesystem::path first = directory_.path() / "first.pcapng";
    const std::filesystem::path second = directory_.path() / "second.pcapng";
    Record({{"eth1", FrameDirection::Received, ReplyFrame(Device(1))},
            {"eth2", FrameDirection::Received, ReplyFrame(Device(2))}},
           first);
    Record({{"wlan0", FrameDirection::Received, ReplyFrame(Device(3))},
            {"eth1", FrameDirection::Received, ReplyFrame(Device(4))}},
           second);
    {
        std::ofstream both(file_, std::ios::binary);
        // Plain joining works because a pcapng file may hold several sections, each starting with
        // its own header.
        both << ReadText(first) << ReadText(second);
    }
    DeviceTable table;
    ReplyKeySchedule key = Key();
    const CaptureReplayResult result = ReplayCaptureFile(file_, table, key);
    ASSERT_EQ(result.outcome, Outcome::Read) << result.detail;
    EXPECT_TRUE(result.interfacesNamed);
    const std::vector<DeviceEntry> entries = table.EntriesFrom(0);
    ASSERT_EQ(entries.size(), 4U);
    // Interface 0 is eth1 in the first section and wlan0 in the second. A replay that kept the
    // first section's numbering would name the last two eth1 and eth2.
    const char* names[] = {"eth1", "eth2", "wlan0", "eth1"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(FieldText(entries[i].interfaceName), names[i]) << i;
    }
}

TEST_F(ReplayTest, EveryProblemIsAnOutcome) {
    Record(AScan(), file_);
    const std::filesystem::path text = directory_.path() / "notes.txt";
    {
        std::ofstream out(text);
        out << "not a capture file, but long enough to be taken for one\n";
    }
    const std::filesystem::path cooked = directory_.path() / "any.pcap";
    {
        // The link type of captures on Linux's "any" device. The file gets a header and no frames,
        // so the refusal has to come from the link type alone.
        const PcapPtr dead(pcap_open_dead(DLT_LINUX_SLL, 65535));
        pcap_dumper_t* dumper = pcap_dump_open(dead.get(), cooked.c_str());
        ASSERT_NE(dumper, nullptr);
        pcap_dump_close(dumper);
    }
    struct Case {
        const char* name;
        std::filesystem::path path;
        // When false, the key is passed on without PrepareReplyKey having run.
        bool keyReady;
        Outcome outcome;
    };
    // Each case has one thing wrong: the first uses a good recording without a key, the others a
    // good key with a bad path or file.
    const Case cases[] = {
        {"no key", file_, false, Outcome::NoKey},
        {"no file", directory_.path() / "missing.pcapng", true, Outcome::CannotOpen},
        {"a folder", directory_.path(), true, Outcome::CannotOpen},
        {"not a capture", text, true, Outcome::CannotOpen},
        {"not Ethernet", cooked, true, Outcome::NotEthernet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceTable table;
        ReplyKeySchedule key;
        if (c.keyReady) {
            key = Key();
        }
        const CaptureReplayResult result = ReplayCaptureFile(c.path, table, key);
        EXPECT_EQ(result.outcome, c.outcome);
        // No problem may leave a device behind in the table.
        EXPECT_EQ(table.Size(), 0U);
        // Each outcome, whatever its cause, needs some text for the user.
        EXPECT_FALSE(DescribeCaptureReplay(c.path, result).empty());
    }
}

// A file cut anywhere: read up to the cut, what was read is listed, and
// nothing else happens.
TEST_F(ReplayTest, AFileCutAnywhereListsAPrefix) {
    const std::vector<Heard> frames = AScan();
    Record(frames, file_);
    const std::string whole = ReadText(file_);
    const std::vector<DeviceEntry> all = LiveEntries(frames);
    std::size_t damaged = 0;
    // From the empty file up to one byte short of the whole, so the complete recording is not
    // among the cuts.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        // A file in memory, new for each length, which spares the disk a file per cut.
        const UniqueFd cut(::memfd_create("cut", MFD_CLOEXEC));
        ASSERT_TRUE(cut.valid());
        // The write leaves the position at the end of the cut, so ReplayCapture has to go back to
        // the start itself.
        ASSERT_EQ(::write(cut.get(), whole.data(), length), static_cast<ssize_t>(length));
        DeviceTable table;
        ReplyKeySchedule key = Key();
        const CaptureReplayResult result = ReplayCapture(cut.get(), table, key);
        const std::vector<DeviceEntry> entries = table.EntriesFrom(0);
        // Must come before std::equal, which takes no end for the second range and would read past
        // `all` if there were more entries.
        ASSERT_LE(entries.size(), all.size()) << length;
        ASSERT_TRUE(std::equal(entries.begin(), entries.end(), all.begin())) << length;
        ASSERT_NE(result.outcome, Outcome::NotEthernet) << length;
        // Not every cut counts: one that falls between two blocks leaves a well-formed, shorter
        // file. The check after the loop asks that at least some cuts are reported.
        damaged += result.outcome == Outcome::Damaged ? 1 : 0;
    }
    EXPECT_GT(damaged, 0U);
}

// An open file is read from its start, wherever its position stands.
TEST_F(ReplayTest, AnOpenFileIsReadFromItsStart) {
    Record(AScan(), file_);
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Somewhere inside the file, where a reader that began at the current position would find no
    // section header.
    ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
    DeviceTable table;
    ReplyKeySchedule key = Key();
    // EXPECT rather than ASSERT, so the test goes on to close the descriptor after a failure.
    EXPECT_EQ(ReplayCapture(fd, table, key).outcome, Outcome::Read);
    EXPECT_EQ(table.Size(), 4U);
    ::close(fd);
}

}  // namespace
}  // namespace quillscan::test
