// Capture files through Wireshark's own readers: the recorder's files as
// capinfos and tshark read them (frames, adapters, times, bytes, direction,
// the note of dropped frames); the uzdisc dissector against the engine's
// decoding, without a key, without lua-luaossl and over hostile frames; and
// the reader over files that Wireshark's tools wrote.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "capture_file_support.h"
#include "quillscan/capture_link.h"
#include "quillscan/capture_replay.h"
#include "test_support/temp_directory.h"

namespace quillscan::test {
namespace {

using Outcome = CaptureReplayResult::Outcome;

// Fixture for the tests that follow: each gets its own directory and recording path, and runs the
// tools from that directory. The usual course is to Record a list of frames into `file_`, run a
// Wireshark tool or the engine's reader over it, and compare the result with that list.
class WiresharkTest : public ::testing::Test {
  protected:
    // FAIL and GTEST_SKIP both return from here, and googletest then leaves the test body out, so
    // no test runs with one of the tools missing.
    void SetUp() override {
        // capinfos shows times in the local zone.
        ::setenv("TZ", "UTC", 1);
        for (const char* tool : {"tshark", "capinfos", "editcap", "mergecap"}) {
            if (!OnPath(tool)) {
                // Only the exact value "true" turns a missing tool into a failure. Elsewhere the
                // test is skipped, so that a machine without the tools can still run the suite.
                const char* ci = std::getenv("CI");
                if (ci != nullptr && std::string_view(ci) == "true") {
                    FAIL() << tool
                           << " is missing (Debian package tshark; "
                              "scripts/install-deps.sh installs it)";
                }
                GTEST_SKIP() << tool << " is missing (Debian package tshark)";
            }
        }
    }

    ToolRun Run(const std::vector<std::string>& argv) { return RunTool(argv, directory_.path()); }

    // tshark over `file` with the dissector and `options`, printing `fields`
    // tab-separated, one line per frame.
    std::vector<std::vector<std::string>> Fields(const std::filesystem::path& file,
                                                 const std::vector<std::string>& fields,
                                                 const std::vector<std::string>& options = {}) {
        // -n turns name resolution off, so that addresses print as numbers. The script's path is a
        // string literal from the build, joined to its prefix here.
        std::vector<std::string> argv = {"tshark",      "-n", "-r",
                                         file.string(), "-X", "lua_script:" QUILLSCAN_UZDISC_LUA};
        argv.insert(argv.end(), options.begin(), options.end());
        // A field that occurs more than once in a frame gives all its values in one column, joined
        // by "|", so a repeat can't shift the columns after it.
        argv.insert(argv.end(), {"-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|"});
        for (const std::string& field : fields) {
            argv.insert(argv.end(), {"-e", field});
        }
        // The checks are EXPECT because ASSERT needs a function that returns void. Rows come back
        // even after a failure, so callers assert the number of rows before they index them.
        const ToolRun run = Run(argv);
        EXPECT_EQ(run.status, 0) << run.err;
        // A script error can leave the exit status at 0, so the text of standard error is searched
        // as well.
        EXPECT_EQ(run.err.find("Lua"), std::string::npos) << run.err;
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : Lines(run.out)) {
            std::vector<std::string> row;
            std::size_t start = 0;
            // Splits at each tab and keeps empty columns: "a", tab, tab, "b" gives "a", "" and
            // "b". Callers rely on this, since a field that a frame lacks must still hold its
            // place.
            for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
                 start = tab + 1) {
                row.push_back(line.substr(start, tab - start));
            }
            row.push_back(line.substr(start));
            // Each row gets exactly one entry per field asked for, so an index below
            // `fields.size()` is valid even if tshark printed fewer columns.
            row.resize(fields.size());
            rows.push_back(std::move(row));
        }
        return rows;
    }

    TempDirectory directory_{"qs-wireshark-"};
    // Initialised from `directory_`, so it must stay declared after it.
    std::filesystem::path file_ = directory_.path() / "scan.pcapng";
};

