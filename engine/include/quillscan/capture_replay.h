// Listing the devices of a recording: a pcap or pcapng file (this program's
// own recording, or one from tcpdump or Wireshark with other traffic in it)
// read through libpcap's offline reader, each frame of EtherType 0x8888 sent
// down the captured-frame path (HandleDiscoveryFrame) into a table, so that
// the table holds what a live scan that heard those frames would hold: the
// first reply per ip text, in the order the file holds them, each with the
// adapter its interface block names. Nothing is sent and no right is needed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "quillscan/device_table.h"
#include "quillscan/frames.h"

namespace quillscan {

struct CaptureReplayResult {
    enum class Outcome {
        Read,         // the whole file was read
        NoKey,        // the key schedule is not ready: nothing was read
        CannotOpen,   // no such file, no permission, or not a capture file
        NotEthernet,  // its frames are not Ethernet II (e.g. tcpdump -i any)
        Damaged,      // reading stopped partway: the table holds what came before
    };
    Outcome outcome = Outcome::Read;
    // libpcap's or the system's words for a failure; empty otherwise.
    std::string detail;
    // Every frame read, and those of EtherType 0x8888 among them (requests
    // included).
    std::size_t frames = 0;
    std::size_t discoveryFrames = 0;
    // True when the file named the adapters (pcapng with if_name) and every
    // frame could be matched to its interface block.
    bool interfacesNamed = false;
};

// Reads the capture file at `path` into `table` (which is not cleared) with
// `replyKeySchedule`. Never throws for anything in the file; every problem
// is an outcome.
[[nodiscard]] CaptureReplayResult ReplayCaptureFile(const std::filesystem::path& path,
                                                    DeviceTable& table,
                                                    ReplyKeySchedule& replyKeySchedule);

// The same for an open file, read from its start; `fd` stays the caller's.
[[nodiscard]] CaptureReplayResult ReplayCapture(int fd, DeviceTable& table,
                                                ReplyKeySchedule& replyKeySchedule);

// A sentence for a person about an outcome other than Read.
[[nodiscard]] std::string DescribeCaptureReplay(const std::filesystem::path& path,
                                                const CaptureReplayResult& result);

}  // namespace quillscan
