// Writes the frame fuzzer's starting inputs into the directory named by the
// only argument. They are kept in the repository; run this to remake them:
//   build-fuzz/fuzz/frame_fuzzer_corpus fuzz/corpus/frame_fuzzer
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_fuzz_input.h"
#include "quillscan/frame_layout.h"
#include "uzsim/reply_frames.h"

namespace {

using quillscan::Frame;
using Bytes = std::vector<std::uint8_t>;
namespace uzsim = quillscan::uzsim;

// A reply as a device builds it, by the simulator's library: texts laid out
// in the body, bytes 20..195 encrypted block by block under the fuzz key.
// These replies carry "T" in byte 17, which no receiver reads.
Frame MakeReply(const uzsim::SimulatedDevice& device) {
    const uzsim::BodyCipher cipher(uzsim::KeyMaterialFromText(quillscan::fuzz::kFuzzKey));
    uzsim::ReplyHeader header;
    header.destination.fill(0xFF);
    header.source = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    Frame frame = uzsim::BuildReplyFrame(cipher, device, header);
    frame[quillscan::kAddressFlagOffset] = quillscan::kAddressFlagLocal;
    return frame;
}

Bytes WithMode(std::uint8_t mode, std::span<const std::uint8_t> frame) {
    Bytes input{mode};
    input.insert(input.end(), frame.begin(), frame.end());
    return input;
}

// Mode 2: the key text, then the frames from the front; each frame's op byte
// and length are read from the back, op byte first, length high byte first.
struct SeveralFrame {
    std::uint8_t op;
    Bytes frame;
};
Bytes SeveralFrames(const std::vector<SeveralFrame>& frames) {
    Bytes front{quillscan::fuzz::kModeSeveralFrames};
    front.insert(front.end(), quillscan::fuzz::kFuzzKey.begin(), quillscan::fuzz::kFuzzKey.end());
    front.push_back('\\');
    front.push_back('n');
    Bytes back;
    for (const SeveralFrame& entry : frames) {
        front.insert(front.end(), entry.frame.begin(), entry.frame.end());
        const std::size_t length = entry.frame.size();
        back.push_back(entry.op);
        back.push_back(static_cast<std::uint8_t>(length >> 8));
        back.push_back(static_cast<std::uint8_t>(length & 0xFF));
    }
    front.insert(front.end(), back.rbegin(), back.rend());
    return front;
}

void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    // Each mac text fills its 16 bytes, with no zero byte to end it.
    const Frame reply =
        MakeReply({"192.168.10.21", "00:1B:2C:3D:4E:5", "UZ-7400", "4.2.1", "UZ74-000123"});
    const Frame second =
        MakeReply({"192.168.10.22", "00:1B:2C:3D:4E:6", "UZ-7410", "4.2.2", "UZ74-000124"});
    // A 16-character ip fills its field with no zero byte.
    const Frame fullIp =
        MakeReply({"192.168.100.2001", "00:1B:2C:3D:4E:6", "UZ-7420", "5.0", "UZ74-000125"});
    const Frame request = quillscan::BuildDiscoveryRequest(
        quillscan::HardwareAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    const std::span<const std::uint8_t> replyBytes(reply);
    // Cut one byte short of the message code, just after it, and just after
    // the last text.
    constexpr std::size_t kCodeEnd = quillscan::kMessageCodeRange.end();
    constexpr std::size_t kTextsEnd = quillscan::kSerialNumberTextRange.end();
    static_assert(kCodeEnd == 20 && kTextsEnd == 146, "the file names give these lengths");

    using quillscan::fuzz::kModeOneFrame;
    using quillscan::fuzz::kModeUnpreparedKey;
    Write(dir, "empty", {});
    Write(dir, "reply", WithMode(kModeOneFrame, reply));
    Write(dir, "reply-full-ip", WithMode(kModeOneFrame, fullIp));
    Write(dir, "request", WithMode(kModeOneFrame, request));
    Write(dir, "short-19", WithMode(kModeOneFrame, replyBytes.first(kCodeEnd - 1)));
    Write(dir, "short-20", WithMode(kModeOneFrame, replyBytes.first(kCodeEnd)));
    Write(dir, "short-146", WithMode(kModeOneFrame, replyBytes.first(kTextsEnd)));
    Write(dir, "reply-no-key", WithMode(kModeUnpreparedKey, reply));
    Write(dir, "reply-key-lost",
          WithMode(kModeUnpreparedKey | quillscan::fuzz::kFailedPrepareBit, reply));
    Write(dir, "several",
          SeveralFrames({{1, Bytes(reply.begin(), reply.end())},
                         {1, Bytes(second.begin(), second.end())},
                         {1, Bytes(reply.begin(), reply.end())},
                         {1, Bytes(request.begin(), request.end())},
                         {0, Bytes(second.begin(), second.end())},
                         {1, Bytes(replyBytes.begin(), replyBytes.begin() + kCodeEnd)}}));
    return 0;
}