// Two lowercase digits per byte without separators, high half first: 0xB2 gives "b2". This is the
// form in which tshark prints data.data, so the texts compare directly.
std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// One frame to record. Its place in the list matters too, as the stepping clock derives the
// frame's time from it.
struct Recorded {
    std::string interfaceName;
    FrameDirection direction;
    std::vector<std::uint8_t> frame;
};

// Two requests and five replies over two adapters. The replies come from devices 1, 2, 1 again, 4
// and 3, so a listing with one entry per address holds four, in the order 1, 2, 4, 3. The tests
// count on these positions: rows 0 and 1 are the requests and row 5 is the short reply.
std::vector<Recorded> AScan() {
    uzsim::SimulatedDevice changed = Device(1);
    // Same address as device 1 but another OS text, and recorded on the other adapter. If a later
    // reply replaced the first one, both the text and the adapter would show it.
    changed.osVersion = "OS CHANGED";
    std::vector<std::uint8_t> shortReply = ReplyFrame(Device(4));
    // Cuts the reply inside its body. The device must still be listed, and the dissector must mark
    // the frame as short.
    shortReply.resize(120);
    return {
        {"eth1", FrameDirection::Sent, RequestFrame()},
        {"enp0s31f6", FrameDirection::Sent, RequestFrame()},
        {"eth1", FrameDirection::Received, ReplyFrame(Device(1))},
        {"enp0s31f6", FrameDirection::Received, ReplyFrame(Device(2))},
        {"enp0s31f6", FrameDirection::Received, ReplyFrame(changed)},
        {"eth1", FrameDirection::Received, shortReply},
        {"eth1", FrameDirection::Received, ReplyFrame(Device(3))},
    };
}

void Record(const std::vector<Recorded>& frames, const std::filesystem::path& path,
            CaptureRecordingLimits limits = {}) {
    // A new stepping clock for each recording gives frame i the start time plus i * 1000
    // microseconds, so the tests can expect exact times.
    CaptureRecording recording(limits, SteppingClock{});
    for (const Recorded& r : frames) {
        recording.Add(r.interfaceName, r.direction, r.frame);
    }
    Save(recording, path);
}

