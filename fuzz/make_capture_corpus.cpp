// Writes the capture fuzzer's starting inputs into the directory named by the
// only argument: small capture files whose replies decode under the fuzz key.
// They are kept in the repository; run this to remake them:
//   build-fuzz/fuzz/capture_fuzzer_corpus fuzz/corpus/capture_fuzzer
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture_fuzz_input.h"
#include "quillscan/capture_recording.h"
#include "quillscan/pcap_resources.h"
#include "uzsim/reply_frames.h"

namespace {

namespace uzsim = quillscan::uzsim;
using Bytes = std::vector<std::uint8_t>;

Bytes Reply(int n) {
    const uzsim::BodyCipher cipher(uzsim::KeyMaterialFromText(quillscan::fuzz::kCaptureFuzzKey));
    uzsim::ReplyHeader header;
    header.destination.fill(0xFF);
    header.source = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, static_cast<std::uint8_t>(n)};
    const std::string index = std::to_string(n);
    const quillscan::Frame frame = uzsim::BuildReplyFrame(
        cipher, {"10.0.0." + index, "00:1b:2c:" + index, "UZ", "1." + index, "SN" + index}, header);
    return {frame.begin(), frame.end()};
}

// Each pair is an adapter name and a frame, added in order as received. An empty list still saves
// a file. SaveCaptureFile gives a value that tests false on success, hence the negation.
bool Record(const std::filesystem::path& path,
            const std::vector<std::pair<const char*, Bytes>>& frames) {
    // The clock is fixed, so remaking the corpus does not change the time it supplies.
    quillscan::CaptureRecording recording({}, [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'767'323'045));
    });
    for (const auto& [name, frame] : frames) {
        recording.Add(name, quillscan::FrameDirection::Received, frame);
    }
    return !quillscan::SaveCaptureFile(recording, path);
}

// Writes a classic pcap file through libpcap's own dumper. The dead handle opens no adapter; it
// only supplies the link type and snapshot length for the file header.
bool Classic(const std::filesystem::path& path, const std::vector<Bytes>& frames) {
    const quillscan::PcapPtr dead(pcap_open_dead(DLT_EN10MB, 65535));
    pcap_dumper_t* dumper = pcap_dump_open(dead.get(), path.c_str());
    if (dumper == nullptr) {
        return false;
    }
    for (const Bytes& frame : frames) {
        pcap_pkthdr header{};
        // Equal lengths mark the frame as captured whole; the timestamp stays zero.
        header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.data());
    }
    // Closing flushes what the dumper has buffered and must come after the last frame.
    pcap_dump_close(dumper);
    return true;
}

Bytes Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // 42 bytes are a 14-byte Ethernet header and a 28-byte ARP body; bytes 12 and 13 hold ARP's
    // EtherType, 0x0806.
    Bytes arp(42, 0xFF);
    arp[12] = 0x08;
    arp[13] = 0x06;
    const quillscan::Frame request = quillscan::BuildDiscoveryRequest(std::nullopt);
    const Bytes requestBytes(request.begin(), request.end());
    // Reply(1) comes twice, so a replay meets a repeated ip text, which RunCaptureInput allows in
    // only one table entry. A failed write skips the files after it.
    bool ok = Record(dir / "two-adapters.pcapng", {{"eth0", requestBytes},
                                                   {"eth0", Reply(1)},
                                                   {"wlan0", Reply(2)},
                                                   {"eth0", Reply(1)}}) &&
              Classic(dir / "other-traffic.pcap", {arp, Reply(3), arp, Reply(4)}) &&
              Record(dir / "empty.pcapng", {});
    if (ok) {
        // Two sections, one after the other.
        const Bytes first = Contents(dir / "two-adapters.pcapng");
        const Bytes second = Contents(dir / "empty.pcapng");
        std::ofstream both(dir / "two-sections.pcapng", std::ios::binary);
        // The section without frames goes first, so a reader has to carry on into the next section
        // to find any.
        both.write(reinterpret_cast<const char*>(second.data()),
                   static_cast<std::streamsize>(second.size()));
        both.write(reinterpret_cast<const char*>(first.data()),
                   static_cast<std::streamsize>(first.size()));
        ok = static_cast<bool>(both);
    }
    if (!ok) {
        std::fprintf(stderr, "%s: could not write the corpus\n", argv[0]);
        return 1;
    }
    return 0;
}