TEST_F(WiresharkTest, CapinfosReadsTheFramesAndAnInterfaceBlockPerAdapter) {
    Record(AScan(), file_);
    const ToolRun run = Run({"capinfos", file_.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The last time follows from the clock: seven frames are six steps of 1000 microseconds, so
    // .678901 becomes .684901.
    for (const char* expected :
         {"File type:           Wireshark/... - pcapng", "File encapsulation:  Ethernet",
          "Number of packets:   7", "Number of interfaces in file: 2", "Name = eth1",
          "Name = enp0s31f6", "Time precision = microseconds (6)",
          "First packet time:   2026-01-02 03:04:05.678901",
          "Last packet time:    2026-01-02 03:04:05.684901"}) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
}

TEST_F(WiresharkTest, CapinfosShowsTheNoteOfDroppedFrames) {
    // The scan has seven frames and the first limit is four, which leaves the three that the note
    // must count.
    Record(AScan(), file_, {4, 1 << 20});
    const ToolRun run = Run({"capinfos", "-k", file_.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Capture comment:     3 frames (632 bytes) are not in this file"),
              std::string::npos)
        << run.out;
}

TEST_F(WiresharkTest, TsharkReadsEachFramesAdapterTimeDirectionAndBytes) {
    const std::vector<Recorded> frames = AScan();
    Record(frames, file_);
    // Without the dissector, so that the frames' bytes after the Ethernet
    // header are plain data.
    std::vector<std::string> argv = {"tshark", "-n", "-r",    file_.string(), "--disable-protocol",
                                     "uzdisc", "-T", "fields"};
    for (const char* field :
         {"frame.interface_name", "frame.time_epoch", "frame.len", "frame.cap_len",
          "frame.packet_flags_direction", "eth.dst", "eth.src", "data.data"}) {
        argv.insert(argv.end(), {"-e", field});
    }
    const ToolRun run = Run(argv);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Must hold before the loop, which indexes `lines` by the frames' positions.
    ASSERT_EQ(lines.size(), frames.size()) << run.out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::uint8_t>& frame = frames[i].frame;
        // The clock's time for frame i; frame 6 is 6000 microseconds after the start.
        const std::int64_t at = SteppingClock::kStartMicroseconds + 1000 * std::int64_t(i);
        char time[32];
        // frame.time_epoch has nine decimals while the file keeps microseconds, hence the three
        // fixed zeros. The %06 keeps leading zeros: 5 microseconds print as 000005.
        std::snprintf(time, sizeof time, "%lld.%06lld000", static_cast<long long>(at / 1'000'000),
                      static_cast<long long>(at % 1'000'000));
        // Writes an address as tshark does, with a colon before each byte but the first:
        // 02:00:00:00:00:01.
        auto colon = [](std::span<const std::uint8_t> mac) {
            std::string text;
            for (const std::uint8_t byte : mac) {
                text += (text.empty() ? "" : ":") + Hex(std::span(&byte, 1));
            }
            return text;
        };
        // The whole line is compared, so a column too many fails as well. In the pcapng flags,
        // direction 1 is inbound and 2 outbound. The data starts at byte 14, after two addresses
        // of 6 bytes and the 2-byte type.
        EXPECT_EQ(lines[i],
                  frames[i].interfaceName + "\t" + time + "\t" + std::to_string(frame.size()) +
                      "\t" + std::to_string(frame.size()) + "\t" +
                      (frames[i].direction == FrameDirection::Sent ? "0x00000002" : "0x00000001") +
                      "\t" + colon(std::span(frame).subspan(0, 6)) + "\t" +
                      colon(std::span(frame).subspan(6, 6)) + "\t" +
                      Hex(std::span(frame).subspan(14)));
    }
}

// tshark with the dissector and the key lists, for each ip, the texts of its
// first reply: the devices the engine lists from the same file.
TEST_F(WiresharkTest, TheDissectorDecodesWhatTheEngineDecodes) {
    Record(AScan(), file_);
    const auto rows = Fields(file_,
                             {"frame.interface_name", "uzdisc.kind", "uzdisc.hdr", "uzdisc.flag",
                              "uzdisc.code", "uzdisc.src_mac", "uzdisc.ip", "uzdisc.mac",
                              "uzdisc.type", "uzdisc.os", "uzdisc.sn", "uzdisc.short_body"},
                             {"-o", "uzdisc.key:" + std::string(kKey)});
    ASSERT_EQ(rows.size(), 7U);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i][1], "request");
        EXPECT_EQ(rows[i][2], "PBX");
        EXPECT_EQ(rows[i][3], "0x54");
        EXPECT_EQ(rows[i][4], "0x0005");
        EXPECT_EQ(rows[i][5], "02:00:00:00:00:01");
        EXPECT_EQ(rows[i][6], "");
    }
    std::vector<std::vector<std::string>> firstReplies;
    std::map<std::string, bool> seen;
    // Replies start at row 2. Only the first reply for each ip is kept, because the engine's table
    // is expected to do the same; row 4, device 1's changed reply, is passed over here.
    for (std::size_t i = 2; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][1], "reply");
        EXPECT_EQ(rows[i][4], "0x0006");
        EXPECT_EQ(rows[i][5], "");
        // The lookup inserts false for an ip not met before, so the branch is taken once per ip.
        if (!seen[rows[i][6]]) {
            seen[rows[i][6]] = true;
            firstReplies.push_back(
                {rows[i][0], rows[i][6], rows[i][7], rows[i][8], rows[i][9], rows[i][10]});
        }
    }
    EXPECT_NE(rows[5][11], "");  // the short reply, marked

    DeviceTable table;
    ReplyKeySchedule key;
    ASSERT_EQ(PrepareReplyKey(key, kKey), 0);
    ASSERT_EQ(ReplayCaptureFile(file_, table, key).outcome, Outcome::Read);
    std::vector<std::vector<std::string>> engine;
    for (const DeviceEntry& entry : table.EntriesFrom(0)) {
        const DeviceRecord& r = entry.record;
        // The columns must stand in the same order as in `firstReplies`: adapter, ip, mac, type,
        // OS, serial number.
        engine.push_back({std::string(FieldText(entry.interfaceName)), std::string(FieldText(r.ip)),
                          std::string(FieldText(r.mac)), std::string(FieldText(r.deviceType)),
                          std::string(FieldText(r.osVersion)),
                          std::string(FieldText(r.serialNumber))});
    }
    ASSERT_EQ(engine.size(), 4U);
    // Compares the order of the devices too, not only their texts.
    EXPECT_EQ(firstReplies, engine);
}

TEST_F(WiresharkTest, WithoutTheKeyOrTheLibraryTheBodyStaysEncrypted) {
    Record(AScan(), file_);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::pair<const char*, const char*>> environment;
        const char* missing;
    };
    // The second case does set the key, so that the library is the only thing it lacks. The two
    // search paths lead nowhere, which keeps Lua from finding an installed copy.
    const Case cases[] = {
        {"no key", {}, {}, "no discovery key is set (preference uzdisc.key)"},
        {"no lua-luaossl",
         {"-o", "uzdisc.key:" + std::string(kKey)},
         {{"LUA_PATH", "/nonexistent/?.lua"}, {"LUA_CPATH", "/nonexistent/?.so"}},
         "lua-luaossl is not installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, value] : c.environment) {
            ::setenv(name, value, 1);
        }
        const auto rows = Fields(file_,
                                 {"uzdisc.kind", "uzdisc.body", "uzdisc.ip", "uzdisc.mac",
                                  "uzdisc.type", "uzdisc.os", "uzdisc.sn", "_ws.expert.message"},
                                 c.options);
        // Unset before the first ASSERT, which would return from the test and leave the paths set
        // for the tests after it.
        for (const auto& [name, value] : c.environment) {
            ::unsetenv(name);
        }
        ASSERT_EQ(rows.size(), 7U);
        for (std::size_t i = 2; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][0], "reply");
            EXPECT_FALSE(rows[i][1].empty());
            // Columns 2 to 6 are the five decoded texts. They must be empty, while column 1 still
            // shows the raw body and column 7 says what is missing.
            for (std::size_t text = 2; text <= 6; ++text) {
                EXPECT_EQ(rows[i][text], "") << i;
            }
            EXPECT_NE(rows[i][7].find(c.missing), std::string::npos) << rows[i][7];
        }
    }
}

TEST_F(WiresharkTest, AWrongKeyIsNoted) {
    Record(AScan(), file_);
    const auto rows =
        Fields(file_, {"uzdisc.kind", "uzdisc.unreadable"}, {"-o", "uzdisc.key:WRONGKY"});
    ASSERT_EQ(rows.size(), 7U);
    // Each of the five replies must carry the mark, the short one included.
    for (std::size_t i = 2; i < rows.size(); ++i) {
        EXPECT_NE(rows[i][1], "") << i;
    }
}

// Every length from 14 to 300 bytes with random bodies and message codes
// that make requests, replies and neither: tshark prints every frame and no
// Lua error, with and without the key.
TEST_F(WiresharkTest, HostileFramesRaiseNoLuaError) {
    // The fixed seed makes a failing run repeatable with the same standard library.
    std::mt19937 random(20260102);
    std::uniform_int_distribution<int> byte(0, 255);
    CaptureRecording recording;
    std::size_t count = 0;
    for (std::size_t length = 14; length <= 300; ++length) {
        for (int variant = 0; variant < 3; ++variant) {
            std::vector<std::uint8_t> frame(length);
            for (std::uint8_t& b : frame) {
                b = static_cast<std::uint8_t>(byte(random));
            }
            // Type 0x8888 brings the frame to the dissector. With a random type most frames would
            // go elsewhere and the count at the end would not match.
            frame[12] = 0x88;
            frame[13] = 0x88;
            // The message code is in bytes 18 and 19, so a frame needs 20 bytes to hold one.
            // Lengths 14 to 19 stay without and must give the "too short" text.
            if (length > 19) {
                const int first = byte(random) % 7;
                // Variant 0 has two bytes that add up to 6, such as 00 06, the code of the
                // recorded replies, or 02 04. Variant 1 is the request code. Variant 2 has the top
                // bit of its second byte set, so it can't equal either of the others.
                const std::array<std::array<int, 2>, 3> codes = {
                    {{first, 6 - first}, {0x00, 0x05}, {byte(random), byte(random) | 0x80}}};
                frame[18] = static_cast<std::uint8_t>(codes[variant][0]);
                frame[19] = static_cast<std::uint8_t>(codes[variant][1]);
            }
            recording.Add("eth0", FrameDirection::Received, frame);
            ++count;
        }
    }
    Save(recording, file_);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"-o", "uzdisc.key:ABCDEFG"}}) {
        // -V prints the full tree of each frame, which is where an error raised while dissecting
        // shows up; hence the search of standard output below.
        std::vector<std::string> argv = {
            "tshark", "-n", "-V", "-r", file_.string(), "-X", "lua_script:" QUILLSCAN_UZDISC_LUA};
        argv.insert(argv.end(), options.begin(), options.end());
        const ToolRun run = Run(argv);
        EXPECT_EQ(run.status, 0) << run.err;
        // The message shows up to 2000 characters before the first match. It is evaluated only
        // when the check fails, so the position is then a real one.
        EXPECT_EQ(run.out.find("Lua"), std::string::npos)
            << run.out.substr(run.out.find("Lua") > 2000 ? run.out.find("Lua") - 2000 : 0, 4000);
        EXPECT_EQ(run.err.find("Lua"), std::string::npos) << run.err;
        std::size_t dissected = 0;
        // Counts the protocol's name, which is expected once per frame: 287 lengths times 3
        // variants make 861. A frame that the dissector dropped would lower the count.
        for (std::size_t at = 0;
             (at = run.out.find("UZ discovery protocol", at)) != std::string::npos; ++at) {
            ++dissected;
        }
        EXPECT_EQ(dissected, count);
        EXPECT_NE(run.out.find("too short for a message code"), std::string::npos);
        EXPECT_NE(run.out.find("is neither a request (00 05) nor a reply"), std::string::npos);
    }
}

// Files that Wireshark's own tools wrote: rewritten by tshark, made classic
// pcap by editcap, merged with other traffic by mergecap. The reader lists
// the same devices from each; the pcapng ones name the same adapters.
TEST_F(WiresharkTest, TheReaderListsFilesThatWiresharksToolsWrote) {
    Record(AScan(), file_);
    const std::filesystem::path other = directory_.path() / "other.pcap";
    {
        // A handle without an adapter, needed only to give the file its link type and snapshot
        // length.
        const PcapPtr dead(pcap_open_dead(DLT_EN10MB, 65535));
        pcap_dumper_t* dumper = pcap_dump_open(dead.get(), other.c_str());
        ASSERT_NE(dumper, nullptr);
        for (int n = 0; n < 20; ++n) {
            // Sixty bytes of value n under the ARP type 0x0806, so the reader must count these
            // frames but not take them for discovery frames.
            std::vector<std::uint8_t> arp(60, static_cast<std::uint8_t>(n));
            arp[12] = 0x08;
            arp[13] = 0x06;
            pcap_pkthdr header{};
            // The seconds run from 10 before the scan's second to 9 after it. The scan's frames
            // fall between n = 10 and n = 11, so the merged file has other traffic on both sides
            // of them.
            header.ts.tv_sec = 1'767'323'045 - 10 + n;  // around the scan's frames
            header.caplen = header.len = static_cast<bpf_u_int32>(arp.size());
            pcap_dump(reinterpret_cast<u_char*>(dumper), &header, arp.data());
        }
        // Writes out what is still buffered; mergecap reads this file below.
        pcap_dump_close(dumper);
    }
    const std::filesystem::path rewritten = directory_.path() / "rewritten.pcapng";
    const std::filesystem::path classic = directory_.path() / "classic.pcap";
    const std::filesystem::path merged = directory_.path() / "merged.pcapng";
    // The first list names its type so that the loop can deduce the element type for the other
    // two. A tool that fails ends the test, as the reads below need its file.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"tshark", "-r", file_.string(), "-w", rewritten.string()},
          {"editcap", "-F", "pcap", file_.string(), classic.string()},
          {"mergecap", "-w", merged.string(), other.string(), file_.string()}}) {
        const ToolRun run = Run(argv);
        ASSERT_EQ(run.status, 0) << argv[0] << ": " << run.err;
    }

    DeviceTable expectedTable;
    ReplyKeySchedule key;
    ASSERT_EQ(PrepareReplyKey(key, kKey), 0);
    // The expected devices come from the recorder's own file through the same reader, so a
    // difference below stems from what a tool rewrote.
    ASSERT_EQ(ReplayCaptureFile(file_, expectedTable, key).outcome, Outcome::Read);
    const std::vector<DeviceEntry> expected = expectedTable.EntriesFrom(0);
    ASSERT_EQ(expected.size(), 4U);

    // `named` tells whether the file gives adapter names, which classic pcap has no place for.
    // `frames` counts other traffic too: the merged file has 7 + 20 = 27, of which 7 are still
    // discovery frames.
    struct Case {
        std::filesystem::path path;
        bool named;
        std::size_t frames;
    };
    for (const Case& c :
         {Case{rewritten, true, 7}, Case{classic, false, 7}, Case{merged, true, 27}}) {
        SCOPED_TRACE(c.path.filename().string());
        DeviceTable table;
        const CaptureReplayResult result = ReplayCaptureFile(c.path, table, key);
        EXPECT_EQ(result.outcome, Outcome::Read) << result.detail;
        EXPECT_EQ(result.frames, c.frames);
        EXPECT_EQ(result.discoveryFrames, 7U);
        EXPECT_EQ(result.interfacesNamed, c.named);
        std::vector<DeviceEntry> want = expected;
        // Without names in the file the entries must have an empty adapter name and otherwise be
        // equal, so only that field is cleared.
        if (!c.named) {
            for (DeviceEntry& entry : want) {
                entry.interfaceName = {};
            }
        }
        EXPECT_EQ(table.EntriesFrom(0), want);
    }
}

#ifdef QUILLSCAN_WIRESHARK_PLUGIN_DIR
// The install puts the dissector where Debian's Wireshark looks for global
// Lua plugins, for an install under /usr (the package's).
TEST_F(WiresharkTest, TheDissectorIsInstalledWhereWiresharkLooks) {
    const ToolRun run = Run({"tshark", "-G", "folders"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string folder;
    for (const std::string& line : Lines(run.out)) {
        if (line.starts_with("Global Lua Plugins:")) {
            // Drops the label and the blanks after it by starting at the path's first slash. If no
            // line has the label, `folder` stays empty and the comparison fails.
            folder = line.substr(line.find('/'));
        }
    }
    EXPECT_EQ(folder, "/usr/" QUILLSCAN_WIRESHARK_PLUGIN_DIR);
}
#endif

}  // namespace
}  // namespace quillscan::test
